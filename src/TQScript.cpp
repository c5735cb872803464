// The script component: its table, the per-frame update, the lifecycle and
// event calls into script objects, and the services the script bindings use.

#include "TQScript.h"

#include "TQCamera.h"
#include "TQCollider.h"
#include "TQColliderResult.h"
#include "TQComponentTable.h"
#include "TQEngineState.h"
#include "TQEngineJNI.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// Tables
//
// s_entries: 1,024 records, dense from 0 (s_count in use); a record's handle
// value is its index. s_to_init: the components whose "onInit" is due, in
// the order their objects were set; each component is in it at most once
// (its record's initPending says so). s_sort_order: the active records of
// this frame by their entities' record indexes, rebuilt by every update.

TQScriptImp TQScript::s_entries[TQScript::MAX_COMPONENTS];
int32_t TQScript::s_count = 0;

namespace {

TQHandle s_to_init[TQScript::MAX_COMPONENTS];
int s_to_init_count = 0;
TQScriptSortOrder s_sort_order[TQScript::MAX_COMPONENTS];

// The engine's own caster: the collider component's cast.
void castColliders(int mask, const vec3& origin, const vec3& ray, TQColliderResult* result)
{
    TQCollider::rayCast(mask, origin, ray, result, nullptr, nullptr);
}
TQScriptRayCaster s_ray_caster = castColliders;

#define TQSCRIPT_REPORT(what) TQScript_reportFailure(__FILE__, __LINE__, (what))

// Keeps an object the engine holds only in a local alive while further VM
// calls may collect.
struct ScopedRoot {
    tqvm::Root root;
    explicit ScopedRoot(const tqvm::Box& value) : root(tqvm::VM::allocRoot()) { tqvm::VM::setRoot(root, value); }
    ~ScopedRoot() { tqvm::VM::freeRoot(root); }
    ScopedRoot(const ScopedRoot&) = delete;
    ScopedRoot& operator=(const ScopedRoot&) = delete;
};

tqvm::Box f64Box(double value)
{
    tqvm::Box box;
    box.f64 = value;
    return box;
}

// Switches a component off after a failed lifecycle call; its object becomes
// collectable.
void switchOff(TQScriptImp& r)
{
    r.active = false;
    r.updateCount = 0;
    tqvm::VM::clearRoot(r.root);
}

// Calls a method without arguments on the component's object.
int callLifecycle(const TQScriptImp& r, const char* method)
{
    tqvm::Box object = tqvm::VM::getRoot(r.root);
    tqvm::Box ignored;
    return tqvm::VM::callNamed(method, &object, 1, ignored);
}

// Appends each hit to a script tqeng.TQColliderResult object through its
// "add"; false after the first failure.
bool addHits(const tqvm::Box& object, const TQColliderResult& hits)
{
    for (int i = 0; i < hits.m_count; i++) {
        const vec3& n = hits.m_normals[i];
        tqvm::Box args[6] = {object, tqvm::VM::i32Box(hits.m_handles[i].raw_handle()), f64Box(hits.m_positions[i]),
                             f64Box(n.x), f64Box(n.y), f64Box(n.z)};
        tqvm::Box ignored;
        if (tqvm::VM::callNamed("add", args, 6, ignored)) return false;
    }
    return true;
}

// The two ray vectors of a script result object, each a tqeng.math.TQVec3
// whose doubles x, y, z lie consecutively from its member "x". A null result
// object, or one without its vectors, is refused: a cast could not say where
// its ray came from.
struct ScriptRay {
    tqvm::Box origin;
    tqvm::Box ray;
    int offset;
};

ScriptRay scriptRayOf(const tqvm::Box& result)
{
    if (tqvm::VM::isNull(result)) TQ_RAISE("TQScript ray cast: null result object");
    ScriptRay r;
    r.offset = 0;
    if (tqvm::VM::getField("tqeng.TQColliderResult", "m_origin", result, &r.origin) ||
        tqvm::VM::getField("tqeng.TQColliderResult", "m_ray", result, &r.ray) || tqvm::VM::isNull(r.origin) ||
        tqvm::VM::isNull(r.ray))
        TQ_RAISE("TQScript ray cast: result object without m_origin and m_ray");
    if (tqvm::VM::getMemberVariableOffset("tqeng.math.TQVec3", "x", &r.offset))
        TQ_RAISE("%s\nTQScript ray cast: tqeng.math.TQVec3 has no x", tqvm::VM::getErrorMessage());
    return r;
}

} // namespace

// ---------------------------------------------------------------------------
// The view

