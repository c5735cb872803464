// Scenes: the store of scene data, the interpreter that replays it under a
// parent, GUID linking within one instantiation, and the preload queue with
// its per-frame pump.

#include "TQScene.h"

#include "TQ3DTexture.h"
#include "TQByteReader.h"
#include "TQEngine.h"
#include "TQEngineJNI.h"
#include "TQEngineState.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQReloadInPlace.h"
#include "TQResourceFile.h"
#include "TQScript.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "audio/TQAudio.h"
#include "collections/TQCircularQueue.h"
#include "collections/TQContainerAlloc.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

// Reads scene files into a fixed table of records and replays their op codes to build objects
// under a parent. A load gets its record through the string map's cached handle, or reads the file
// the first time. It then walks the bytes with a handle stack and a GUID table of its own, and
// runs the queued "onInit" calls once the walk is over. The preload scan walks the same bytes
// without creating objects and fills a queue that the per-frame pump drains within a time budget.
// The table, queue, load chain and callback root are shared by all calls, and init must run first
// because it gives the queue its storage.
TQSceneImp TQScene::s_entries[TQScene::MAX_SCENES];
// The next free index rather than a number of scenes: with one scene stored in record 1 it is 2.
int32_t TQScene::s_count = 1;

namespace {

// These values are the bytes found in scene data, so renumbering them would misread existing
// scenes. A byte without a name here, such as 2 or 5, ends either walk in its default case.
enum Op : uint8_t {
    OP_POP = 1,
    OP_PROPERTY = 3,
    OP_GUID_PROPERTY = 4,
    OP_CREATE = 6,
    OP_REMAPS = 7,
    OP_TYPED_PROPERTY = 8,
    OP_GUID_TYPED_PROPERTY = 9,
};

constexpr double kPumpBudgetSeconds = 0.015;

TQCircularQueue<TQScenePreloadEntry> s_preload_queue = {nullptr, 0, 0, 0, 0};

// The preload callback: the box lives in a root of the VM it was set in, so
// the collector keeps a member callback's object; a VM restart drops it.
tqvm::Root s_preload_root = {0};
// The VM generation the root was allocated in. A root is only meaningful in its own VM, so each
// use compares this first.
uint32_t s_preload_root_vm = 0;
bool s_preload_root_set = false;

// The paths being instantiated, innermost first: a scene met again in its
// own chain would recurse until the stack overflows.
struct LoadFrame {
    int pathId;
    // Frames are locals of the running load calls, so a link is valid only while the outer call is
    // still on the stack.
    const LoadFrame* outer;
};
const LoadFrame* s_load_chain = nullptr;

// The three strings of one instruction. Each instantiation has its own, so
// a scene created from inside another cannot overwrite the outer one's.
struct SceneStrings {
    char key[TQScene::STRING_CAPACITY];
    char value[TQScene::STRING_CAPACITY];
    char kind[TQScene::STRING_CAPACITY];
};

// The reader of one scene's data, named by its path.
TQByteReader readerOf(const TQSceneImp& r)
{
    return TQByteReader(r.data, (size_t)r.size, TQStringMap::keyToString(r.pathId));
}

// Copies a string out of the scene data, where it has no terminator, so that it can be passed on
// as a C string.
void readString(TQByteReader& in, char* out)
{
    int n = in.u16();
    // The terminator needs one byte of the buffer: a length of 8191 fits, 8192 raises.
    if (n > TQScene::STRING_CAPACITY - 1) TQ_RAISE("Exceeded Capacity. Found: %d only have %d", n, TQScene::STRING_CAPACITY);
    in.bytes(out, (size_t)n);
    out[n] = 0;
}

// Returns a view into the record's data, so it must not outlive that data, and it can only be
// compared by length and bytes.
TQJString readGuid(TQByteReader& in)
{
    TQJString s;
    s.length = in.u16();
    s.data = (const char*)in.view(s.length);
    return s;
}

void skipString(TQByteReader& in)
{
    in.skip(in.u16());
}

void readVersion(TQByteReader& in)
{
    int version = in.i32();
    if (version != 1 && version != 2) TQ_RAISE("Scene version mismatch");
}

// The scene of a path: read and stored the first time, then from the string
// map's cache.
TQHandle sceneOfPath(const char* path)
{
    TQStringMap::Entry* entry = TQStringMap::fetch(path, true);
    if (entry->handle != TQHandle::null) return entry->handle;
    // Checked before the file is opened, so a full table costs no read.
    if (TQScene::s_count >= TQScene::MAX_SCENES) TQ_RAISE("Exceeded TQScene count");
    int index;
    {
        TQResourceFile file(path, TQResourceFile::MEASURE);
        index = TQScene::loadAsset(file, entry->id);
    }
    TQHandle handle;
    try {
        handle = TQHandle::alloc(TQHandle::TYPE_SCENE, index);
    } catch (...) {
        // The failed record is the last one appended, so clearing it and stepping the count back
        // gives its slot to the next load.
        TQ_FREE(TQScene::s_entries[index].data);
        TQScene::s_entries[index] = TQSceneImp{};
        TQScene::s_count--;
        throw;
    }
    TQScene::s_entries[index].handle = handle;
    // Cached only once everything has succeeded; after a failure the entry stays null and the next
    // request reads the file again.
    entry->handle = handle;
    return handle;
}

// ---- preload loaders, by kind

void preloadScript(const char* path) { TQScript::preload(path); }
void preloadShader(const char* path) { TQShader::load(path); }
void preloadMesh(const char* path) { TQMesh::load(path); }
void preloadTexture(const char* path) { TQ3DTexture::load(path); }
void preloadAudioSample(const char* path) { TQAudioSample::load(path); }

struct PreloadKind {
    const char* name;
    void (*loader)(const char* path);
};
// Kinds are matched by exact, case-sensitive name. A kind without a row here is not queued, and
// addPreload returns 0 for it.
const PreloadKind kPreloadKinds[] = {
    {"SCRIPT", preloadScript},   {"SHADER", preloadShader},           {"MESH", preloadMesh},
    {"TEXTURE", preloadTexture}, {"AUDIOSAMPLE", preloadAudioSample},
};

bool endsWith(const char* text, size_t length, const char* suffix)
{
    // The length test comes first so that the compare never starts before the beginning of the
    // text.
    size_t n = strlen(suffix);
    return length >= n && memcmp(text + length - n, suffix, n) == 0;
}

void callPreloadCallback(const char* value)
{
    tqvm::Box callback = TQScene::getPreloadCallback();
    // A zero pair counts as no callback, and the scan goes on without a call.
    if (callback.fn.pair == 0) return;
    tqvm::Box args[2];
    args[0] = callback;
    if (tqvm::VM::stringFromUTF8Bytes(value, args[1], false) ||
        tqvm::VM::call("tqeng.TQScene", "invokePreloadCallback", args, 2))
        TQ_RAISE("FAILED PRELOAD");
}

} // namespace

