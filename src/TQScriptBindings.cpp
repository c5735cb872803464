// The natives of the engine's script classes and the one registration table
// that binds them, class by class, in binding order. A native unpacks its
// argument boxes, calls one engine operation and packs its result; it keeps
// no state between calls.

#include "TQScriptBindings.h"
#include "TQScriptBindings_private.h"

#include "TQBinaryData.h"
#include "TQCamera.h"
#include "TQCollider.h"
#include "TQEngine.h"
#include "TQEntity.h"
#include "TQHandle.h"
#include "TQInput.h"
#include "TQMesh.h"
#include "TQPersistence.h"
#include "TQPipeline.h"
#include "TQScene.h"
#include "TQScript.h"
#include "TQStringMap.h"
#include "WXPathFinder.h"
#include "math/matrix.h"
#include "tqvm/TQNativeError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace tqvm {

// Lets script classes call the engine. The VM hands a native its argument boxes and a result box;
// in an instance method box 0 is the object's own handle, which a helper such as cameraArg turns
// into a typed view before the engine call. At start tqvm_wrapper_init looks up the field offsets
// of four math classes, then registers the rows of the joined table, which merges s_bindings with
// the rows of the group functions. refuseOnWorker searches the same table to name a native called
// on the wrong thread. The offsets and flags here are the shared state, and the table does not
// change once built.
int32_t s_mvo0 = 0;
int32_t s_mvo1 = 0;
int32_t s_mvo2 = 0;
int32_t s_mvo3 = 0;
// One flag for each offset above, in the same order. An offset of 0 is also the starting value, so
// the offset alone cannot tell a class that was not found from a field that lies at 0; the flag
// can.
bool s_mvo_found[4] = {false, false, false, false};

namespace bindings {
// The index is shared: entry 0 belongs to s_mvo0 and s_mvo_found[0], entry 1 to s_mvo1, and so on.
// The order does not follow the number of components (3, 4, 2, 4), and tqvm_wrapper_init spells
// the same names with the same indexes, so a change here has to be made there too.
const char* const s_math_names[4] = {"tqeng.math.TQVec3", "tqeng.math.TQQuat", "tqeng.math.TQVec2",
                                     "tqeng.math.TQVec4"};
}

