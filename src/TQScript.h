#pragma once

// The script component (handle type 13): binds one script object to an
// entity and runs its lifecycle.
//
//   setScript  -> "onInit" at the next runToInit
//              -> "onAwake", then "onUpdate" at the next script update
//                 (never in the editor)
//              -> "onUpdate" every update; events from the update after the
//                 first "onUpdate" on
//   deletion, or another class -> "onDestroy" (only once it has run)
//
// A lifecycle method that fails switches the component off; an event or
// isWithin call that fails only counts as not handled. Every failure goes to
// the editor's error queue with the VM's error text; none stops the engine.
//
// The engine's side of the VM lives here too (TQScript_vm.cpp): the VM's
// start and restart with the host hooks, the collection job queued after the
// script updates, and the worker script that runs on a job thread from the
// render's job wait until the next update stops it.

#include "TQHandle.h"
#include "math/matrix.h"
#include "tqvm/TQVM.h"

#include <cstdint>

struct TQColliderResult;

// One component record. The table keeps records dense from 0 in creation
// order; a record's handle value is its index.
struct TQScriptImp {
    TQHandleDependencyPair pair; // own handle (type 13) and the owning entity
    uint32_t updateCount;        // updates run since the object was set; 0: "onAwake" still due
    bool active;                 // the component holds a live script object
    uint32_t vmGeneration;       // the VM generation the record (and its root) belong to
    tqvm::Root root;             // keeps the script object alive
    uint32_t className;          // string-map id of the class name given to setScript
    // Queued for "onInit" and not yet given it. A component whose object is
    // set again before its "onInit" keeps its one place in the queue, and
    // gets no "onAwake" or "onUpdate" until "onInit" has run.
    bool initPending;
};

struct TQScriptSortOrder {
    int order; // the owning entity's record index
    int index; // the component's record index
    static void sort(TQScriptSortOrder* entries, int count);
};

// Casts a ray through the colliders the mask selects into `result`. The
// engine's own is the collider component's cast; tests put theirs in place.
typedef void (*TQScriptRayCaster)(int mask, const vec3& origin, const vec3& ray, TQColliderResult* result);

class TQScript {
public:
    static constexpr int MAX_COMPONENTS = 1024;

    static TQScriptImp s_entries[MAX_COMPONENTS];
    static int32_t s_count;

    // A view on the record of a live component handle; a stale handle or a
    // live handle of another type raises.
    explicit TQScript(TQHandle handle);

    // ---- lifecycle of the script world (TQScript_vm.cpp)
    static void init();
    static void reinit();
    // Queues the collection job; the argument is not used.
    static void update2(bool);
    static void addWorkerScript(tqvm::Box worker);
    static bool getWorkerTerminate();
    // Whether the calling thread is running the worker script.
    static bool onWorkerThread();
    // Whether a worker script is assigned.
    static bool hasWorkerScript();
    static void startWorkerThread();
    static void stopWorkerThread();
    // Asks the worker script to return after its current slice, without
    // waiting (for the process exit, which joins the workers itself).
    static void requestWorkerStop();
    // The VM generation, advanced by reinit.
    static uint32_t getVMGeneration();

    // ---- the component
    static TQHandle create(TQHandle entity);
    static void update();
    static int getInitPosition();
    static void runToInit(int position);

    void setScript(const char* className);
    tqvm::Box getObjectHandle() const;
    const char* getObjectType() const;
    TQHandle getDependency() const;
    bool hasActiveObjectThatExtends(const char* className) const;
    bool isObjectInstanceOf(const char* className) const;
    bool call_onEvent(int type, double x, double y, int state, const TQColliderResult* result);
    static void callAll_onEvent(int type, double x, double y, int state);
    bool call_isWithin(TQHandle graphic, double x, double y);

    // ---- services of the script bindings
    static tqvm::Box instantiateObject(const char* className);
    static void invokeStatic0(const char* className, const char* functionName);
    static void preload(const char* path);
    // 1 when the cast ran and every hit reached the script object, else 0.
    // Both refuse a null result object (and one whose ray vectors are null).
    static int script_rayCast(int mask, tqvm::Box result);
    static int script_screenRayCast(int mask, int x, int y, tqvm::Box result);
    // Replaces the ray caster; null restores the engine's own. Returns the
    // previous one.
    static TQScriptRayCaster setRayCaster(TQScriptRayCaster caster);

    // Walks the table: null when every record's handle resolves to it and
    // every active record holds an object, else the broken rule. For tests.
    static const char* check();

    TQScriptImp& imp() const { return s_entries[m_index]; }

private:
    // Empties the component table, the "onInit" queue and the ray caster.
    static void resetTables();
    static void clearInitQueue();

    int m_index;
};

// Sends "<file>:<line> <VM error text>\n<what>" to the editor's error queue
// (and the log): how every failed script call is reported.
void TQScript_reportFailure(const char* file, int line, const char* what);

// The host hooks the VM is started with: class files read through
// TQResourceFile from "scripts/", memory from the counted allocator, script
// references counted on texture and mesh handles.
tqvm::Config TQScript_hostHooks();

// The class name a "/scripts/..." asset path names (dots for folders, the
// extension cut), written into `out`; any other path is copied unchanged.
// False when the name does not fit.
bool TQScript_classNameForPath(const char* path, char* out, int size);
// The asset path of a class: "scripts/<name>.tqclass", dots turned into
// folders before the first "<", "<" and ">" turned into "{" and "}" after it.
// False when the name would put "/" or ".." into the path after its first
// "<" (it would leave its folder) or the path does not fit.
bool TQScript_classFilePath(const char* className, char* out, int size);