// ---------------------------------------------------------------------------
// Texts and the linker

bool TQJString::equals(const char* text) const
{
    return strlen(text) == length && memcmp(data, text, length) == 0;
}

bool TQJString::equals(const TQJString& other) const
{
    return other.length == length && memcmp(data, other.data, length) == 0;
}

// The block is raw memory and no constructor runs, so both fields are set by hand. Each state must
// be ended with destroy.
TQSceneLinkerState* TQSceneLinkerState::create()
{
    TQSceneLinkerState* state = (TQSceneLinkerState*)TQ_CONTAINER_ALLOC(sizeof(TQSceneLinkerState));
    state->count = 0;
    state->remaps = nullptr;
    return state;
}

// Growing moves the whole table, so a pointer returned by an earlier call is dead after the next
// one.
TQSceneLinkerState::Remap* TQSceneLinkerState::addRemaps(int n)
{
    // Written as a subtraction from the limit so that count + n cannot overflow before it is
    // tested.
    if (n < 0 || n > INT32_MAX / (int)sizeof(Remap) - count) TQ_RAISE("TQSceneLinkerState too many remaps: %d", n);
    // The extra byte keeps the request above zero when a scene declares no GUIDs.
    Remap* grown = (Remap*)TQ_CONTAINER_ALLOC(sizeof(Remap) * (uint64_t)(count + n) + 1);
    if (count) memcpy(grown, remaps, sizeof(Remap) * (size_t)count);
    for (int i = 0; i < n; i++) grown[count + i] = Remap{TQHandle::null, TQJString{0, nullptr}};
    TQ_FREE(remaps);
    remaps = grown;
    count += n;
    // The count already includes the new entries: with 3 before and n = 2 it is 5, and 5 - 2 gives
    // index 3, the first new one.
    return remaps + count - n;
}

