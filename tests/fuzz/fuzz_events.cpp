// Feeds arbitrary input event sequences (any kind, coordinates, masks and
// key codes) through the queue and the dispatch over a small scene: two
// scripted top-level entities with cube colliders under them, a scripted 2D
// graphic covering part of the window and a script on a nested entity, with
// entities deleted and updates run between the events. No crash, no raised
// error (a stale hover or press handle raises), and the handle, input and
// component-table checks hold after each update.
//
// No GL: the colliders' cube is a mutable mesh with triangle data, and the
// graphic's shader is a handle cached under its path, which is all a
// graphic's creation asks of it.

#include "support/TQDispatchFrame.h"

#include "TQCamera.h"
#include "TQCollider.h"
#include "TQEngine.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQGraphics.h"
#include "TQHandle.h"
#include "TQInput.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQMessageQueue.h"
#include "TQResourceFile.h"
#include "TQScript.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"
#include "tqvm/TQVM.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

[[noreturn]] void broken(const char* what, const char* detail = "")
{
    fprintf(stderr, "fuzz_events: %s %s\n", what, detail);
    abort();
}

int s_within = 1;

int pointerEvent(const tqvm::Box*, tqvm::Box&) { return 0; }
int pointerWithin(const tqvm::Box*, tqvm::Box& result)
{
    result = tqvm::VM::i32Box(s_within);
    return 0;
}

TQHandle s_cube;
std::vector<char> s_pointer_class;

// The cube [-1, 1]^3 as six quads with triangle data, for the ray tests.
TQHandle makeCube()
{
    const TQMeshField field = {TQMeshField::CPU, 0, 'f', 3, TQStringMap::fetchId("a_pos")};
    TQHandle mesh = TQMesh::createMutableMesh(36, 24, 12, 1, &field, 1);
    const float q[6][12] = {
        {1, -1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1},     {-1, -1, 1, -1, 1, 1, -1, 1, -1, -1, -1, -1},
        {-1, 1, -1, -1, 1, 1, 1, 1, 1, 1, 1, -1},     {1, -1, -1, 1, -1, 1, -1, -1, 1, -1, -1, -1},
        {-1, -1, 1, 1, -1, 1, 1, 1, 1, -1, 1, 1},     {-1, 1, -1, 1, 1, -1, 1, -1, -1, -1, -1, -1},
    };
    TQMesh m(mesh);
    m.addPolygons(q, (int)sizeof(q), 4, 6, false);
    m.ref(); // kept across inputs
    return mesh;
}

void setUp()
{
    TQHandle::init();
    TQStringMap::init();
    TQEngineState_setRenderSize(64, 64);
    TQResourceFile::setAssetFolder(TQ_FUZZ_ASSETS);
    std::ifstream in(TQ_FUZZ_POINTER_CLASS, std::ios::binary);
    s_pointer_class.assign(std::istreambuf_iterator<char>(in), {});
    if (s_pointer_class.empty()) broken("no class file at", TQ_FUZZ_POINTER_CLASS);
    TQResourceFile::override("scripts/test/script/Pointer.tqclass", s_pointer_class.data(),
                             (int)s_pointer_class.size());
    TQEntity::init();
    TQCamera::init(TQEntity::getRoot());
    TQMesh::init();
    TQMaterial::init();
    TQMeshRenderer::init();
    TQCollider::init();
    TQInput::init();
    // What the graphic's creation loads, cached so that no GL is needed.
    TQStringMap::fetch("/tqengine/pipeline/forward.graphics2d.shader", true)->handle =
        TQHandle::alloc(TQHandle::TYPE_SHADER, 0);
    TQGraphics::init();
    TQScript::init();
    if (tqvm::VM::setNativeFunction("test.script.Pointer", "event", pointerEvent) ||
        tqvm::VM::setNativeFunction("test.script.Pointer", "within", pointerWithin))
        broken("natives not bound");
    s_cube = makeCube();
}

void checkAll()
{
    const char* checks[] = {TQHandle::check(),     TQEntity::check(),      TQInput::check(),
                            TQCollider::check(),   TQGraphics::check(),    TQMaterial::check(),
                            TQMeshRenderer::check(), TQScript::check()};
    for (const char* c : checks)
        if (c) broken("check failed:", c);
}

// The updates in the frame driver's order around its event stage.
void update()
{
    TQEngineEvent e;
    while (TQEngine_dequeueEvent(&e)) TQEngine_processEvent(e.kind, e.a, e.b, e.c);
    tqDispatchFrame();
    while (TQMessageQueue_getMessage()) {
    }
    checkAll();
}

TQHandle scripted(TQHandle parent)
{
    TQHandle e = TQEntity::create(parent);
    TQScript(TQScript::create(e)).setScript("test.script.Pointer");
    return e;
}

void collider(TQHandle top, const vec3& at)
{
    TQEntity(top).setTranslation(at);
    TQHandle c = TQCollider::create(TQEntity::create(top));
    TQCollider(c).setMesh(s_cube, false);
    TQCollider(c).setType(TQCollider::CATEGORY_GUI);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = false;
    if (!ready) {
        setUp();
        ready = true;
    }
    try {
        // A fresh scene: what the last input left is deleted and flushed.
        static TQHandle scene[5];
        for (TQHandle& h : scene)
            if (h.isValid()) h.setStateSafe(TQHandle::DE1);
        for (int k = 0; k < 3; ++k) update();
        TQEngine_eventInit();
        scene[0] = scripted(TQEntity::getRoot());
        collider(scene[0], vec3(-1.6f, 0, -6));
        scene[1] = scripted(TQEntity::getRoot());
        collider(scene[1], vec3(1.6f, 0, -6));
        scene[2] = scripted(TQEntity::getRoot());
        TQHandle g = TQGraphics::create(scene[2]);
        TQGraphics(g).clear();
        const double half[16] = {0, 0, 0, 0, 32, 0, 1, 0, 32, 32, 1, 1, 0, 32, 0, 1};
        TQGraphics(g).addDoublePolygon(half, 4);
        scene[3] = scripted(scene[0]);
        scene[4] = TQEntity::create(scene[3]);
        update();

        for (size_t at = 0; at + 4 <= size; at += 4) {
            const uint8_t* b = data + at;
            int choice = b[0] % 8;
            int x = (int)(b[1] % 80) - 8, y = (int)(b[2] % 80) - 8;
            switch (choice) {
            case 0:
            case 1: TQEngine_event(0, x, y, b[3] & 7); break;
            case 2: TQEngine_event(1, b[1] | b[2] << 8, 0, b[3] % 3); break;
            case 3: TQEngine_event(2, (int8_t)b[1], (int8_t)b[2], b[3]); break;
            case 4: TQEngine_event((int8_t)b[1], x, y, (int8_t)b[3]); break;
            case 5:
                if (scene[b[1] % 5].isValid()) scene[b[1] % 5].setStateSafe(TQHandle::DE1);
                break;
            case 6: s_within = b[1] & 1; break;
            default: update(); break;
            }
        }
        update();
    } catch (const tqvm::NativeError& e) {
        broken("raised:", e.message);
    } catch (const char* text) {
        broken("raised:", text);
    }
    return 0;
}
