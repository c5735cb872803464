// The natives of the mesh classes: tqeng.TQDecal, TQGizmo, TQMesh,
// TQMeshAnimator and TQMeshRenderer. None may run on the worker script's thread: the mesh
// store and the component tables belong to the main thread, whose frame
// jobs read them while the worker runs.

#include "TQScriptBindings_private.h"

#include "TQDecal.h"
#include "TQGizmo.h"
#include "TQMesh.h"
#include "TQMeshAnimator.h"
#include "TQMeshRenderer.h"

namespace tqvm {
namespace {

using namespace bindings;

TQHandle meshArg(const Box& box)
{
    return handleArgOf(box, TQHandle::TYPE_MESH, "Expecting a mesh handle");
}

// ---------------------------------------------------------------------------
// tqeng.TQDecal and tqeng.TQGizmo (their views refuse a handle of another
// type)

int wrapper_tqeng_TQDecal_create(const Box* args, Box& result)
{
    setHandle(result, TQDecal::create(ownerArg(args[0])));
    return 0;
}

int wrapper_tqeng_TQDecal_getParent(const Box* args, Box& result)
{
    setHandle(result, TQDecal(handleArg(args[0])).getDependency());
    return 0;
}

// The box's 32-bit value goes on unchanged: the decal decides what it sets.
int wrapper_tqeng_TQDecal_projected__set(const Box* args, Box&)
{
    TQDecal(handleArg(args[0])).setProjected(args[1].i32);
    return 0;
}

int wrapper_tqeng_TQGizmo_create(const Box* args, Box& result)
{
    setHandle(result, TQGizmo::create(ownerArg(args[0])));
    return 0;
}

int wrapper_tqeng_TQGizmo_getParent(const Box* args, Box& result)
{
    setHandle(result, TQGizmo(handleArg(args[0])).getDependency());
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQMesh (the mesh view refuses a handle of another type)

TQMesh selfMesh(const Box& box)
{
    return TQMesh(handleArg(box));
}

int wrapper_tqeng_TQMesh_load(const Box* args, Box& result)
{
    PathArg path(args[0]);
    setHandle(result, TQMesh::load(path.text));
    return 0;
}

// The fields must be an array of objects: the mesh reads each element as
// a tqeng.TQMeshField reference.
int wrapper_tqeng_TQMesh_createMutableMesh(const Box* args, Box& result)
{
    ArrayArg fields(args[3], STORAGE_OBJECT);
    setHandle(result, TQMesh::createMutableMesh2(args[0].i32, args[1].i32, args[2].i32, &fields.view, args[4].i32));
    return 0;
}

int wrapper_tqeng_TQMesh_clear(const Box* args, Box&)
{
    selfMesh(args[0]).clear();
    return 0;
}

// The byte length the script gives is held to the array's storage, so the
// mesh never reads past it.
int wrapper_tqeng_TQMesh_addPolygons(const Box* args, Box&)
{
    TQMesh mesh = selfMesh(args[0]);
    ArrayArg data(args[1]);
    data.requireBytes(args[2].i32, 1, "byte length");
    mesh.addPolygons(data.view.data, args[2].i32, args[3].i32, args[4].i32, args[5].i32 != 0);
    return 0;
}

int wrapper_tqeng_TQMesh_resizeMutableMesh(const Box* args, Box&)
{
    selfMesh(args[0]).resizeMutableMesh(args[1].i32, args[2].i32);
    return 0;
}

int wrapper_tqeng_TQMesh_max_index_count__get(const Box* args, Box& result)
{
    setInt(result, selfMesh(args[0]).getMaxIndexCount());
    return 0;
}

int wrapper_tqeng_TQMesh_max_vertex_count__get(const Box* args, Box& result)
{
    setInt(result, selfMesh(args[0]).getMaxVertexCount());
    return 0;
}

int wrapper_tqeng_TQMesh_index_count__get(const Box* args, Box& result)
{
    setInt(result, selfMesh(args[0]).getIndexCount());
    return 0;
}

int wrapper_tqeng_TQMesh_vertex_count__get(const Box* args, Box& result)
{
    setInt(result, selfMesh(args[0]).getVertexCount());
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQMeshAnimator (the animator view refuses a handle of another type)

TQMeshAnimator animatorArg(const Box& box)
{
    return TQMeshAnimator(handleArg(box));
}

int wrapper_tqeng_TQMeshAnimator_create(const Box* args, Box& result)
{
    setHandle(result, TQMeshAnimator::create(ownerArg(args[0])));
    return 0;
}

int wrapper_tqeng_TQMeshAnimator_getParent(const Box* args, Box& result)
{
    setHandle(result, animatorArg(args[0]).getDependency());
    return 0;
}

// The script class's whole animation interface: one operation on a clip.
int wrapper_tqeng_TQMeshAnimator_nativeCallback(const Box* args, Box& result)
{
    TQMeshAnimator animator = animatorArg(args[0]);
    StringArg clip(args[2]);
    setInt(result, animator.nativeCallback(args[1].i32, clip.text, args[3].i32, args[4].f64, args[5].f64));
    return 0;
}

// The mesh is loaded (or found in the cache) before self is checked.
int wrapper_tqeng_TQMeshAnimator_setMeshFromPath(const Box* args, Box&)
{
    PathArg path(args[1]);
    TQHandle mesh = TQMesh::load(path.text);
    animatorArg(args[0]).setMesh(mesh);
    return 0;
}

int wrapper_tqeng_TQMeshAnimator_getClips(const Box* args, Box& result)
{
    setString(result, animatorArg(args[0]).getClips());
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQMeshRenderer (the renderer view refuses a handle of another type)

TQMeshRenderer rendererArg(const Box& box)
{
    return TQMeshRenderer(handleArg(box));
}

int wrapper_tqeng_TQMeshRenderer_create(const Box* args, Box& result)
{
    setHandle(result, TQMeshRenderer::create(ownerArg(args[0])));
    return 0;
}

int wrapper_tqeng_TQMeshRenderer_getParent(const Box* args, Box& result)
{
    setHandle(result, rendererArg(args[0]).getDependency());
    return 0;
}

// The mesh is loaded (or found in the cache) before self is checked.
int wrapper_tqeng_TQMeshRenderer_setMeshFromPath(const Box* args, Box&)
{
    PathArg path(args[1]);
    TQHandle mesh = TQMesh::load(path.text);
    rendererArg(args[0]).setMesh(mesh, false);
    return 0;
}

int wrapper_tqeng_TQMeshRenderer_setMesh(const Box* args, Box&)
{
    TQMeshRenderer renderer = rendererArg(args[0]);
    renderer.setMesh(meshArg(args[1]), args[2].i32 != 0);
    return 0;
}

// The renderer refuses it on every call.
int wrapper_tqeng_TQMeshRenderer_setAutoGenerateDecalCollider(const Box* args, Box&)
{
    rendererArg(args[0]).setAutoGenerateDecalCollider(args[1].i32 != 0);
    return 0;
}

#define MESH(method, fn, boxes, isStatic) MAIN_ROW("tqeng.TQMesh", method, fn, boxes, isStatic)
#define ANIMATOR(method, fn, boxes, isStatic) MAIN_ROW("tqeng.TQMeshAnimator", method, fn, boxes, isStatic)
#define RENDERER(method, fn, boxes, isStatic) MAIN_ROW("tqeng.TQMeshRenderer", method, fn, boxes, isStatic)
const NativeBinding s_rows[] = {
    MAIN_ROW("tqeng.TQDecal", "create", wrapper_tqeng_TQDecal_create, 1, true),
    MAIN_ROW("tqeng.TQDecal", "getParent", wrapper_tqeng_TQDecal_getParent, 1, false),
    MAIN_ROW("tqeng.TQDecal", "projected__set", wrapper_tqeng_TQDecal_projected__set, 2, false),
    MAIN_ROW("tqeng.TQGizmo", "create", wrapper_tqeng_TQGizmo_create, 1, true),
    MAIN_ROW("tqeng.TQGizmo", "getParent", wrapper_tqeng_TQGizmo_getParent, 1, false),
    MESH("load", wrapper_tqeng_TQMesh_load, 1, true),
    MESH("createMutableMesh", wrapper_tqeng_TQMesh_createMutableMesh, 5, true),
    MESH("clear", wrapper_tqeng_TQMesh_clear, 1, false),
    MESH("addPolygons", wrapper_tqeng_TQMesh_addPolygons, 6, false),
    MESH("resizeMutableMesh", wrapper_tqeng_TQMesh_resizeMutableMesh, 3, false),
    MESH("max_index_count__get", wrapper_tqeng_TQMesh_max_index_count__get, 1, false),
    MESH("max_vertex_count__get", wrapper_tqeng_TQMesh_max_vertex_count__get, 1, false),
    MESH("index_count__get", wrapper_tqeng_TQMesh_index_count__get, 1, false),
    MESH("vertex_count__get", wrapper_tqeng_TQMesh_vertex_count__get, 1, false),
    ANIMATOR("create", wrapper_tqeng_TQMeshAnimator_create, 1, true),
    ANIMATOR("getParent", wrapper_tqeng_TQMeshAnimator_getParent, 1, false),
    ANIMATOR("nativeCallback", wrapper_tqeng_TQMeshAnimator_nativeCallback, 6, false),
    ANIMATOR("setMeshFromPath", wrapper_tqeng_TQMeshAnimator_setMeshFromPath, 2, false),
    ANIMATOR("getClips", wrapper_tqeng_TQMeshAnimator_getClips, 1, false),
    RENDERER("create", wrapper_tqeng_TQMeshRenderer_create, 1, true),
    RENDERER("getParent", wrapper_tqeng_TQMeshRenderer_getParent, 1, false),
    RENDERER("setMeshFromPath", wrapper_tqeng_TQMeshRenderer_setMeshFromPath, 2, false),
    RENDERER("setMesh", wrapper_tqeng_TQMeshRenderer_setMesh, 3, false),
    RENDERER("setAutoGenerateDecalCollider", wrapper_tqeng_TQMeshRenderer_setAutoGenerateDecalCollider, 2, false),
};
#undef MESH
#undef ANIMATOR
#undef RENDERER

} // namespace

namespace bindings {
TQ_NATIVE_GROUP(meshBindings, s_rows)
}

} // namespace tqvm