// Script failures never stop the engine.
void TQScript_reportFailure(const char* file, int line, const char* what)
{
    char text[2048];
    snprintf(text, sizeof(text), "%s:%d %s\n%s", file, line, tqvm::VM::getErrorMessage(), what);
    puts(text);
    TQEngineJNI_addError(text);
}

TQScript::TQScript(TQHandle handle) : m_index(handle.resolveAs(TQHandle::TYPE_SCRIPT, "Expecting a script handle")) {}

void TQScriptSortOrder::sort(TQScriptSortOrder* entries, int count)
{
    // Stable: several components of one entity keep their creation order.
    std::stable_sort(entries, entries + count,
                     [](const TQScriptSortOrder& a, const TQScriptSortOrder& b) { return a.order - b.order < 0; });
}

// ---------------------------------------------------------------------------
// Creation and the per-frame update

TQHandle TQScript::create(TQHandle entity)
{
    if (s_count >= MAX_COMPONENTS) TQ_RAISE("Exceeded script component count");
    int index = s_count;
    TQScriptImp& r = s_entries[index];
    r = TQScriptImp();
    r.pair.init(TQHandle::TYPE_SCRIPT, index);
    r.root = tqvm::Root{0};
    // Counted before anything that can raise, so a raise leaves no live
    // handle outside the table.
    s_count++;
    r.pair.setDependency(entity);
    r.root = tqvm::VM::allocRoot();
    r.vmGeneration = getVMGeneration();
    return r.pair.self;
}

int TQScript::getInitPosition()
{
    return s_to_init_count;
}

void TQScript::runToInit(int position)
{
    if (position < 0) position = 0;
    if (position >= s_to_init_count) return;
    // Taken out first: "onInit" calls that set further scripts append anew,
    // and those wait for the next runToInit.
    TQHandle due[MAX_COMPONENTS];
    int count = s_to_init_count - position;
    memcpy(due, s_to_init + position, (size_t)count * sizeof(TQHandle));
    s_to_init_count = position;

    for (int i = 0; i < count; i++) {
        // A component released since it was queued has nothing to initialise.
        if (!due[i].isValid() || due[i] == TQHandle::null) continue;
        TQScriptImp& r = TQScript(due[i]).imp();
        if (!r.initPending) continue;
        r.initPending = false;
        // Set to "none", or failed to create, after it was queued.
        if (!r.active) continue;
        if (callLifecycle(r, "onInit")) {
            switchOff(r);
            TQSCRIPT_REPORT("TQScript::runToInit onInit failed.");
        }
    }
}

void TQScript::update()
{
    runToInit(0);

    const uint32_t generation = getVMGeneration();
    int sorted = 0;
    TQComponentTable_update(
        s_entries, s_count, &TQScriptImp::pair,
        [generation](TQScriptImp& r) {
            // A record of an older VM generation lost its object and root
            // with that VM: it is dropped without a call.
            if (r.vmGeneration != generation) return;
            if (r.active && r.updateCount != 0 && callLifecycle(r, "onDestroy"))
                TQSCRIPT_REPORT("TQScript::update onDestroy failed.");
            r.active = false;
            r.updateCount = 0;
            tqvm::VM::freeRoot(r.root);
        },
        [&sorted](TQScriptImp& r, int index) {
            if (!r.active) return;
            s_sort_order[sorted++] = TQScriptSortOrder{r.pair.dependency.getValue(), index};
        });
    TQScriptSortOrder::sort(s_sort_order, sorted);

    // The editor shows scenes without running them.
    if (TQEngine_getFlag(TQENGINE_IS_EDITOR)) return;

    for (int i = 0; i < sorted; i++) {
        TQScriptImp& r = s_entries[s_sort_order[i].index];
        // Set again by a script earlier in this pass: it runs from its "onInit"
        // on, at the next update.
        if (r.initPending || !r.active) continue;
        if (r.updateCount == 0 && callLifecycle(r, "onAwake")) {
            switchOff(r);
            TQSCRIPT_REPORT("TQScript::update onAwake failed.");
        }
        if (r.active) {
            int rootId = (int)r.root.index;
            int object = (int)tqvm::VM::getRoot(r.root).handle;
            if (callLifecycle(r, "onUpdate")) {
                switchOff(r);
                char what[256];
                snprintf(what, sizeof(what), "TQScript::update onUpdate failed. root-id: %d handle: %d", rootId,
                         object);
                TQSCRIPT_REPORT(what);
            }
            r.updateCount++;
        }
    }
}