// A GUID that no remaps op has declared matches nothing and is dropped silently, so the
// declaration must come before the create. A second create with the same GUID replaces the first
// binding.
void TQSceneLinkerState::guidSpecified(TQHandle handle, TQJString guid)
{
    for (int i = 0; i < count; i++)
        if (remaps[i].guid.equals(guid)) remaps[i].handle = handle;
}

// Null means either an undeclared GUID or one whose object does not exist yet; the caller cannot
// tell them apart.
TQHandle TQSceneLinkerState::lookup(TQJString guid) const
{
    for (int i = 0; i < count; i++)
        if (remaps[i].guid.equals(guid)) return remaps[i].handle;
    return TQHandle::null;
}

int TQSceneLinkerState::map(const char* text) const
{
    if (!text) return 0;
    for (int i = 0; i < count; i++)
        if (remaps[i].guid.equals(text)) return remaps[i].handle.raw_handle();
    return 0;
}

void TQSceneLinkerState::destroy()
{
    TQ_FREE(remaps);
    TQ_FREE(this);
}

// ---------------------------------------------------------------------------
// The table

TQScene::TQScene(TQHandle handle) : m_index(handle.resolveAs(TQHandle::TYPE_SCENE, "Expecting a scene handle")) {}

void TQScene::init()
{
    // The data must be freed before the next line clears the records, which hold the only pointers
    // to it.
    for (int i = 1; i < s_count; i++) TQ_FREE(s_entries[i].data);
    for (TQSceneImp& r : s_entries) r = TQSceneImp{};
    s_count = 1;
    s_preload_root = tqvm::Root{0};
    s_preload_root_set = false;
    s_load_chain = nullptr;
    // Destroyed before it is set up again, so init can be called repeatedly; entries still waiting
    // are dropped.
    s_preload_queue.destroy();
    s_preload_queue.init(PRELOAD_QUEUE_CAPACITY);
    TQHandle::setReloadCallback(TQHandle::TYPE_SCENE, reloadCallback);
}

// Fills the next free record and returns its index. The handle stays null for the caller to set,
// and the table changes only after the read has succeeded.
int TQScene::loadAsset(TQResourceFile& file, int pathId)
{
    if (s_count >= MAX_SCENES) TQ_RAISE("Exceeded scene capacity");
    const char* path = TQStringMap::keyToString(pathId);
    int size = file.readI32();
    // Measured after the size word. In a file of 104 bytes read from its start, 4 are gone and 100
    // are left, so a claim of 101 raises.
    int64_t left = file.size() - file.position();
    // The size word is the file's own claim: bounded before it sizes a block.
    if (size < 0) TQ_RAISE("Scene '%s' has a negative size: %d", path, size);
    if (size > MAX_SCENE_BYTES) TQ_RAISE("Scene '%s' is too large: %d bytes", path, size);
    if (size > left) TQ_RAISE("Scene '%s' claims %d bytes but holds %lld", path, size, (long long)left);
    uint8_t* data = (uint8_t*)TQ_CONTAINER_ALLOC((uint64_t)size + 1);
    try {
        file.read(data, size);
    } catch (...) {
        TQ_FREE(data);
        throw;
    }
    TQSceneImp& r = s_entries[s_count];
    r.state = 0;
    r.handle = TQHandle::null;
    r.size = size;
    r.data = data;
    r.pathId = pathId;
    return s_count++;
}

void TQScene::reloadCallback(TQHandle handle, const char* path)
{
    TQHandle_reloadInPlace(
        handle,
        [&] {
            // Each successful reload uses up another record. At a count of 1023 the last one is
            // still free; at 1024 the reload is refused.
            if (s_count > MAX_SCENES - 1) throw "Exceeeded count";
            TQResourceFile file(path, TQResourceFile::MEASURE);
            return loadAsset(file, TQStringMap::fetchId(path));
        },
        [](int fresh) {
            // Undoes the append; the fresh record is the last one, so stepping the count back is
            // enough.
            TQ_FREE(s_entries[fresh].data);
            s_entries[fresh] = TQSceneImp{};
            s_count--;
        },
        [&](int old, int fresh, TQHandle temporary) {
            // The two records trade places behind the handles: holders of the scene's handle reach
            // the new data from here on, and the old record answers to the temporary one.
            s_entries[old].handle = temporary;
            s_entries[old].state = 1;
            s_entries[fresh].handle = handle;
        },
        // The old record keeps its data under its own handle.
        [](TQHandle) {});
}