namespace {

using namespace bindings;

// ---------------------------------------------------------------------------
// tqeng.TQCamera (the camera view refuses a handle of another type)

TQCamera cameraArg(const Box& box)
{
    return TQCamera(handleArg(box));
}

int wrapper_tqeng_TQCamera_getParent(const Box* args, Box& result)
{
    setHandle(result, cameraArg(args[0]).getDependency());
    return 0;
}

// A static method: box 0 is the owner of the camera to be made, not a camera. That is why it goes
// through handleArg and not cameraArg, whose view would refuse it for its type. The other create
// natives work the same way.
int wrapper_tqeng_TQCamera_create(const Box* args, Box& result)
{
    setHandle(result, TQCamera::create(handleArg(args[0])));
    return 0;
}

int wrapper_tqeng_TQCamera_exposure__set(const Box* args, Box&)
{
    cameraArg(args[0]).setExposure((float)args[1].f64);
    // Prints the double as the script gave it, not the narrowed float the camera received, so the
    // two can differ in the last digits.
    printf("exposure: %f\n", args[1].f64);
    return 0;
}

// Always activates: the boxes after self are not read.
int wrapper_tqeng_TQCamera_setActive(const Box* args, Box&)
{
    cameraArg(args[0]).setActive(true);
    return 0;
}

int wrapper_tqeng_TQCamera_orthographic__set(const Box* args, Box&)
{
    // Script booleans arrive in the box's 32-bit integer, and any nonzero value counts as true.
    // The other flag arguments are read in the same way.
    cameraArg(args[0]).setOrthographic(args[1].i32 != 0);
    return 0;
}

// Scripts give degrees; the conversion uses 3.14, as saved scenes expect.
int wrapper_tqeng_TQCamera_fov__set(const Box* args, Box&)
{
    // 60 degrees gives 3.14 * 60 / 180 = 1.046667 radians, where the exact pi would give 1.047198,
    // so the camera opens about 59.97 degrees. The sum is done in double and narrowed once at the
    // end.
    cameraArg(args[0]).setAutoFov((float)(3.14 * args[1].f64 / 180.0));
    return 0;
}

int wrapper_tqeng_TQCamera_ortho_size__set(const Box* args, Box&)
{
    cameraArg(args[0]).setAutoOrthoSize((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQCamera_active_camera__get(const Box*, Box& result)
{
    setHandle(result, TQCamera::getActive());
    return 0;
}

int wrapper_tqeng_TQCamera_near__set(const Box* args, Box&)
{
    cameraArg(args[0]).setNear((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQCamera_far__set(const Box* args, Box&)
{
    cameraArg(args[0]).setFar((float)args[1].f64);
    return 0;
}

// The script supplies the matrix object in box 1 and the native fills it; nothing goes into the
// result box. The projection matrix is worked out before writeMat4 is entered, so a handle that is
// refused leaves the script's object as it was.
int wrapper_tqeng_TQCamera_getProjectionMatrix(const Box* args, Box&)
{
    writeMat4(args[1], cameraArg(args[0]).getProjectionMatrix());
    return 0;
}

int wrapper_tqeng_TQCamera_getViewMatrix(const Box* args, Box&)
{
    writeMat4(args[1], mat4(cameraArg(args[0]).getCurrentViewMatrix()));
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQBinaryData and tqeng.TQView: one asset under two class names (the
// view refuses a handle of another type)

TQBinaryData binaryDataArg(const Box& box)
{
    return TQBinaryData(handleArg(box));
}

int wrapper_tqeng_TQBinaryData_load(const Box* args, Box& result)
{
    PathArg path(args[0]);
    setHandle(result, TQBinaryData::load(path.text));
    return 0;
}

int wrapper_tqeng_TQBinaryData_length__get(const Box* args, Box& result)
{
    // A script int has 32 bits, hence the cast of the asset's length.
    setInt(result, (int)binaryDataArg(args[0]).getLength());
    return 0;
}

int wrapper_tqeng_TQBinaryData_getByteArray(const Box* args, Box& result)
{
    result = binaryDataArg(args[0]).getByteArray();
    return 0;
}

int wrapper_tqeng_TQBinaryData_getCachedByteArray(const Box* args, Box& result)
{
    result = binaryDataArg(args[0]).getCachedByteArray();
    return 0;
}

// Forwards to the TQBinaryData native so that the two classes cannot drift apart, yet stays a
// function of its own. refuseOnWorker finds a row by its function pointer and stops at the first
// match, so one function bound to both classes would be reported as TQBinaryData even when a
// TQView was called. The three forwards below exist for the same reason.
int wrapper_tqeng_TQView_load(const Box* args, Box& result)
{
    return wrapper_tqeng_TQBinaryData_load(args, result);
}

int wrapper_tqeng_TQView_length__get(const Box* args, Box& result)
{
    return wrapper_tqeng_TQBinaryData_length__get(args, result);
}

int wrapper_tqeng_TQView_getByteArray(const Box* args, Box& result)
{
    return wrapper_tqeng_TQBinaryData_getByteArray(args, result);
}

int wrapper_tqeng_TQView_getCachedByteArray(const Box* args, Box& result)
{
    return wrapper_tqeng_TQBinaryData_getCachedByteArray(args, result);
}

// ---------------------------------------------------------------------------
// tqeng.TQCollider (the collider view refuses a handle of another type)

TQCollider colliderArg(const Box& box)
{
    return TQCollider(handleArg(box));
}

int wrapper_tqeng_TQCollider_getParent(const Box* args, Box& result)
{
    setHandle(result, colliderArg(args[0]).getDependencyHandle());
    return 0;
}

int wrapper_tqeng_TQCollider_create(const Box* args, Box& result)
{
    setHandle(result, TQCollider::create(handleArg(args[0])));
    return 0;
}

// The mesh is loaded before self is checked; "" and "none" clear the mesh.
int wrapper_tqeng_TQCollider_setMeshFromPath(const Box* args, Box&)
{
    PathArg path(args[1]);
    TQHandle mesh = TQMesh::load(path.text);
    // The second argument is fixed to false here; wrapper_tqeng_TQCollider_setMesh lets the script
    // choose it through box 2.
    colliderArg(args[0]).setMesh(mesh, false);
    return 0;
}

int wrapper_tqeng_TQCollider_setMesh(const Box* args, Box&)
{
    // Making the view in a statement of its own fixes the order: a wrong self is refused before
    // the mesh handle in box 1 is looked at. Other natives with a named entity or script view keep
    // the same order.
    TQCollider collider = colliderArg(args[0]);
    collider.setMesh(handleArg(args[1]), args[2].i32 != 0);
    return 0;
}

int wrapper_tqeng_TQCollider_setType(const Box* args, Box&)
{
    colliderArg(args[0]).setType(args[1].i32);
    return 0;
}

// The casts' own results are dropped: a hit the script object refused has
// already gone to the editor's error queue.
int wrapper_tqeng_TQCollider__rayCast(const Box* args, Box&)
{
    // Box 1 works in both directions: the object brings the ray's vectors in and takes the hits
    // back. A null object, or one with null vectors, is refused by the cast. This native is bound
    // with ANY_ROW, so a worker script may cast rays too, while the screen cast below is kept to
    // the main thread.
    TQScript::script_rayCast(args[0].i32, args[1]);
    return 0;
}

int wrapper_tqeng_TQCollider__screenRayCast(const Box* args, Box&)
{
    TQScript::script_screenRayCast(args[0].i32, args[1].i32, args[2].i32, args[3]);
    return 0;
}

// Loose components, one double box each, narrowed to floats.
inline vec3 vec3Boxes(const Box* b)
{
    // Reads three boxes from b on without knowing how many there are, so the caller's row must
    // declare enough arguments. An instance method passes args + 1 to step over self and declares
    // 4, as setScale3d does; a static one passes args and declares 3, as setFogHeightColor does.
    return vec3((float)b[0].f64, (float)b[1].f64, (float)b[2].f64);
}

// The same for four boxes, kept in the order given. Its callers are instance methods that pass
// args + 1, so their rows declare 5 arguments: self and the four components.
inline quat4 quatBoxes(const Box* b)
{
    return quat4((float)b[0].f64, (float)b[1].f64, (float)b[2].f64, (float)b[3].f64);
}

// ---------------------------------------------------------------------------
// tqeng.TQEngine (first run; all static)

int wrapper_tqeng_TQEngine_width__get(const Box*, Box& result)
{
    setInt(result, TQEngine_getWidth());
    return 0;
}

int wrapper_tqeng_TQEngine_height__get(const Box*, Box& result)
{
    setInt(result, TQEngine_getHeight());
    return 0;
}

int wrapper_tqeng_TQEngine_fullscreen__get(const Box*, Box& result)
{
    setBool(result, TQEngine_getFullScreen());
    return 0;
}

int wrapper_tqeng_TQEngine_time__get(const Box*, Box& result)
{
    setInt(result, TQEngine_getTime());
    return 0;
}

int wrapper_tqeng_TQEngine_double_time__get(const Box*, Box& result)
{
    setDouble(result, TQEngine_getDoubleTime());
    return 0;
}

int wrapper_tqeng_TQEngine_simulation_dt__get(const Box*, Box& result)
{
    setDouble(result, TQEngine_getSimulationDeltaTime());
    return 0;
}

int wrapper_tqeng_TQEngine_system_dt__get(const Box*, Box& result)
{
    setDouble(result, TQEngine_getSystemDeltaTime());
    return 0;
}

// TQEngine has no instance, so the first argument is already in box 0, where a camera or entity
// native would find self.
int wrapper_tqeng_TQEngine_simulation_rate__set(const Box* args, Box&)
{
    TQEngine_setSimulationRate((float)args[0].f64);
    return 0;
}

int wrapper_tqeng_TQEngine_simulation_rate__get(const Box*, Box& result)
{
    setDouble(result, TQEngine_getSimulationRate());
    return 0;
}

// The cursor texture is loaded from the path; (hotX, hotY) is its hot spot.
int wrapper_tqeng_TQEngine_setCursor(const Box* args, Box&)
{
    PathArg path(args[0]);
    TQEngine_setCursor(path.text, args[1].i32, args[2].i32);
    return 0;
}

int wrapper_tqeng_TQEngine_setOutlineColor(const Box* args, Box&)
{
    TQEngine_setOutlineColor((float)args[0].f64, (float)args[1].f64, (float)args[2].f64);
    return 0;
}

int wrapper_tqeng_TQEngine_setFogHeightEnabled(const Box* args, Box&)
{
    TQEngine_setFogHeightEnabled(args[0].i32 != 0);
    return 0;
}

int wrapper_tqeng_TQEngine_setFogHeightMinY(const Box* args, Box&)
{
    TQEngine_setFogHeightMinY((float)args[0].f64);
    return 0;
}

int wrapper_tqeng_TQEngine_setFogHeightMaxY(const Box* args, Box&)
{
    TQEngine_setFogHeightMaxY((float)args[0].f64);
    return 0;
}

int wrapper_tqeng_TQEngine_setFogHeightColor(const Box* args, Box&)
{
    // Passes args and not args + 1: the method is static, and the colour's first component is in
    // box 0.
    TQEngine_setFogHeightColor(vec3Boxes(args));
    return 0;
}

// Each mode reaches the list through tqeng.math.TQVec2.addToVector.
int wrapper_tqeng_TQEngine_getResolutions(const Box* args, Box&)
{
    TQEngine_getResolutions(args[0].i32 != 0, args[1]);
    return 0;
}

int wrapper_tqeng_TQEngine_setResolutionAndRestart(const Box* args, Box&)
{
    TQEngine_setResolutionAndRestart(args[0].i32 != 0, args[1].i32, args[2].i32);
    return 0;
}

int wrapper_tqeng_TQEngine_exit(const Box*, Box&)
{
    TQEngine_exit();
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQEntity (the entity view refuses a handle of another type)

TQEntity entityArg(const Box& box)
{
    return TQEntity(handleArg(box));
}

int wrapper_tqeng_TQEntity_findFirstScriptObject(const Box* args, Box& result)
{
    TQEntity entity = entityArg(args[0]);
    PathArg className(args[1]);
    result = entity.getFirstScriptObject(className.text, args[2].i32 != 0);
    return 0;
}

// The matches are handed to the object in box 3 and not returned, so the result box stays
// untouched. The active variant below takes its boxes in the same layout and differs only in the
// entity method it calls.
int wrapper_tqeng_TQEntity_findAllScriptObjects(const Box* args, Box&)
{
    TQEntity entity = entityArg(args[0]);
    PathArg className(args[1]);
    entity.getAllScriptObjects(className.text, args[2].i32 != 0, args[3]);
    return 0;
}

int wrapper_tqeng_TQEntity_findAllActiveScriptObjects(const Box* args, Box&)
{
    TQEntity entity = entityArg(args[0]);
    PathArg className(args[1]);
    entity.getAllActiveScriptObjects(className.text, args[2].i32 != 0, args[3]);
    return 0;
}

int wrapper_tqeng_TQEntity_getFirstComponent(const Box* args, Box& result)
{
    setHandle(result, entityArg(args[0]).getFirstComponent(args[1].i32, args[2].i32 != 0));
    return 0;
}

// Bounded by the array's length as well as by max; max below 1 writes none.
int wrapper_tqeng_TQEntity__getAllComponents(const Box* args, Box& result)
{
    TQEntity entity = entityArg(args[0]);
    // Box 2 is the script's own int array, which the engine fills in place. The checked view of it
    // is needed before anything is written, because both its length and its storage are used
    // below.
    ArrayArg out(args[2], STORAGE_I32);
    static_assert(sizeof(TQHandle) == sizeof(int32_t), "handles are written as raw 32-bit values");
    // The smaller of the two limits wins: an array of 8 with a max of 20 gives 8, and an array of
    // 20 with a max of 8 gives 8 as well.
    int max = out.fit(args[3].i32);
    // Handles are written straight into the array's storage, which works because a handle is as
    // wide as an array element. When the limit is 0 or less the entity is not asked at all and the
    // count is 0. The script must go by the returned count, since this native does not clear the
    // elements after the last one written.
    int written = max > 0 ? entity.getAllComponents(args[1].i32, (TQHandle*)out.int32s(), max, args[4].i32 != 0) : 0;
    setInt(result, written);
    return 0;
}

// A name argument's string-map entry through StringArg, or null; out of
// line, so that the code-unit path below does not make room for the text.
__attribute__((noinline)) const TQStringMap::Entry* convertedNameEntry(const Box& string)
{
    StringArg name(string);
    // The false keeps the map from adding a text it does not know; such a text comes back as null,
    // and the caller takes that to mean that no entity has the name.
    return TQStringMap::fetch(name.text, false);
}

// The string map's entry of a name argument read as StringArg reads it (cut
// to 255 bytes), or null. A text the map does not hold names no entity: it is
// looked up without adding it, so searches for made-up names do not grow the
// map, which never shrinks. Names are mostly one-byte characters, whose first
// 255 code units are the cut text's bytes, so those are looked up straight
// from the string (the string's handle is the hint under which the map
// remembers the name); others are converted first.
const TQStringMap::Entry* nameEntry(const Box& string)
{
    const uint16_t* units;
    int32_t count;
    TQStringMap::Entry* entry = nullptr;
    // One byte of StringArg's text is for the terminator, which leaves 255. Taking the size from
    // the type keeps this path in step with the converted one if the buffer ever changes.
    const int room = (int)sizeof(StringArg::text) - 1;
    // The order of the two tests matters: units and count are set only when stringUnits returns 0,
    // and only then may findASCII read them. A true result from findASCII settles the search even
    // if entry is still null, which means the map does not hold the name. A false result sends the
    // text through the conversion. A plain name of 300 characters is looked up by its first 255,
    // the same text StringArg would have cut it to.
    if (!VM::stringUnits(string, &units, &count) &&
        TQStringMap::findASCII(units, count < room ? count : room, string.u32, &entry))
        return entry;
    return convertedNameEntry(string);
}

int wrapper_tqeng_TQEntity_findFirstNamed(const Box* args, Box& result)
{
    // The view is made before the name is looked up, so a wrong self is refused even when the name
    // is unknown and the entity would never have been searched.
    TQEntity entity = entityArg(args[0]);
    const TQStringMap::Entry* entry = nameEntry(args[1]);
    // Entities hold the name's id and not its text, so the search compares ids. A name without an
    // entry has no id that an entity could hold, and the null handle is returned without walking
    // the entities.
    setHandle(result, entry ? entity.findFirstNamed(entry->id) : TQHandle::null);
    return 0;
}

int wrapper_tqeng_TQEntity_getName(const Box* args, Box& result)
{
    // The entity stores a string-map id, which has to be turned back into text before a script
    // string can be made from it. If the VM cannot make the string, the call raises and does not
    // return a result box that was never filled.
    const char* name = TQStringMap::keyToString(entityArg(args[0]).getName());
    if (VM::stringFromUTF8Bytes(name, result, false)) TQ_RAISE("Cannot make the name's string");
    return 0;
}

int wrapper_tqeng_TQEntity_setName(const Box* args, Box&)
{
    TQEntity entity = entityArg(args[0]);
    StringArg name(args[1]);
    // An entity needs an id to hold, so this goes through fetchId and not through the lookup that
    // leaves the map alone. StringArg cuts the name to 255 bytes just as nameEntry does, so an
    // entity named with a longer text is still found when the script searches for that same text.
    entity.setName(TQStringMap::fetchId(name.text));
    return 0;
}

int wrapper_tqeng_TQEntity_setPermanent(const Box* args, Box&)
{
    entityArg(args[0]).setPermanent(args[1].i32 != 0);
    return 0;
}

int wrapper_tqeng_TQEntity_getZVector(const Box* args, Box&)
{
    writeVec3(args[1], entityArg(args[0]).getZVector());
    return 0;
}

int wrapper_tqeng_TQEntity_getYVector(const Box* args, Box&)
{
    writeVec3(args[1], entityArg(args[0]).getYVector());
    return 0;
}

int wrapper_tqeng_TQEntity_getXVector(const Box* args, Box&)
{
    writeVec3(args[1], entityArg(args[0]).getXVector());
    return 0;
}

// Takes the scale as a vector object in box 1, while setScale3d takes three loose doubles and
// needs no object. Translation and rotation come in the same two forms.
int wrapper_tqeng_TQEntity_setScale(const Box* args, Box&)
{
    TQEntity entity = entityArg(args[0]);
    entity.setScale(vec3Arg(args[1]));
    return 0;
}

int wrapper_tqeng_TQEntity_setScale3d(const Box* args, Box&)
{
    entityArg(args[0]).setScale(vec3Boxes(args + 1));
    return 0;
}

int wrapper_tqeng_TQEntity_getScale(const Box* args, Box&)
{
    writeVec3(args[1], entityArg(args[0]).getScale());
    return 0;
}

int wrapper_tqeng_TQEntity_setTranslation(const Box* args, Box&)
{
    TQEntity entity = entityArg(args[0]);
    entity.setTranslation(vec3Arg(args[1]));
    return 0;
}

int wrapper_tqeng_TQEntity_setTranslation3d(const Box* args, Box&)
{
    entityArg(args[0]).setTranslation(vec3Boxes(args + 1));
    return 0;
}

int wrapper_tqeng_TQEntity_getTranslation(const Box* args, Box&)
{
    writeVec3(args[1], entityArg(args[0]).getTranslation());
    return 0;
}

int wrapper_tqeng_TQEntity_setRotation(const Box* args, Box&)
{
    TQEntity entity = entityArg(args[0]);
    entity.setRotation(quatArg(args[1]));
    return 0;
}

int wrapper_tqeng_TQEntity_setRotation4d(const Box* args, Box&)
{
    entityArg(args[0]).setRotation(quatBoxes(args + 1));
    return 0;
}

int wrapper_tqeng_TQEntity_getRotation(const Box* args, Box&)
{
    writeQuat(args[1], entityArg(args[0]).getRotation());
    return 0;
}

// Fills box 1 and returns it.
int wrapper_tqeng_TQEntity_getWorldRotation(const Box* args, Box& result)
{
    writeQuat(args[1], entityArg(args[0]).getWorldRotation());
    // The script gets back the very object it passed in, not a copy, so keeping the result and
    // reusing the argument for a later call changes both.
    result = args[1];
    return 0;
}

int wrapper_tqeng_TQEntity_setWorldRotation(const Box* args, Box&)
{
    entityArg(args[0]).setWorldRotation(quatBoxes(args + 1));
    return 0;
}

// Like getWorldRotation, it fills box 1 and returns the same object. The local getters, such as
// getTranslation, fill box 1 too but return nothing.
int wrapper_tqeng_TQEntity_getWorldTranslation(const Box* args, Box& result)
{
    writeVec3(args[1], entityArg(args[0]).getWorldTranslation());
    result = args[1];
    return 0;
}

int wrapper_tqeng_TQEntity_setWorldTranslation(const Box* args, Box&)
{
    entityArg(args[0]).setWorldTranslation(vec3Boxes(args + 1));
    return 0;
}

int wrapper_tqeng_TQEntity_create(const Box* args, Box& result)
{
    setHandle(result, TQEntity::create(handleArg(args[0])));
    return 0;
}

int wrapper_tqeng_TQEntity_root__get(const Box*, Box& result)
{
    setHandle(result, TQEntity::getRoot());
    return 0;
}

int wrapper_tqeng_TQEntity_getParent(const Box* args, Box& result)
{
    setHandle(result, entityArg(args[0]).getDependency());
    return 0;
}

int wrapper_tqeng_TQEntity_setParent(const Box* args, Box&)
{
    // Self is read in its own statement so that it is checked before the new parent. reparent is a
    // static operation on two handles, so no entity view is made here.
    TQHandle self = handleArg(args[0]);
    TQEntity::reparent(self, handleArg(args[1]));
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQHandle (all static): any handle, live or stale, read unchecked, so
// that isValid can report a stale one

int wrapper_tqeng_TQHandle_getState(const Box* args, Box& result)
{
    TQHandle handle = TQHandle::raw_handle(args[0].i32);
    handle.refresh();
    setInt(result, handle.getState());
    return 0;
}

int wrapper_tqeng_TQHandle_isValid(const Box* args, Box& result)
{
    // Goes around handleArg on purpose: a check that raised on a stale handle would leave the
    // script no way to ask the question and get false as the answer.
    setBool(result, TQHandle::raw_handle(args[0].i32).isValid());
    return 0;
}

int wrapper_tqeng_TQHandle_setState(const Box* args, Box&)
{
    TQHandle::raw_handle(args[0].i32).setStateSafe(args[1].i32);
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQScript. Every handle is checked: the null handle would otherwise
// reach record 0 of the table, and a null or stale owner would make a
// component no entity holds. The view refuses a handle of another type.

TQScript scriptArg(const Box& box)
{
    return TQScript(handleArg(box));
}

int wrapper_tqeng_TQScript_create(const Box* args, Box& result)
{
    setHandle(result, TQScript::create(handleArg(args[0])));
    return 0;
}

int wrapper_tqeng_TQScript_setScript(const Box* args, Box&)
{
    // The component is checked before the class name is converted. The new object's "onInit" does
    // not run inside this call; it waits for the next runToInit, so the calling script can still
    // fetch the object with getObject and set its fields first.
    TQScript script = scriptArg(args[0]);
    PathArg className(args[1]);
    script.setScript(className.text);
    return 0;
}

int wrapper_tqeng_TQScript_getObject(const Box* args, Box& result)
{
    result = scriptArg(args[0]).getObjectHandle();
    return 0;
}

int wrapper_tqeng_TQScript_getParent(const Box* args, Box& result)
{
    setHandle(result, scriptArg(args[0]).getDependency());
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQScene (all static)

int wrapper_tqeng_TQScene_instance(const Box* args, Box& result)
{
    PathArg path(args[0]);
    setHandle(result, TQScene::load(path.text, handleArg(args[1])));
    return 0;
}

int wrapper_tqeng_TQScene_swapMark(const Box*, Box&)
{
    TQScene::swapMark();
    return 0;
}

int wrapper_tqeng_TQScene_swap(const Box* args, Box& result)
{
    PathArg path(args[0]);
    setInt(result, TQScene::swap(path.text));
    return 0;
}

int wrapper_tqeng_TQScene_preload(const Box* args, Box& result)
{
    PathArg path(args[0]);
    setInt(result, TQScene::preload(path.text));
    return 0;
}

// The two texts have no effect on the scan; the callback box is kept as it
// is.
int wrapper_tqeng_TQScene_setPreloadCallback(const Box* args, Box&)
{
    StringArg className(args[0]);
    StringArg functionName(args[1]);
    TQScene::setPreloadCallback(className.text, functionName.text, args[2]);
    return 0;
}

int wrapper_tqeng_TQScene_preload_progress__get(const Box*, Box& result)
{
    setInt(result, TQScene::getPreloadProgress());
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQPersistence (all static; they touch only the asset folder's save
// files, so worker scripts save while the main thread renders)

// A key that does not fit is refused as an invalid key, not cut: cut, two
// keys could share a file. The buffer has room for one character more than
// fits, so a cut result is always longer than 255 bytes.
struct KeyArg {
    char text[256 + 3];
    explicit KeyArg(const Box& string)
    {
        VM::UTF8BytesFromString(string, text, (int)sizeof(text));
        // The limit counts UTF-8 bytes, not characters: 255 plain letters pass and 256 are
        // refused, and so are 128 two-byte characters, which also make 256 bytes. The message
        // shows at most the first 255 bytes. As this happens in the constructor, a native that has
        // its KeyArg can go on to the save file without a further length test.
        if (strlen(text) > 255) TQ_RAISE("Invalid key '%.255s'", text);
    }
};

int wrapper_tqeng_TQPersistence_save(const Box* args, Box& result)
{
    KeyArg key(args[0]);
    setBool(result, TQPersistence::save(key.text, args[1]));
    return 0;
}

int wrapper_tqeng_TQPersistence_load(const Box* args, Box& result)
{
    KeyArg key(args[0]);
    // load writes through the pointer straight into the result box, since what was saved is a
    // script value and not a plain number or flag that a setter could pack.
    TQPersistence::load(key.text, &result);
    return 0;
}

int wrapper_tqeng_TQPersistence_exists(const Box* args, Box& result)
{
    KeyArg key(args[0]);
    setBool(result, TQPersistence::exists(key.text));
    return 0;
}

int wrapper_tqeng_TQPersistence_remove(const Box* args, Box&)
{
    KeyArg key(args[0]);
    TQPersistence::remove(key.text);
    return 0;
}

// ---------------------------------------------------------------------------
// wexly.game.model.WXPathFinder (reads and writes only the arrays it is given)

int wrapper_wexly_game_model_WXPathFinder_calculateColumnNative(const Box* args, Box&)
{
    Wexly::calculateColumnNative(args[0].i32, args[1].i32, args[2].i32, args[3], args[4]);
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQInput (all static; the getters read state only the main thread's
// event handling writes between frames)

int wrapper_tqeng_TQInput_getKeyState(const Box* args, Box& result)
{
    setInt(result, TQInput::getKeyState(args[0].i32));
    return 0;
}

int wrapper_tqeng_TQInput_getButtonState(const Box* args, Box& result)
{
    setInt(result, TQInput::getButtonState(args[0].i32));
    return 0;
}

// This changes the mapping, so its row is a MAIN_ROW, while the getters around it only read and
// are open to a worker script as well.
int wrapper_tqeng_TQInput_mapKeyToButton(const Box* args, Box& result)
{
    setInt(result, TQInput::mapKeyToButton(args[0].i32, args[1].i32));
    return 0;
}

int wrapper_tqeng_TQInput_getMouseX(const Box*, Box& result)
{
    setInt(result, TQInput::getMouseX());
    return 0;
}

int wrapper_tqeng_TQInput_getMouseY(const Box*, Box& result)
{
    setInt(result, TQInput::getMouseY());
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQEngine (second run)

int wrapper_tqeng_TQEngine_instantiate(const Box* args, Box& result)
{
    PathArg className(args[0]);
    result = TQScript::instantiateObject(className.text);
    return 0;
}

// Nothing comes back to the calling script: the engine call returns no value, so the result box is
// left alone. The class name goes through PathArg like the other class names, the function name
// through StringArg with its cut at 255 bytes.
int wrapper_tqeng_TQEngine_invokeStatic0(const Box* args, Box&)
{
    PathArg className(args[0]);
    StringArg functionName(args[1]);
    TQScript::invokeStatic0(className.text, functionName.text);
    return 0;
}

// Only hands the object over. The script does not run during this call but later on a job thread,
// between the render's job wait and the next update.
int wrapper_tqeng_TQEngine_addWorkerScript(const Box* args, Box&)
{
    TQScript::addWorkerScript(args[0]);
    return 0;
}

// A worker script reads this to learn that it has been asked to return. The row therefore has to
// stay an ANY_ROW: as a MAIN_ROW it would be refused on the very thread that needs the answer.
int wrapper_tqeng_TQEngine_worker_terminate__get(const Box*, Box& result)
{
    setBool(result, TQScript::getWorkerTerminate());
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.math.TQQuat

// The direction and up vectors are read at an offset looked up per call.
int wrapper_tqeng_math_TQQuat___createLookAt(const Box* args, Box&)
{
    int32_t offset = memberOffset("tqeng.math.TQVec3", "x");
    double direction[3], up[3], out[4];
    // Three doubles are read from the offset of x on, which relies on the vector class keeping its
    // components side by side. Both vectors are read before anything is written, so a vector that
    // is refused leaves the quaternion in box 0 unchanged.
    readDoubles(args[1], offset, 3, direction, "tqeng.math.TQVec3");
    readDoubles(args[2], offset, 3, up, "tqeng.math.TQVec3");
    // The work is done on doubles from end to end. Going through vec3 and quat4 values, as the
    // entity natives do, would narrow the components to float on the way.
    quat4::doubleLookAt(out, direction, up);
    writeDoubles(args[0], mathOffset(QUAT), 4, out);
    return 0;
}

// ---------------------------------------------------------------------------
// The registration table, in binding order. A CLASS_ROWS line marks the place
// of a class whose rows its group's file keeps (TQScriptBindings_*.cpp); the
// joined table has them there, in their group's order.

const NativeBinding s_bindings[] = {
    CLASS_ROWS("tqeng.TQAudio"),
    CLASS_ROWS("tqeng.TQAudioSample"),
    CLASS_ROWS("tqeng.TQAudioSource"),
    CLASS_ROWS("tqeng.TQAudioStream"),
    CLASS_ROWS("tqeng.TQMixer"),
    CLASS_ROWS("tqeng.TQTexture"),
    // tqeng.TQBinaryData and tqeng.TQView, alternating
    MAIN_ROW("tqeng.TQBinaryData", "load", wrapper_tqeng_TQBinaryData_load, 1, true),
    MAIN_ROW("tqeng.TQView", "load", wrapper_tqeng_TQView_load, 1, true),
    MAIN_ROW("tqeng.TQBinaryData", "length__get", wrapper_tqeng_TQBinaryData_length__get, 1, false),
    MAIN_ROW("tqeng.TQView", "length__get", wrapper_tqeng_TQView_length__get, 1, false),
    MAIN_ROW("tqeng.TQBinaryData", "getByteArray", wrapper_tqeng_TQBinaryData_getByteArray, 1, false),
    MAIN_ROW("tqeng.TQView", "getByteArray", wrapper_tqeng_TQView_getByteArray, 1, false),
    MAIN_ROW("tqeng.TQBinaryData", "getCachedByteArray", wrapper_tqeng_TQBinaryData_getCachedByteArray, 1, false),
    MAIN_ROW("tqeng.TQView", "getCachedByteArray", wrapper_tqeng_TQView_getCachedByteArray, 1, false),
    // tqeng.TQCamera
    MAIN_ROW("tqeng.TQCamera", "getParent", wrapper_tqeng_TQCamera_getParent, 1, false),
    MAIN_ROW("tqeng.TQCamera", "create", wrapper_tqeng_TQCamera_create, 1, true),
    MAIN_ROW("tqeng.TQCamera", "exposure__set", wrapper_tqeng_TQCamera_exposure__set, 2, false),
    MAIN_ROW("tqeng.TQCamera", "setActive", wrapper_tqeng_TQCamera_setActive, 1, false),
    MAIN_ROW("tqeng.TQCamera", "orthographic__set", wrapper_tqeng_TQCamera_orthographic__set, 2, false),
    MAIN_ROW("tqeng.TQCamera", "fov__set", wrapper_tqeng_TQCamera_fov__set, 2, false),
    MAIN_ROW("tqeng.TQCamera", "ortho_size__set", wrapper_tqeng_TQCamera_ortho_size__set, 2, false),
    MAIN_ROW("tqeng.TQCamera", "active_camera__get", wrapper_tqeng_TQCamera_active_camera__get, 0, true),
    MAIN_ROW("tqeng.TQCamera", "near__set", wrapper_tqeng_TQCamera_near__set, 2, false),
    MAIN_ROW("tqeng.TQCamera", "far__set", wrapper_tqeng_TQCamera_far__set, 2, false),
    MAIN_ROW("tqeng.TQCamera", "getProjectionMatrix", wrapper_tqeng_TQCamera_getProjectionMatrix, 2, false),
    MAIN_ROW("tqeng.TQCamera", "getViewMatrix", wrapper_tqeng_TQCamera_getViewMatrix, 2, false),
    // tqeng.TQCollider
    MAIN_ROW("tqeng.TQCollider", "getParent", wrapper_tqeng_TQCollider_getParent, 1, false),
    MAIN_ROW("tqeng.TQCollider", "create", wrapper_tqeng_TQCollider_create, 1, true),
    MAIN_ROW("tqeng.TQCollider", "setMeshFromPath", wrapper_tqeng_TQCollider_setMeshFromPath, 2, false),
    MAIN_ROW("tqeng.TQCollider", "setMesh", wrapper_tqeng_TQCollider_setMesh, 3, false),
    MAIN_ROW("tqeng.TQCollider", "setType", wrapper_tqeng_TQCollider_setType, 2, false),
    ANY_ROW("tqeng.TQCollider", "_rayCast", wrapper_tqeng_TQCollider__rayCast, 2, true),
    MAIN_ROW("tqeng.TQCollider", "_screenRayCast", wrapper_tqeng_TQCollider__screenRayCast, 4, true),
    CLASS_ROWS("tqeng.TQDecal"),
    // tqeng.TQEngine (first run)
    ANY_ROW("tqeng.TQEngine", "width__get", wrapper_tqeng_TQEngine_width__get, 0, true),
    ANY_ROW("tqeng.TQEngine", "height__get", wrapper_tqeng_TQEngine_height__get, 0, true),
    ANY_ROW("tqeng.TQEngine", "fullscreen__get", wrapper_tqeng_TQEngine_fullscreen__get, 0, true),
    ANY_ROW("tqeng.TQEngine", "time__get", wrapper_tqeng_TQEngine_time__get, 0, true),
    ANY_ROW("tqeng.TQEngine", "double_time__get", wrapper_tqeng_TQEngine_double_time__get, 0, true),
    ANY_ROW("tqeng.TQEngine", "simulation_dt__get", wrapper_tqeng_TQEngine_simulation_dt__get, 0, true),
    ANY_ROW("tqeng.TQEngine", "system_dt__get", wrapper_tqeng_TQEngine_system_dt__get, 0, true),
    MAIN_ROW("tqeng.TQEngine", "simulation_rate__set", wrapper_tqeng_TQEngine_simulation_rate__set, 1, true),
    ANY_ROW("tqeng.TQEngine", "simulation_rate__get", wrapper_tqeng_TQEngine_simulation_rate__get, 0, true),
    MAIN_ROW("tqeng.TQEngine", "setCursor", wrapper_tqeng_TQEngine_setCursor, 3, true),
    MAIN_ROW("tqeng.TQEngine", "setOutlineColor", wrapper_tqeng_TQEngine_setOutlineColor, 3, true),
    MAIN_ROW("tqeng.TQEngine", "setFogHeightEnabled", wrapper_tqeng_TQEngine_setFogHeightEnabled, 1, true),
    MAIN_ROW("tqeng.TQEngine", "setFogHeightMinY", wrapper_tqeng_TQEngine_setFogHeightMinY, 1, true),
    MAIN_ROW("tqeng.TQEngine", "setFogHeightMaxY", wrapper_tqeng_TQEngine_setFogHeightMaxY, 1, true),
    MAIN_ROW("tqeng.TQEngine", "setFogHeightColor", wrapper_tqeng_TQEngine_setFogHeightColor, 3, true),
    MAIN_ROW("tqeng.TQEngine", "getResolutions", wrapper_tqeng_TQEngine_getResolutions, 2, true),
    MAIN_ROW("tqeng.TQEngine", "setResolutionAndRestart", wrapper_tqeng_TQEngine_setResolutionAndRestart, 3, true),
    MAIN_ROW("tqeng.TQEngine", "exit", wrapper_tqeng_TQEngine_exit, 0, true),
    // tqeng.TQEntity
    MAIN_ROW("tqeng.TQEntity", "findFirstScriptObject", wrapper_tqeng_TQEntity_findFirstScriptObject, 3, false),
    MAIN_ROW("tqeng.TQEntity", "findAllScriptObjects", wrapper_tqeng_TQEntity_findAllScriptObjects, 4, false),
    MAIN_ROW("tqeng.TQEntity", "findAllActiveScriptObjects", wrapper_tqeng_TQEntity_findAllActiveScriptObjects, 4, false),
    MAIN_ROW("tqeng.TQEntity", "getFirstComponent", wrapper_tqeng_TQEntity_getFirstComponent, 3, false),
    MAIN_ROW("tqeng.TQEntity", "_getAllComponents", wrapper_tqeng_TQEntity__getAllComponents, 5, false),
    MAIN_ROW("tqeng.TQEntity", "findFirstNamed", wrapper_tqeng_TQEntity_findFirstNamed, 2, false),
    MAIN_ROW("tqeng.TQEntity", "getName", wrapper_tqeng_TQEntity_getName, 1, false),
    MAIN_ROW("tqeng.TQEntity", "setName", wrapper_tqeng_TQEntity_setName, 2, false),
    MAIN_ROW("tqeng.TQEntity", "setPermanent", wrapper_tqeng_TQEntity_setPermanent, 2, false),
    MAIN_ROW("tqeng.TQEntity", "getZVector", wrapper_tqeng_TQEntity_getZVector, 2, false),
    MAIN_ROW("tqeng.TQEntity", "getYVector", wrapper_tqeng_TQEntity_getYVector, 2, false),
    MAIN_ROW("tqeng.TQEntity", "getXVector", wrapper_tqeng_TQEntity_getXVector, 2, false),
    MAIN_ROW("tqeng.TQEntity", "setScale", wrapper_tqeng_TQEntity_setScale, 2, false),
    MAIN_ROW("tqeng.TQEntity", "setScale3d", wrapper_tqeng_TQEntity_setScale3d, 4, false),
    MAIN_ROW("tqeng.TQEntity", "getScale", wrapper_tqeng_TQEntity_getScale, 2, false),
    MAIN_ROW("tqeng.TQEntity", "setTranslation", wrapper_tqeng_TQEntity_setTranslation, 2, false),
    MAIN_ROW("tqeng.TQEntity", "setTranslation3d", wrapper_tqeng_TQEntity_setTranslation3d, 4, false),
    MAIN_ROW("tqeng.TQEntity", "getTranslation", wrapper_tqeng_TQEntity_getTranslation, 2, false),
    MAIN_ROW("tqeng.TQEntity", "setRotation", wrapper_tqeng_TQEntity_setRotation, 2, false),
    MAIN_ROW("tqeng.TQEntity", "setRotation4d", wrapper_tqeng_TQEntity_setRotation4d, 5, false),
    MAIN_ROW("tqeng.TQEntity", "getRotation", wrapper_tqeng_TQEntity_getRotation, 2, false),
    MAIN_ROW("tqeng.TQEntity", "getWorldRotation", wrapper_tqeng_TQEntity_getWorldRotation, 2, false),
    MAIN_ROW("tqeng.TQEntity", "setWorldRotation", wrapper_tqeng_TQEntity_setWorldRotation, 5, false),
    MAIN_ROW("tqeng.TQEntity", "getWorldTranslation", wrapper_tqeng_TQEntity_getWorldTranslation, 2, false),
    MAIN_ROW("tqeng.TQEntity", "setWorldTranslation", wrapper_tqeng_TQEntity_setWorldTranslation, 4, false),
    MAIN_ROW("tqeng.TQEntity", "create", wrapper_tqeng_TQEntity_create, 1, true),
    MAIN_ROW("tqeng.TQEntity", "root__get", wrapper_tqeng_TQEntity_root__get, 0, true),
    MAIN_ROW("tqeng.TQEntity", "getParent", wrapper_tqeng_TQEntity_getParent, 1, false),
    MAIN_ROW("tqeng.TQEntity", "setParent", wrapper_tqeng_TQEntity_setParent, 2, false),
    CLASS_ROWS("tqeng.TQFontStyle"),
    CLASS_ROWS("tqeng.TQGizmo"),
    CLASS_ROWS("tqeng.TQGraphics"),
    // tqeng.TQHandle
    MAIN_ROW("tqeng.TQHandle", "getState", wrapper_tqeng_TQHandle_getState, 1, true),
    MAIN_ROW("tqeng.TQHandle", "isValid", wrapper_tqeng_TQHandle_isValid, 1, true),
    MAIN_ROW("tqeng.TQHandle", "setState", wrapper_tqeng_TQHandle_setState, 2, true),
    // tqeng.TQInput
    ANY_ROW("tqeng.TQInput", "getKeyState", wrapper_tqeng_TQInput_getKeyState, 1, true),
    ANY_ROW("tqeng.TQInput", "getButtonState", wrapper_tqeng_TQInput_getButtonState, 1, true),
    MAIN_ROW("tqeng.TQInput", "mapKeyToButton", wrapper_tqeng_TQInput_mapKeyToButton, 2, true),
    ANY_ROW("tqeng.TQInput", "getMouseX", wrapper_tqeng_TQInput_getMouseX, 0, true),
    ANY_ROW("tqeng.TQInput", "getMouseY", wrapper_tqeng_TQInput_getMouseY, 0, true),
    CLASS_ROWS("tqeng.TQLight"),
    CLASS_ROWS("tqeng.TQLightProbe"),
    CLASS_ROWS("tqeng.TQMaterial"),
    CLASS_ROWS("tqeng.TQMesh"),
    CLASS_ROWS("tqeng.TQMeshAnimator"),
    CLASS_ROWS("tqeng.TQMeshRenderer"),
    CLASS_ROWS("tqeng.TQParticleEmitter"),
    CLASS_ROWS("tqeng.TQParticleSystem"),
    // tqeng.TQPersistence
    ANY_ROW("tqeng.TQPersistence", "save", wrapper_tqeng_TQPersistence_save, 2, true),
    ANY_ROW("tqeng.TQPersistence", "load", wrapper_tqeng_TQPersistence_load, 1, true),
    ANY_ROW("tqeng.TQPersistence", "exists", wrapper_tqeng_TQPersistence_exists, 1, true),
    ANY_ROW("tqeng.TQPersistence", "remove", wrapper_tqeng_TQPersistence_remove, 1, true),
    // tqeng.TQScene
    MAIN_ROW("tqeng.TQScene", "instance", wrapper_tqeng_TQScene_instance, 2, true),
    MAIN_ROW("tqeng.TQScene", "swapMark", wrapper_tqeng_TQScene_swapMark, 0, true),
    MAIN_ROW("tqeng.TQScene", "swap", wrapper_tqeng_TQScene_swap, 1, true),
    MAIN_ROW("tqeng.TQScene", "preload", wrapper_tqeng_TQScene_preload, 1, true),
    MAIN_ROW("tqeng.TQScene", "setPreloadCallback", wrapper_tqeng_TQScene_setPreloadCallback, 3, true),
    MAIN_ROW("tqeng.TQScene", "preload_progress__get", wrapper_tqeng_TQScene_preload_progress__get, 0, true),
    // tqeng.TQScript (first run)
    MAIN_ROW("tqeng.TQScript", "create", wrapper_tqeng_TQScript_create, 1, true),
    // tqeng.TQEngine (second run)
    MAIN_ROW("tqeng.TQEngine", "instantiate", wrapper_tqeng_TQEngine_instantiate, 1, true),
    MAIN_ROW("tqeng.TQEngine", "invokeStatic0", wrapper_tqeng_TQEngine_invokeStatic0, 2, true),
    MAIN_ROW("tqeng.TQEngine", "addWorkerScript", wrapper_tqeng_TQEngine_addWorkerScript, 1, true),
    ANY_ROW("tqeng.TQEngine", "worker_terminate__get", wrapper_tqeng_TQEngine_worker_terminate__get, 0, true),
    // tqeng.TQScript (second run)
    MAIN_ROW("tqeng.TQScript", "setScript", wrapper_tqeng_TQScript_setScript, 2, false),
    MAIN_ROW("tqeng.TQScript", "getObject", wrapper_tqeng_TQScript_getObject, 1, false),
    MAIN_ROW("tqeng.TQScript", "getParent", wrapper_tqeng_TQScript_getParent, 1, false),
    CLASS_ROWS("tqeng.TQShader"),
    CLASS_ROWS("tqeng.TQVideo"),
    // tqeng.math.TQQuat
    ANY_ROW("tqeng.math.TQQuat", "__createLookAt", wrapper_tqeng_math_TQQuat___createLookAt, 3, true),
    // wexly.game.model.WXPathFinder
    ANY_ROW("wexly.game.model.WXPathFinder", "calculateColumnNative",
            wrapper_wexly_game_model_WXPathFinder_calculateColumnNative, 5, true),
};

// The group files' rows, in their own orders.
NativeGroup (*const s_groups[])() = {audioBindings, renderBindings, meshBindings, lightBindings,
                                     particleBindings};

// The table with every CLASS_ROWS line replaced by its class's rows. Built
// once (a function-local static, so the worker's first refusal cannot race
// the main thread's registration).
const std::vector<NativeBinding>& joinedBindings()
{
    static const std::vector<NativeBinding> joined = [] {
        std::vector<NativeBinding> rows;
        for (const NativeBinding& row : s_bindings) {
            // A row with a native is taken as it stands. A row without one is a CLASS_ROWS mark:
            // it only names a class and must not reach the joined table, where its null native
            // would be registered.
            if (row.native) {
                rows.push_back(row);
                continue;
            }
            // Every group is asked for the marked class and the matching rows are copied in the
            // group's order. A mark that no group answers simply vanishes. The reverse matters
            // more when adding a class: group rows whose class has no CLASS_ROWS line in
            // s_bindings are never copied, so they are never registered and refuseOnWorker cannot
            // name them.
            for (auto group : s_groups) {
                NativeGroup g = group();
                for (int i = 0; i < g.count; i++)
                    if (strcmp(g.rows[i].className, row.className) == 0) rows.push_back(g.rows[i]);
            }
        }
        return rows;
    }();
    // The vector lives until the program ends and is not changed after it is built, so pointers
    // into it stay valid. tqvm_wrapper_bindings depends on this when it gives out data().
    return joined;
}

// The class loader reads through the engine's open hook, which raises for a
// class file that is not there: that leaves one class out, not the rest.
template <typename Step>
int unlessMissing(Step step)
{
    // Two kinds of exception are taken as a failed step: a NativeError and a plain text. Anything
    // else passes through to the caller. The text is printed and the step counts as failed.
    try {
        return step();
    } catch (const NativeError& e) {
        printf("%s\n", e.message);
    } catch (const char* text) {
        printf("%s\n", text);
    }
    // The steps return 0 for success, so -1 lets a caller treat a raised failure and an ordinary
    // error code alike. An error code that the step returns itself is passed on without being
    // printed.
    return -1;
}

// Looks up only the field "x"; the other components are reached by reading on from there. With a
// missing class file the step raises, unlessMissing returns -1, the flag becomes false and the
// offset keeps its value. With the field found at 16, the flag becomes true and the offset 16.
void cacheOffset(const char* className, int index, int32_t* offset)
{
    // The lookup writes into a local, so a failed one cannot leave a half-made value in the shared
    // offset. If this runs again and fails, the flag turns false while the offset from the earlier
    // run remains, so the offset means something only while its flag is true.
    int found = *offset;
    s_mvo_found[index] = unlessMissing([&] { return VM::getMemberVariableOffset(className, "x", &found); }) == 0;
    if (s_mvo_found[index]) *offset = found;
}

} // namespace

// Never returns: each way out raises. The search goes by function pointer, which is enough because
// each native in s_bindings is bound to a single class and method. It may be the first user of the
// joined table, and then the table is built on the worker thread.
void bindings::refuseOnWorker(NativeFunction native)
{
    for (const NativeBinding& b : joinedBindings())
        if (b.native == native) TQ_RAISE("%s.%s may not run on the worker thread", b.className, b.method);
    // Reached when the function is in no row of the table, so there is no class or method to name.
    TQ_RAISE("A native may not run on the worker thread");
}

// Gives out the joined table itself, not a copy. count is written in every case, so it must point
// to an int. The entries come in registration order, with the group files' rows already in their
// places.
const NativeBinding* tqvm_wrapper_bindings(int* count)
{
    *count = (int)joinedBindings().size();
    return joinedBindings().data();
}

void tqvm_wrapper_init(bool verbose)
{
    // The offsets are looked up before the first native is registered, so they are in place when
    // natives that read math objects become callable. The index passed with each name must be that
    // name's place in s_math_names.
    cacheOffset("tqeng.math.TQVec3", 0, &s_mvo0);
    cacheOffset("tqeng.math.TQQuat", 1, &s_mvo1);
    cacheOffset("tqeng.math.TQVec2", 2, &s_mvo2);
    cacheOffset("tqeng.math.TQVec4", 3, &s_mvo3);
    for (const NativeBinding& b : joinedBindings()) {
        if (verbose) printf("loading-native: '%s' '%s'\n", b.className, b.method);
        // Each row is guarded on its own, and the returned code is not looked at, so a failure
        // costs just that binding. If the class file of tqeng.TQCollider is not there, its seven
        // rows fail one by one and the loop still goes on to the classes after it.
        unlessMissing([&] { return VM::setNativeFunction(b.className, b.method, b.native); });
    }
}

} // namespace tqvm