// ---------------------------------------------------------------------------
// The object

void TQScript::setScript(const char* className)
{
    TQScriptImp& r = imp();
    if (r.active && r.updateCount != 0 && callLifecycle(r, "onDestroy"))
        TQ_RAISE("%s\nTQScript::setScript onDestroy failed.", tqvm::VM::getErrorMessage());
    if (!className) TQ_RAISE("Null script");
    if (className[0] == 0 || strcmp(className, "none") == 0) {
        switchOff(r);
        return;
    }

    tqvm::Box args[2] = {tqvm::VM::i32Box(r.pair.dependency.raw_handle()), tqvm::VM::i32Box(r.pair.self.raw_handle())};
    tqvm::Box object;
    if (tqvm::VM::newObject(className, args, 2, object))
        TQ_RAISE("%s\nTQScript::setScript newObject failed.", tqvm::VM::getErrorMessage());
    if (tqvm::VM::isNull(object)) {
        // Nothing to run: the component must not look as if it held one.
        puts("Failed to create TQScript");
        switchOff(r);
        return;
    }
    // A component is queued once however often it is set before its
    // "onInit", so the queue cannot outgrow the table; checked all the same
    // before the record changes.
    if (!r.initPending && s_to_init_count >= MAX_COMPONENTS) TQ_RAISE("Exceeded script init queue");
    r.active = true;
    r.updateCount = 0;
    r.className = (uint32_t)TQStringMap::fetchId(className);
    tqvm::VM::setRoot(r.root, object);
    if (!r.initPending) {
        r.initPending = true;
        s_to_init[s_to_init_count++] = r.pair.self;
    }
}

tqvm::Box TQScript::getObjectHandle() const
{
    return tqvm::VM::getRoot(imp().root);
}

const char* TQScript::getObjectType() const
{
    return TQStringMap::keyToString((int)imp().className);
}

TQHandle TQScript::getDependency() const
{
    return imp().pair.dependency;
}

bool TQScript::hasActiveObjectThatExtends(const char* className) const
{
    return imp().active && isObjectInstanceOf(className);
}

bool TQScript::isObjectInstanceOf(const char* className) const
{
    bool result = false;
    tqvm::Box object = getObjectHandle();
    if (tqvm::VM::isNull(object)) return false;
    tqvm::VM::objectInstanceOf(className, object, &result);
    return result;
}

// ---------------------------------------------------------------------------
// Events and the 2D hit test

bool TQScript::call_onEvent(int type, double x, double y, int state, const TQColliderResult* result)
{
    // Not running yet: the event passes on to the parents.
    if (!imp().active || imp().updateCount == 0) return false;

    tqvm::Box hits = tqvm::VM::nullBox();
    if (result) {
        tqvm::Box ray[6] = {f64Box(result->m_origin.x), f64Box(result->m_origin.y), f64Box(result->m_origin.z),
                            f64Box(result->m_ray.x),    f64Box(result->m_ray.y),    f64Box(result->m_ray.z)};
        if (tqvm::VM::call("tqeng.TQColliderResult", "alloc", ray, 6, hits)) {
            TQSCRIPT_REPORT("TQScript::call_onEvent tqeng.TQColliderResult alloc failed.");
            return false;
        }
    }
    ScopedRoot keep(hits);
    if (result && !addHits(hits, *result)) {
        TQSCRIPT_REPORT("TQScript::call_onEvent tqeng.TQColliderResult add failed.");
        return false;
    }
    tqvm::Box args[6] = {getObjectHandle(), tqvm::VM::i32Box(type), f64Box(x), f64Box(y), tqvm::VM::i32Box(state),
                         hits};
    tqvm::Box ignored;
    if (tqvm::VM::callNamed("_onEvent", args, 6, ignored)) {
        TQSCRIPT_REPORT("TQScript::call_onEvent onEvent failed.");
        return false;
    }
    return true;
}

void TQScript::callAll_onEvent(int type, double x, double y, int state)
{
    // Re-read the count: an event may create components.
    for (int i = 0; i < s_count; i++) TQScript(s_entries[i].pair.self).call_onEvent(type, x, y, state, nullptr);
}

bool TQScript::call_isWithin(TQHandle graphic, double x, double y)
{
    if (!imp().active || imp().updateCount == 0) return false;
    tqvm::Box args[4] = {getObjectHandle(), tqvm::VM::i32Box(graphic.raw_handle()), f64Box(x), f64Box(y)};
    tqvm::Box within = tqvm::VM::i32Box(0);
    if (tqvm::VM::callNamed("isWithin", args, 4, within)) {
        TQSCRIPT_REPORT("TQScript::call_isWithin isWithin failed.");
        return false;
    }
    return within.i32 != 0;
}