// ---------------------------------------------------------------------------
// Instantiation

TQHandle TQScene::load(const char* path, TQHandle parent)
{
    if (!path) TQ_RAISE("TQScene::load no path");
    TQHandle handle = sceneOfPath(path);
    // The chain is compared by path id, which a reload keeps although it moves the scene to
    // another record.
    const int pathId = TQScene(handle).imp().pathId;
    for (const LoadFrame* f = s_load_chain; f; f = f->outer)
        if (f->pathId == pathId) TQ_RAISE("TQScene::load '%s' instantiates itself", path);

    // Taken before the replay so that a nested load runs only its own scripts. If the outer scene
    // has queued 2 when an inner load starts, the inner one runs from position 2 on and leaves
    // those 2 for the outer load.
    const int position = TQScript::getInitPosition();
    TQSceneLinkerState* state = TQSceneLinkerState::create();
    LoadFrame frame{pathId, s_load_chain};
    // The frame is a local, so both ways out below must unlink it, or the chain would point into a
    // dead stack frame.
    s_load_chain = &frame;
    TQHandle result;
    try {
        result = addToHeirarchy(TQScene(handle), parent, state);
    } catch (...) {
        s_load_chain = frame.outer;
        state->destroy();
        throw;
    }
    // Unlinked before "onInit" runs, so such a script may load this same scene again without this
    // call's frame refusing it.
    s_load_chain = frame.outer;
    state->destroy();
    TQScript::runToInit(position);
    return result;
}

namespace {

// What one instantiation created directly under its parent: deleting these
// takes everything else it created with them.
struct CreatedList {
    // The first 16 handles need no allocation; only a list that outgrows them moves to the heap.
    TQHandle inline_[16];
    TQHandle* items = inline_;
    int count = 0;
    int capacity = 16;

    ~CreatedList()
    {
        // The items may still be the inline array, which must not be passed to the allocator.
        if (items != inline_) TQ_FREE(items);
    }
    void add(TQHandle h)
    {
        if (count == capacity) {
            TQHandle* grown = (TQHandle*)TQ_CONTAINER_ALLOC(sizeof(TQHandle) * 2 * (uint64_t)capacity);
            memcpy(grown, items, sizeof(TQHandle) * (size_t)count);
            if (items != inline_) TQ_FREE(items);
            items = grown;
            capacity *= 2;
        }
        items[count++] = h;
    }
    void requestDeletion()
    {
        // Some of the objects may be gone already by the time of the failure, so each handle is
        // tested first.
        for (int i = 0; i < count; i++)
            if (items[i].isValid()) items[i].setStateSafe(TQHandle::DE1);
    }
};

} // namespace

