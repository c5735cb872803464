// The engine's side of the script VM: its start and restart with the host
// hooks, the engine's own native "trace", the collection job, and the worker
// script.
//
// Threads. The VM has no lock; the frame schedule keeps it on one thread at a
// time: the main thread (events and script updates), then the collection job
// queued after the script updates, then the worker script from the render's
// job wait until the next update stops it. What the jobs share with the main
// thread is made safe where it lives: script reference counts of handles are
// atomic (TQHandle), the allocation counter is atomic (TQMemory), the message
// and error queues take their lock (TQMessageQueue). Of the state below, the
// stop request and the "worker assigned" flag cross threads and are atomic;
// everything else is written by the main thread while no job runs.

#include "TQScript.h"

#include "TQEngineJNI.h"
#include "TQJobQueue.h"
#include "TQMemory.h"
#include "TQMessageQueue.h"
#include "TQResourceFile.h"
#include "TQScriptBindings.h"
#include "tqvm/TQNativeError.h"

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>

namespace {

// Advanced by every reinit: records of an older generation lost their object
// and root with the VM that made them.
uint32_t s_root_vm = 0;
bool s_vm_started = false;

// The worker script.
tqvm::Root s_job_root = {0};
bool s_job_root_initialized = false;
std::atomic<bool> s_job_root_exists{false};
std::atomic<bool> s_worker_should_stop{true};
// Set on the job thread for as long as it runs the worker script, so that
// natives can tell the worker from the main thread.
thread_local bool t_on_worker = false;

// ---------------------------------------------------------------------------
// Host hooks

// A class file being read: the reader and what is left of it, so a file that
// ends early gives the loader a short count to refuse instead of an error
// thrown through it.
struct ClassStream {
    TQResourceFile file;
    int64_t remaining;
    explicit ClassStream(const char* path) : file(path, TQResourceFile::MEASURE), remaining(file.getLength()) {}
};

void* conf_open(tqvm::VMInstance*, const char* className)
{
    char path[1024];
    if (!TQScript_classFilePath(className, path, (int)sizeof(path))) TQ_RAISE("Refused script class name: '%s'", className);
    // A missing file raises the reader's "File not found", which leaves the
    // VM call that loads the class.
    return new ClassStream(path);
}

uint64_t conf_read(tqvm::VMInstance*, void* stream, void* destination, uint64_t count)
{
    ClassStream* s = (ClassStream*)stream;
    int64_t n = count < (uint64_t)s->remaining ? (int64_t)count : s->remaining;
    if (n > INT_MAX) n = INT_MAX;
    if (n <= 0) return 0;
    s->file.read(destination, (int)n);
    s->remaining -= n;
    return (uint64_t)n;
}

void conf_close(tqvm::VMInstance*, void* stream)
{
    delete (ClassStream*)stream;
}

void* conf_malloc(tqvm::VMInstance*, uint64_t size)
{
    return TQ_MALLOC(size);
}

void conf_free(tqvm::VMInstance*, void* block)
{
    TQ_FREE(block);
}

bool countsScriptReferences(TQHandle h)
{
    int type = h.getType();
    return type == TQHandle::TYPE_TEXTURE || type == TQHandle::TYPE_MESH;
}

// One reference change; a stale handle or a count at its limit is only
// logged: the hook has no way to fail the store that caused it.
void changeReference(TQHandle h, bool take)
{
    if (!countsScriptReferences(h)) return;
    if (!h.isValid()) {
        printf("%s: %x\n", take ? "retaining" : "releasing", (unsigned)h.raw_handle());
        puts("\tinvalid");
        return;
    }
    try {
        if (take) h.ref();
        else h.unref();
    } catch (const tqvm::NativeError& e) {
        puts(e.message);
    }
}

int conf_swap_ref_32(tqvm::VMInstance*, int oldValue, int newValue, bool)
{
    // The new value first, so storing the value a field already holds
    // never lets its count touch 0 on the way.
    changeReference(TQHandle(newValue), true);
    changeReference(TQHandle(oldValue), false);
    return 0;
}

// ---------------------------------------------------------------------------
// The engine's "trace" of tqlang.Object

int trace(const tqvm::Box* args, tqvm::Box&)
{
    char text[2048];
    if (tqvm::VM::UTF8BytesFromString(args[0], text, (int)sizeof(text))) return 1;
    puts(text);
    TQMessageQueue_addMessage(text);
    return 0;
}

// Starts (or restarts) the VM with its built-in classes and binds every
// native. An asset folder without the script classes leaves a VM that loads
// nothing: reported, and the engine runs on without scripts.
void startVM(int (*start)())
{
    try {
        int rc = start();
        if (rc) {
            // The VM's messages do not all end their line; the next log line
            // must not run on from it.
            const char* message = tqvm::VM::getErrorMessage();
            size_t n = strlen(message);
            printf("TQScript: VM start failed %d\n%s%s", rc, message, n && message[n - 1] != '\n' ? "\n" : "");
        }
        tqvm::tqvm_wrapper_init(false);
        tqvm::VM::setNativeFunction("tqlang.Object", "trace", trace);
    } catch (const tqvm::NativeError& e) {
        printf("TQScript: VM start failed: %s\n", e.message);
    } catch (const char* text) {
        printf("TQScript: VM start failed: %s\n", text);
    }
}


// ---------------------------------------------------------------------------
// Jobs

int TQEngine_gc_jobCallback(TQJobQueue_Job*, void*)
{
    tqvm::VM::forceGC(false);
    return 0;
}

int TQEngine_worker_jobCallback(TQJobQueue_Job*, void*)
{
    if (!s_job_root_initialized || !s_job_root_exists) return 0;
    struct OnWorker {
        OnWorker() { t_on_worker = true; }
        ~OnWorker() { t_on_worker = false; }
    } onWorker;
    // The worker script does a bounded slice per call and says whether it
    // has more to do; a stop request is seen between slices.
    while (!s_worker_should_stop && s_job_root_exists) {
        tqvm::Box worker = tqvm::VM::getRoot(s_job_root);
        tqvm::Box more;
        more.u64 = 0;
        if (tqvm::VM::call("tqeng.TQEngine", "invokeWorker", &worker, 1, more)) {
            TQScript_reportFailure(__FILE__, __LINE__, "TQEngine_worker_jobCallback job failed.");
            more.u64 = 0;
        }
        if (more.i32 == 0) {
            tqvm::VM::clearRoot(s_job_root);
            s_job_root_exists = false;
            return 0;
        }
    }
    return 0;
}

} // namespace

