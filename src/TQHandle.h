#pragma once

#include <cstdint>

// Every engine object is named by a TQHandle: one 32-bit value
//
//   bits 26-31  type id, 0-63 (TQHandle::Type; names in s_type_strings)
//   bits 16-25  generation, 0-1023; advances by one each time the slot is
//               released, wrapping from 1023 to 0
//   bits  0-15  slot in the global table of 65,536 slots
//
// The slot table maps a live handle to a 32-bit value (as a rule the index of
// the object's record in its component's table) and keeps per slot a
// lifecycle state and a count of script references. A copy that outlives its
// object is detected because the slot no longer holds the same 32 bits.
//
// Slot 0 is never issued. Its record stays {0, 0} and its state stays A, so
// the null handle (raw 0) is valid, dereferences to 0, reports state A and
// combines as an active dependency: a component without an entity is active.
// Nothing may change slot 0; state setters ignore the null handle.
//
// A free slot's record holds, in `handle`, the generation and slot bits of
// the next handle it will issue with type 0, and in `value` the next entry of
// the free list (a 26-bit generation-and-slot word, 0 at the end). The free
// list is last in, first out. Type 0 is never issued, so a non-null type-0
// value is never live, even when it equals a free slot's word.
//
// The table belongs to the main thread, with one exception: script reference
// counts are taken and dropped by the virtual machine, which also runs on
// the collection job and the worker script beside the main thread. The counts
// are therefore changed and read with atomic operations (userRefCount, ref,
// unref); everything else has no lock.

class TQHandle;

typedef void (*TQNotifyCallback)(TQHandle target, int msg, TQHandle other);
typedef void (*TQReloadCallback)(TQHandle asset, const char* path);
typedef int (*TQReloadRangeCallback)(TQHandle asset, const char* path, int offset, int length);
typedef TQHandle (*TQLoadCallback)(const char* path);

class TQHandle {
public:
    // Lifecycle states. PA, PI and PD hold the object's own setting (A, I, D)
    // while something it depends on is disabled. DE1: deletion requested.
    // DE2: deleted; the owner frees the handle and its record at its next
    // update.
    enum State { A = 0, I = 1, D = 2, PA = 3, PI = 4, PD = 5, DE1 = 6, DE2 = 7 };

    // The type ids: one per kind of engine object, the same in every build
    // and in the editor. s_type_strings holds their names (for messages) at
    // the same index; 7 is named "7" and 29-31 have no name. Ids not listed
    // here are not issued by any component yet.
    enum Type : int {
        TYPE_NULL = 0,
        TYPE_TEXTURE = 1,
        TYPE_ENTITY = 2,
        TYPE_SURFACE = 3,
        TYPE_CAMERA = 4,
        TYPE_SHADER = 5,
        TYPE_MATERIAL = 6,
        TYPE_MESH_RENDERER = 8,
        TYPE_LIGHT = 9,
        TYPE_LIGHT_PROBE = 10,
        TYPE_MESH = 11,
        TYPE_COLLIDER = 12,
        TYPE_SCRIPT = 13,
        TYPE_DECAL = 14,
        TYPE_MESH_ANIMATOR = 15,
        TYPE_GRAPHICS = 16,
        TYPE_SCENE = 17,
        TYPE_GIZMO = 18,
        TYPE_PARTICLE_EMITTER = 19,
        TYPE_AUDIO_SAMPLE = 20,
        TYPE_AUDIO_CHANNEL = 21,
        TYPE_AUDIO_STREAM = 22,
        TYPE_AUDIO_SOURCE = 23,
        TYPE_FONT_STYLE = 24,
        TYPE_FONT = 25,
        TYPE_BINARY_DATA = 26,
        TYPE_LPV_ASSET = 27,
        TYPE_LIGHTING_VOLUME = 28,
        TYPE_TIMELINE = 29,
        TYPE_PARTICLE_SYSTEM = 30,
    };

    // The bit fields of the raw value (see the layout above).
    static constexpr int TYPE_SHIFT = 26;
    static constexpr uint32_t SLOT_MASK = 0xffff;
    static constexpr int GENERATION_SHIFT = 16;
    static constexpr uint32_t GENERATION_MASK = 0x3ff;
    // Generation and slot together: the word a free slot keeps.
    static constexpr uint32_t WORD_MASK = 0x3ffffff;
    static constexpr uint32_t GENERATION_STEP = 1u << GENERATION_SHIFT;

    // Notification codes every dependency receives from the pairs of the
    // objects that follow it (TQHandleDependencyPair::setDependency and
    // update). Components may define further codes above these.
    enum : int {
        NOTIFY_ATTACHED = 1,
        NOTIFY_DETACHED = 2,
    };

    static constexpr int SLOT_COUNT = 65536;
    static constexpr int TYPE_COUNT = 64;
    static constexpr int MAX_USER_REFS = 0x7fff;

    struct Record {
        int32_t handle;
        int32_t value;
    };