// ---------------------------------------------------------------------------
// Services of the script bindings

tqvm::Box TQScript::instantiateObject(const char* className)
{
    tqvm::Box object;
    if (tqvm::VM::newObject(className, nullptr, 0, object))
        TQ_RAISE("%s\nTQEngine.instantiateObject failed.", tqvm::VM::getErrorMessage());
    return object;
}

void TQScript::invokeStatic0(const char* className, const char* functionName)
{
    if (tqvm::VM::call(className, functionName, nullptr, 0))
        TQ_RAISE("%s\nTQEngine. invokeStatic0 failed.", tqvm::VM::getErrorMessage());
}

bool TQScript_classNameForPath(const char* path, char* out, int size)
{
    static const char kPrefix[] = "/scripts/";
    const size_t prefix = sizeof(kPrefix) - 1;
    if (!path || size < 1) return false;
    if (strncmp(path, kPrefix, prefix) != 0) {
        if (strlen(path) >= (size_t)size) return false;
        strcpy(out, path);
        return true;
    }
    // "/scripts/game/Player.tqclass" names game.Player: folders become dots
    // and the first dot of the rest starts the extension.
    int n = 0;
    for (const char* p = path + prefix; *p && *p != '.'; p++) {
        if (n + 1 >= size) return false;
        out[n++] = *p == '/' ? '.' : *p;
    }
    out[n] = 0;
    return true;
}

void TQScript::preload(const char* path)
{
    char className[1024];
    if (!TQScript_classNameForPath(path, className, (int)sizeof(className))) return;
    tqvm::VM::loadModule(className);
}

TQScriptRayCaster TQScript::setRayCaster(TQScriptRayCaster caster)
{
    TQScriptRayCaster old = s_ray_caster;
    s_ray_caster = caster ? caster : castColliders;
    return old == castColliders ? nullptr : old;
}

int TQScript::script_rayCast(int mask, tqvm::Box result)
{
    ScriptRay r = scriptRayOf(result);
    double origin[3] = {0, 0, 0}, ray[3] = {0, 0, 0};
    tqvm::VM::getMemberData(r.origin, r.offset, (int)sizeof(origin), origin);
    tqvm::VM::getMemberData(r.ray, r.offset, (int)sizeof(ray), ray);
    TQColliderResult hits;
    s_ray_caster(mask, vec3(origin), vec3(ray), &hits);
    // Appended: the script object's count is not reset first.
    if (!addHits(result, hits)) {
        TQSCRIPT_REPORT("TQScript::script_rayCast tqeng.TQColliderResult add failed.");
        return 0;
    }
    return 1;
}

int TQScript::script_screenRayCast(int mask, int x, int y, tqvm::Box result)
{
    ScriptRay r = scriptRayOf(result);
    tqvm::VM::setField("tqeng.TQColliderResult", "m_count", result, tqvm::VM::i32Box(0));
    vec3 origin, direction;
    if (!TQCamera::screenToRay(x, y, &origin, &direction)) return 0;
    double o[3], d[3];
    origin.copyToDoubleArray(o);
    direction.copyToDoubleArray(d);
    tqvm::VM::setMemberData(r.origin, r.offset, (int)sizeof(o), o);
    tqvm::VM::setMemberData(r.ray, r.offset, (int)sizeof(d), d);
    return script_rayCast(mask, result);
}

// ---------------------------------------------------------------------------
// Invariants

const char* TQScript::check()
{
    if (const char* broken = TQComponentTable_check(s_entries, s_count, &TQScriptImp::pair)) return broken;
    for (int i = 0; i < s_count; i++) {
        const TQScriptImp& r = s_entries[i];
        if (r.vmGeneration != getVMGeneration()) continue;
        if (r.active && tqvm::VM::isNull(tqvm::VM::getRoot(r.root))) return "active record without an object";
    }
    for (int i = 0; i < s_to_init_count; i++) {
        if (!s_to_init[i].isValid()) continue;
        if (!TQScript(s_to_init[i]).imp().initPending) return "queued for onInit but not pending";
    }
    return nullptr;
}

void TQScript::resetTables()
{
    TQScript::s_count = 0;
    s_to_init_count = 0;
    s_ray_caster = castColliders;
}

void TQScript::clearInitQueue()
{
    s_to_init_count = 0;
}