// The top of the stack, stack[depth - 1], receives properties and is the parent of new objects.
// Before the first create that is the caller's parent itself.
TQHandle TQScene::addToHeirarchy(const TQScene& scene, TQHandle parent, TQSceneLinkerState* state)
{
    TQResourceLinker linker(state);
    TQHandle stack[STACK_DEPTH];
    stack[0] = parent;
    int depth = 1;
    TQHandle result;
    bool createdAny = false;

    // Three buffers of 8192 bytes make 24,576 per instantiation, held on the heap so that nested
    // scenes do not use up the call stack.
    SceneStrings* s = (SceneStrings*)TQ_CONTAINER_ALLOC(sizeof(SceneStrings));
    CreatedList created;
    TQByteReader in = readerOf(scene.imp());
    try {
        readVersion(in);
        while (in.remaining() > 0) {
            const int op = in.u8();
            switch (op) {
            case OP_POP:
                // The bottom entry is the caller's parent and is never popped.
                if (depth - 1 == 0) TQ_RAISE("TQScene::addToHeirarchy stack size is too small");
                depth--;
                break;
            case OP_PROPERTY:
            case OP_TYPED_PROPERTY:
                readString(in, s->key);
                readString(in, s->value);
                // The kind matters only to the preload scan; here it is read just to reach the
                // next instruction.
                if (op == OP_TYPED_PROPERTY) readString(in, s->kind);
                TQEngineJNI_setProperty(stack[depth - 1], s->key, s->value, nullptr);
                break;
            case OP_GUID_PROPERTY:
            case OP_GUID_TYPED_PROPERTY: {
                // The operands after the GUID are read even if the target is null, since skipping
                // them would leave the reader in the middle of an instruction.
                TQHandle target = state->lookup(readGuid(in));
                readString(in, s->key);
                readString(in, s->value);
                if (op == OP_GUID_TYPED_PROPERTY) readString(in, s->kind);
                if (target == TQHandle::null) {
                    puts("TQScene Couldn't find target of guid.");
                    break;
                }
                // The linker lets the setter turn GUIDs in the value into handles of this
                // instantiation, as far as they are bound by now.
                TQEngineJNI_setProperty(target, s->key, s->value, &linker);
                break;
            }
            case OP_CREATE: {
                // The parent takes one of the 64 places, so 63 creates can be nested and the next
                // one raises.
                if (depth == STACK_DEPTH) TQ_RAISE("TQScene::addToHeirarchy exceeded stack size");
                readString(in, s->key);
                TQJString guid = readGuid(in);
                TQHandle object = TQEngineJNI_create(s->key, stack[depth - 1]);
                // Depth 1 means directly under the caller's parent. It must be tested before the
                // push below raises the depth.
                if (depth == 1 && object != TQHandle::null) created.add(object);
                state->guidSpecified(object, guid);
                // A separate flag is needed because the first object may be null, and a later one
                // must not take its place as the result.
                if (!createdAny) result = object;
                createdAny = true;
                // A null object is pushed too, so that its pop still matches.
                stack[depth++] = object;
                break;
            }
            case OP_REMAPS: {
                int n = in.i32();
                // Each GUID takes at least its length word.
                if (n < 0 || !in.fits((uint64_t)n, 2)) in.fail("remaps count past the end of the data");
                TQSceneLinkerState::Remap* remaps = state->addRemaps(n);
                // Filled at once, before another remaps op can move the table.
                for (int i = 0; i < n; i++) remaps[i].guid = readGuid(in);
                break;
            }
            default:
                printf("TQScene::addToHeirarchy Unknown opcode: %d offset: %d\n", op, (int)in.position());
                // An unknown op code ends the replay without raising: what has been built so far
                // stays, and the first object is returned.
                TQ_FREE(s);
                return result;
            }
        }
    } catch (...) {
        TQ_FREE(s);
        created.requestDeletion();
        throw;
    }
    TQ_FREE(s);
    return result;
}

// ---------------------------------------------------------------------------
// Preloading

int TQScene::addPreload(const char* path, const char* kind)
{
    if (!kind || !kind[0]) return 0;
    void (*loader)(const char*) = nullptr;
    for (const PreloadKind& k : kPreloadKinds)
        if (strcmp(k.name, kind) == 0) loader = k.loader;
    if (!loader) return 0;
    const int pathId = TQStringMap::fetchId(path);
    // Only waiting entries are searched, so a path already pumped can be queued again. The kind is
    // not compared: a waiting path is refused under another kind as well.
    for (int i = s_preload_queue.size() - 1; i >= 0; i--)
        if (s_preload_queue.peek(i)->pathId == pathId) return 0;
    s_preload_queue.enqueue(TQScenePreloadEntry{loader, pathId});
    return 1;
}