tqvm::Config TQScript_hostHooks()
{
    return tqvm::Config{conf_open, conf_read, conf_close, conf_malloc, conf_free, conf_swap_ref_32};
}

// ---------------------------------------------------------------------------
// Class file paths

bool TQScript_classFilePath(const char* className, char* out, int size)
{
    if (!className || size < 1) return false;
    const char* generic = strchr(className, '<');
    // Dots stay inside the generic arguments, so they alone could climb out
    // of the scripts folder.
    if (generic && (strchr(generic, '/') || strstr(generic, ".."))) return false;
    static const char kPrefix[] = "scripts/";
    static const char kSuffix[] = ".tqclass";
    int n = (int)sizeof(kPrefix) - 1;
    if (n >= size) return false;
    memcpy(out, kPrefix, (size_t)n);
    for (const char* p = className; *p; p++) {
        char c = *p;
        if (p < generic || !generic) c = c == '.' ? '/' : c;
        else if (c == '<') c = '{';
        else if (c == '>') c = '}';
        if (n + 1 >= size) return false;
        out[n++] = c;
    }
    if (n + (int)sizeof(kSuffix) > size) return false;
    memcpy(out + n, kSuffix, sizeof(kSuffix));
    return true;
}

// ---------------------------------------------------------------------------
// Lifecycle

uint32_t TQScript::getVMGeneration()
{
    return s_root_vm;
}

void TQScript::init()
{
    resetTables();
    s_root_vm = 0;
    s_job_root = tqvm::Root{0};
    s_job_root_initialized = false;
    s_job_root_exists = false;
    s_worker_should_stop = true;

    startVM([] {
        tqvm::Config config = TQScript_hostHooks();
        return tqvm::VM::init(&config, tqvm::LOAD_BUILTINS);
    });
    s_vm_started = true;
}

void TQScript::reinit()
{
    if (!s_vm_started) return; // no VM, so no script world to restart
    // The records go over the next two updates without "onDestroy": their
    // generation no longer matches. Only roots of this VM are freed; a record
    // left from an earlier restart has none any more.
    for (int i = 0; i < s_count; i++) {
        TQScriptImp& r = s_entries[i];
        r.active = false;
        r.updateCount = 0;
        if (r.vmGeneration == s_root_vm) tqvm::VM::freeRoot(r.root);
        r.pair.self.setStateSafe(TQHandle::DE1);
    }
    if (s_job_root_initialized) {
        tqvm::VM::freeRoot(s_job_root);
        s_job_root_initialized = false;
        s_job_root_exists = false;
    }
    clearInitQueue();
    s_root_vm++;

    startVM([] { return tqvm::VM::reinit(tqvm::LOAD_BUILTINS); });
}

void TQScript::update2(bool)
{
    if (!s_vm_started) return;
    int unused = 0;
    TQJobQueue::add(TQEngine_gc_jobCallback, &unused, (int)sizeof(unused), 3);
}

// ---------------------------------------------------------------------------
// The worker script

void TQScript::addWorkerScript(tqvm::Box worker)
{
    if (s_job_root_exists) TQ_RAISE("Work script is already assigned");
    if (!s_job_root_initialized) {
        s_job_root = tqvm::VM::allocRoot();
        s_job_root_initialized = true;
    }
    tqvm::VM::setRoot(s_job_root, worker);
    s_job_root_exists = true;
}

bool TQScript::getWorkerTerminate()
{
    return s_worker_should_stop;
}

bool TQScript::onWorkerThread()
{
    return t_on_worker;
}

bool TQScript::hasWorkerScript()
{
    return s_job_root_exists;
}

void TQScript::startWorkerThread()
{
    TQJobQueue::waitTillAllCompleted();
    // Without worker threads a job runs at once on this thread, and a worker
    // that always has more to do would never give the frame back.
    if (TQJobQueue::getThreadCount() == 0) return;
    s_worker_should_stop = false;
    int unused = 0;
    TQJobQueue::add(TQEngine_worker_jobCallback, &unused, (int)sizeof(unused), 3);
}

void TQScript::stopWorkerThread()
{
    requestWorkerStop();
    TQJobQueue::waitTillAllCompleted();
}

void TQScript::requestWorkerStop()
{
    s_worker_should_stop = true;
}