    // ---- the global table (public so tests can check its invariants)
    static Record s_records[SLOT_COUNT];
    static uint8_t s_state[SLOT_COUNT];
    static int16_t s_user_ref_count[SLOT_COUNT];
    static int32_t s_free_list;
    // New state of a handle combined with its dependency's:
    // [own * 8 + dependency].
    static const int8_t s_transition_table[64];
    static const char* const s_type_strings[32];
    static const char* const s_state_strings[8];

    static TQNotifyCallback s_notify_callbacks[TYPE_COUNT];
    static TQReloadCallback s_reload_callbacks[TYPE_COUNT];
    static TQReloadRangeCallback s_reload_range_callbacks[TYPE_COUNT];
    static TQLoadCallback s_load_callbacks[TYPE_COUNT];

    static const TQHandle null;

    TQHandle() : m_raw(0) {}
    explicit TQHandle(int raw) : m_raw((uint32_t)raw) {}

    // ---- table operations
    static void init();
    static TQHandle alloc(int type, int value);
    // Walks the table and the free list; null when sound, else the broken
    // rule. For tests.
    static const char* check();

    // ---- raw values
    int raw_handle() const { return (int)m_raw; }
    static TQHandle raw_handle(int raw) { return TQHandle(raw); }
    static TQHandle checked_raw_handle(int raw);

    bool operator==(const TQHandle& other) const { return m_raw == other.m_raw; }
    bool operator!=(const TQHandle& other) const { return m_raw != other.m_raw; }

    // ---- validity and dereference
    bool isValid() const { return isLive(m_raw); }
    int getType() const { return (int)(m_raw >> TYPE_SHIFT); }
    int getSlot() const { return (int)(m_raw & SLOT_MASK); }
    int getGeneration() const { return (int)((m_raw >> GENERATION_SHIFT) & GENERATION_MASK); }
    const char* getTypeAsString() const;
    const char* getStateAsString() const;

    int operator*() const;
    int getValue() const;
    // The one resolution every component wrapper uses: the value of a handle
    // of `type` (its record index). A stale handle raises as operator* does;
    // a live handle of another type raises "<expecting> (<raw in hex>)", for
    // example "Expecting a camera handle (8000001)". The null handle is not
    // stale and resolves to 0, whatever the type.
    int resolveAs(int type, const char* expecting) const;
    static const Record& const_resolve(int raw);
    static int const_resolve_handle(int raw) { return isLive((uint32_t)raw) ? raw : 0; }
    int refresh() const;
    int refreshNull();
    void update(int value) const;
    // Releases a live handle and nulls this copy; other copies go stale. A
    // null or stale handle is left as it is. The label is for the caller's
    // own reading of the code.
    void dealloc(const char* label = nullptr);

    // ---- lifecycle state (the readers do not test liveness)
    int getState() const { return s_state[getSlot()]; }
    bool isActive() const { return getState() == A; }
    bool inStateDE2() const { return getState() == DE2; }
    void setState(int state) const;
    int setStateSafe(int requested) const;
    int combineState(TQHandle dependency) const;

    // ---- script references
    int ref() const;
    int unref() const;
    bool hasUserRefUnsafe() const { return userRefCount(getSlot()) != 0; }
    static int userRefCount(int slot) { return __atomic_load_n(&s_user_ref_count[slot], __ATOMIC_RELAXED); }

    // ---- callbacks, notifications, reloads (TQHandle.cpp, second half)
    static void setNotifyCallback(int type, TQNotifyCallback fn);
    static void setReloadCallback(int type, TQReloadCallback fn);
    static void setReloadRangeCallback(int type, TQReloadRangeCallback fn);
    static void setLoadCallback(int type, TQLoadCallback fn);
    void notify(int msg, TQHandle other) const;
    static void reload(const char* path);
    static void reloadRange(const char* path, int offset, int length);
    static TQHandle load(int type, const char* path);
    static void verifyUserRefsAre0();
    // Nesting depth of notify calls under way; 0 whenever none is.
    static int notificationHeight();

private:
    static bool isLive(uint32_t raw)
    {
        if (raw == 0) return true;
        return (raw >> TYPE_SHIFT) != 0 && (uint32_t)s_records[raw & SLOT_MASK].handle == raw;
    }

    uint32_t m_raw;
};

// One queued notification.
struct TQNotificationMsg {
    int32_t msg;
    TQHandle other;
    TQHandle target;

    TQNotificationMsg() : msg(0) {}
};

// The link every component record carries: its own handle and the handle it
// follows (as a rule its entity; null for none). Empty (null, null) until
// init, live until update returns 2, empty again afterwards.
struct TQHandleDependencyPair {
    TQHandle self;
    TQHandle dependency;

    // Results of update.
    enum { ACTIVE = 0, SKIP = 1, RELEASED = 2 };

    TQHandleDependencyPair& init(int type, int value);
    void setDependency(TQHandle dependency);
    // The once-per-frame step: propagates the dependency's state into self.
    // 0: do the per-frame work. 1: skip this frame. 2: self was released;
    // drop the record.
    int update();
};