// Must consume the operands of each op code exactly as addToHeirarchy does, or the bytes after it
// would be read as wrong instructions.
int TQScene::addToPreloadQueue(const TQScene& scene)
{
    TQByteReader in = readerOf(scene.imp());
    // Read here rather than through readVersion because the value decides below whether the
    // callback is called.
    int version = in.i32();
    if (version != 1 && version != 2) TQ_RAISE("Scene version mismatch");
    SceneStrings* s = (SceneStrings*)TQ_CONTAINER_ALLOC(sizeof(SceneStrings));
    int queued = 0;
    try {
        while (in.remaining() > 0) {
            const int op = in.u8();
            bool stop = false;
            switch (op) {
            case OP_POP:
                break;
            case OP_PROPERTY:
                skipString(in);
                skipString(in);
                break;
            case OP_GUID_PROPERTY:
                readGuid(in);
                skipString(in);
                skipString(in);
                break;
            case OP_CREATE:
                skipString(in);
                readGuid(in);
                break;
            case OP_REMAPS: {
                int n = in.i32();
                if (n < 0 || !in.fits((uint64_t)n, 2)) in.fail("remaps count past the end of the data");
                for (int i = 0; i < n; i++) readGuid(in);
                break;
            }
            case OP_TYPED_PROPERTY:
            case OP_GUID_TYPED_PROPERTY:
                if (op == OP_GUID_TYPED_PROPERTY) readGuid(in);
                readString(in, s->key);
                readString(in, s->value);
                readString(in, s->kind);
                queued += addPreload(s->value, s->kind);
                // Called during the scan, whether or not the asset was queued, so a path that was
                // already waiting still reaches the callback.
                if (op == OP_GUID_TYPED_PROPERTY && version == 2 && strcmp(s->key, "m_type") == 0)
                    callPreloadCallback(s->value);
                break;
            default:
                // Its operands are unknown, so nothing after it can be read.
                printf("TQScene::addToPreloadQueue Unknown opcode: %d offset: %d\n", op, (int)in.position());
                // A break inside the switch leaves only the switch, so the flag carries the stop
                // out to the loop.
                stop = true;
                break;
            }
            if (stop) break;
        }
    } catch (...) {
        // Entries queued before the error remain in the queue.
        TQ_FREE(s);
        throw;
    }
    TQ_FREE(s);
    return queued;
}

int TQScene::preload(const char* path)
{
    if (!path) return 0;
    const size_t length = strlen(path);
    if (length <= 3) return 0;
    if (endsWith(path, length, ".wav")) return addPreload(path, "AUDIOSAMPLE");
    if (!endsWith(path, length, ".scene")) return 0;
    // The scene itself is read right now if it is not cached; only the assets it names wait for
    // the pump.
    return addToPreloadQueue(TQScene(sceneOfPath(path)));
}

void TQScene::update()
{
    const double start = TQEngine_getDoubleTime();
    TQScenePreloadEntry entry;
    // An entry leaves the queue before its loader runs, so one that raises is not tried again.
    while (s_preload_queue.dequeue(&entry)) {
        entry.loader(TQStringMap::keyToString(entry.pathId));
        // Tested after each load, so one slow asset can overrun the budget. With loads of 10 ms
        // each, the second ends at 20 ms and the pump stops there.
        if (TQEngine_getDoubleTime() - start > kPumpBudgetSeconds) break;
    }
}

int TQScene::getPreloadProgress()
{
    // The number of entries still waiting, not a percentage; it reaches 0 when the queue is
    // drained.
    return s_preload_queue.size();
}

int TQScene::setPreloadCallback(const char*, const char*, tqvm::Box callback)
{
    const uint32_t vm = TQScript::getVMGeneration();
    // Within one VM the same root is reused and only its value changes. After a restart the old
    // root went with its VM, so a new one is allocated and the old is not freed.
    if (!s_preload_root_set || s_preload_root_vm != vm) {
        s_preload_root = tqvm::VM::allocRoot();
        s_preload_root_vm = vm;
        s_preload_root_set = true;
    }
    tqvm::VM::setRoot(s_preload_root, callback);
    return 0;
}

tqvm::Box TQScene::getPreloadCallback()
{
    if (!s_preload_root_set || s_preload_root_vm != TQScript::getVMGeneration()) return tqvm::VM::nullBox();
    return tqvm::VM::getRoot(s_preload_root);
}

// ---------------------------------------------------------------------------
// Swapping

void TQScene::swapMark()
{
    TQ3DTexture::mark();
    TQMesh::mark();
}

int TQScene::swap(const char* path)
{
    if (!path) TQ_RAISE("TQScene::swap no path");
    // A missing scene raises here, before anything is swept or removed.
    { TQResourceFile probe(path, TQResourceFile::CLOSE); }
    // The switch sweeps textures and meshes itself, after stopping the
    // worker script whose jobs change the reference counts a sweep reads.
    TQEngine_swap(path);
    return 0;
}
