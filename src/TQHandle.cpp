#include "TQHandle.h"

#include "TQAssert.h"
#include "TQMemory.h"
#include "TQStringMap.h"
#include "collections/TQChunkQueue.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>
#include <exception>

// ---------------------------------------------------------------------------
// The table

TQHandle::Record TQHandle::s_records[SLOT_COUNT];
uint8_t TQHandle::s_state[SLOT_COUNT];
int16_t TQHandle::s_user_ref_count[SLOT_COUNT];
int32_t TQHandle::s_free_list;

TQNotifyCallback TQHandle::s_notify_callbacks[TYPE_COUNT];
TQReloadCallback TQHandle::s_reload_callbacks[TYPE_COUNT];
TQReloadRangeCallback TQHandle::s_reload_range_callbacks[TYPE_COUNT];
TQLoadCallback TQHandle::s_load_callbacks[TYPE_COUNT];

const TQHandle TQHandle::null;

// Read off by row (own state) and column (the dependency's state):
// - an inactive dependency changes nothing;
// - a disabled or held dependency turns A, I, D into PA, PI, PD (own D under
//   a plain D stays D);
// - a held state returns to its own setting when the dependency is A or I;
// - a dependency in DE1 pulls every dependant into DE1, one in DE2 pulls an
//   active dependant straight into DE2 and any other into DE1;
// - DE1 always becomes DE2 at the next combination (subject to the
//   reference rule in combineState).
#define S(x) TQHandle::x
const int8_t TQHandle::s_transition_table[64] = {
    //       A      I      D       PA      PI      PD      DE1      DE2
    /* A  */ S(A),  S(A),  S(PA),  S(PA),  S(PA),  S(PA),  S(DE1),  S(DE2),
    /* I  */ S(I),  S(I),  S(PI),  S(PI),  S(PI),  S(PI),  S(DE1),  S(DE1),
    /* D  */ S(D),  S(D),  S(D),   S(PD),  S(PD),  S(PD),  S(DE1),  S(DE1),
    /* PA */ S(A),  S(A),  S(PA),  S(PA),  S(PA),  S(PA),  S(DE1),  S(DE1),
    /* PI */ S(I),  S(I),  S(PI),  S(PI),  S(PI),  S(PI),  S(DE1),  S(DE1),
    /* PD */ S(D),  S(D),  S(PD),  S(PD),  S(PD),  S(PD),  S(DE1),  S(DE1),
    /* DE1*/ S(DE2), S(DE2), S(DE2), S(DE2), S(DE2), S(DE2), S(DE2), S(DE2),
    /* DE2*/ S(DE2), S(DE2), S(DE2), S(DE2), S(DE2), S(DE2), S(DE2), S(DE2),
};
#undef S

// Indexed by TQHandle::Type. Ids 29-31 have no name; 32-63 are never issued
// and have no entry.
const char* const TQHandle::s_type_strings[32] = {
    "NULL", "TEXTURE", "ENTITY", "SURFACE", "CAMERA", "SHADER", "MATERIAL", "7",
    "MESH_RENDERER", "LIGHT", "LIGHT_PROBE", "MESH", "COLLIDER", "SCRIPT", "DECAL",
    "MESH_ANIMATOR", "GRAPHICS", "SCENE", "GIZMO", "PARTICLE_EMITTER", "AUDIO_SAMPLE",
    "AUDIO_CHANNEL", "AUDIO_STREAM", "AUDIO_SOURCE", "FONT_STYLE", "FONT", "BINARY_DATA",
    "LPV_ASSET", "LIGHTING_VOLUME", "", "", "",
};

const char* const TQHandle::s_state_strings[8] = {"A", "I", "D", "PA", "PI", "PD", "DE1", "DE2"};

namespace {
TQChunkQueue<TQNotificationMsg> s_notification_queue;
int s_notification_height;
} // namespace

void TQHandle::init()
{
    // Drop notifications left from an earlier run before the table goes.
    TQNotificationMsg msg;
    while (s_notification_queue.dequeue(&msg)) {
    }
    s_notification_queue.init();
    s_notification_height = 0;

    memset(s_records, 0, sizeof(s_records));
    memset(s_state, 0, sizeof(s_state));
    memset(s_user_ref_count, 0, sizeof(s_user_ref_count));
    for (int slot = 1; slot < SLOT_COUNT; ++slot) {
        s_records[slot].handle = slot; // generation 0, type 0: free
        s_records[slot].value = slot + 1 < SLOT_COUNT ? slot + 1 : 0;
    }
    s_free_list = 1;

    memset(s_notify_callbacks, 0, sizeof(s_notify_callbacks));
    memset(s_reload_callbacks, 0, sizeof(s_reload_callbacks));
    memset(s_reload_range_callbacks, 0, sizeof(s_reload_range_callbacks));
    memset(s_load_callbacks, 0, sizeof(s_load_callbacks));
}

TQHandle TQHandle::alloc(int type, int value)
{
    TQ_ASSERT_MSG(type > 0 && type < TYPE_COUNT, "Invalid type");
    int32_t word = s_free_list;
    if (word == 0) {
        printf("Exceeded handle count");
        TQ_RAISE("TQHandle::alloc Exceeded handle count");
    }
    int slot = word & SLOT_MASK;
    s_free_list = s_records[slot].value;
    uint32_t raw = ((uint32_t)type << TYPE_SHIFT) | (uint32_t)word;
    s_records[slot].handle = (int32_t)raw;
    s_records[slot].value = value;
    s_state[slot] = A;
    if (userRefCount(slot) != 0) {
        printf("looks like a handle was released before its ref count hit 0\n");
        __atomic_store_n(&s_user_ref_count[slot], 0, __ATOMIC_RELAXED);
    }
    return TQHandle((int)raw);
}

void TQHandle::dealloc(const char*)
{
    if (m_raw == 0 || !isValid()) return;
    int slot = getSlot();
    // Advancing the generation clears the type bits as well (the mask), so
    // no issued handle matches the slot while it is free.
    int32_t next = (int32_t)((m_raw + GENERATION_STEP) & WORD_MASK);
    s_records[slot].handle = next;
    s_records[slot].value = s_free_list;
    s_free_list = next;
    m_raw = 0;
}

const char* TQHandle::check()
{
    if (s_records[0].handle != 0 || s_records[0].value != 0) return "slot 0 record changed";
    if (s_state[0] != A) return "slot 0 state changed";
    static uint8_t seen[SLOT_COUNT];
    memset(seen, 0, sizeof(seen));
    int free_count = 0;
    for (int32_t word = s_free_list; word != 0; word = s_records[word & SLOT_MASK].value) {
        int slot = word & SLOT_MASK;
        if ((uint32_t)word & ~WORD_MASK) return "free-list word carries type bits";
        if (slot == 0) return "slot 0 on the free list";
        if (seen[slot]) return "slot twice on the free list";
        if (s_records[slot].handle != word) return "free slot's record does not name its next handle";
        seen[slot] = 1;
        if (++free_count >= SLOT_COUNT) return "free list loops";
    }
    for (int slot = 1; slot < SLOT_COUNT; ++slot) {
        if (seen[slot]) continue;
        uint32_t raw = (uint32_t)s_records[slot].handle;
        if ((raw & SLOT_MASK) != (uint32_t)slot) return "live record names another slot";
        if ((raw >> TYPE_SHIFT) == 0) return "slot neither free nor live";
        if (s_state[slot] > DE2) return "state out of range";
        if (userRefCount(slot) < 0) return "negative ref count";
    }
    return nullptr;
}

// ---------------------------------------------------------------------------
// Raw values, validity, dereference

TQHandle TQHandle::checked_raw_handle(int raw)
{
    if (raw == 0) TQ_RAISE("Null handle");
    if (!isLive((uint32_t)raw)) TQ_RAISE("Invalid handle");
    return TQHandle(raw);
}

const char* TQHandle::getTypeAsString() const
{
    int type = getType();
    return type < 32 ? s_type_strings[type] : "";
}

const char* TQHandle::getStateAsString() const
{
    return s_state_strings[getState()];
}

int TQHandle::operator*() const
{
    if (!isValid()) {
        printStackTrace();
        TQ_RAISE("attempting to dereference invalid handle (a) (%x)", m_raw);
    }
    return s_records[getSlot()].value;
}

int TQHandle::getValue() const
{
    if (!isValid()) {
        printStackTrace();
        TQ_RAISE("attempting to dereference invalid handle (b) (%x)", m_raw);
    }
    return s_records[getSlot()].value;
}

int TQHandle::resolveAs(int type, const char* expecting) const
{
    // Liveness first: a stale handle of any type reports as a stale handle.
    // Then the type, because a live handle of another type would index the
    // caller's table with another table's record number.
    int value = **this;
    if (m_raw != 0 && getType() != type) TQ_RAISE("%s (%x)", expecting, m_raw);
    return value;
}

const TQHandle::Record& TQHandle::const_resolve(int raw)
{
    if (!isLive((uint32_t)raw)) {
        printStackTrace();
        TQ_RAISE("Failed to resolve handle. type: %d", (int)((uint32_t)raw >> TYPE_SHIFT));
    }
    return s_records[raw & SLOT_MASK];
}

int TQHandle::refresh() const
{
    const_resolve((int)m_raw);
    return (int)m_raw;
}

int TQHandle::refreshNull()
{
    if (!isValid()) m_raw = 0;
    return (int)m_raw;
}

void TQHandle::update(int value) const
{
    if (!isValid()) TQ_RAISE("update on invalid handle");
    if (m_raw == 0) return; // slot 0 keeps its {0, 0} record
    s_records[getSlot()].value = value;
}

// ---------------------------------------------------------------------------
// Lifecycle state

void TQHandle::setState(int state) const
{
    if (!isValid()) {
        TQ_RAISE("setState on invalid handle. Type: %d Handle: %08x Found-Handle-In-Slot: %08x",
                 getType(), m_raw, (uint32_t)s_records[getSlot()].handle);
    }
    // The state indexes the transition and name tables.
    if (state < A || state > DE2) TQ_RAISE("setState with invalid state %d", state);
    // Every null dependency reads slot 0, which must stay A.
    if (m_raw == 0) return;
    s_state[getSlot()] = (uint8_t)state;
}

int TQHandle::setStateSafe(int requested) const
{
    if (requested != A && requested != I && requested != D && requested != DE1)
        TQ_RAISE("Invalid parameter passed to setStateSafe");
    int current = getState();
    if (current == DE1 || current == DE2) return current;
    int next = requested;
    if (requested != DE1 && (current == PA || current == PI || current == PD))
        next = requested + 3; // held until the dependency is enabled again
    setState(next);
    return getState();
}

int TQHandle::combineState(TQHandle dependency) const
{
    int own = getState();
    int next = s_transition_table[own * 8 + dependency.getState()];
    // Deletion waits while scripts still reference the object, whichever
    // row leads into DE2: an active object whose dependency is already DE2
    // is held in DE1 like every other row, then follows DE1 -> DE2 once the
    // references are gone.
    if (next == DE2 && own != DE2 && userRefCount(getSlot()) > 0) next = DE1;
    if (m_raw != 0) s_state[getSlot()] = (uint8_t)next;
    return next;
}

// ---------------------------------------------------------------------------
// Script references

// Both refuse a step past the limits without changing the count; the
// compare-and-swap makes the test and the step one operation.
int TQHandle::ref() const
{
    if (!isValid()) TQ_RAISE("can't inc invalid handle");
    int16_t* count = &s_user_ref_count[getSlot()];
    int16_t seen = __atomic_load_n(count, __ATOMIC_RELAXED);
    do {
        if (seen >= MAX_USER_REFS) {
            printStackTrace();
            TQ_RAISE("exceeded ref count capacity %x", m_raw);
        }
    } while (!__atomic_compare_exchange_n(count, &seen, (int16_t)(seen + 1), true, __ATOMIC_RELAXED,
                                          __ATOMIC_RELAXED));
    return seen + 1;
}

int TQHandle::unref() const
{
    if (!isValid()) TQ_RAISE("can't dec invalid handle");
    int16_t* count = &s_user_ref_count[getSlot()];
    int16_t seen = __atomic_load_n(count, __ATOMIC_RELAXED);
    do {
        if (seen <= 0) {
            printStackTrace();
            TQ_RAISE("ref count less than zero %x", m_raw);
        }
    } while (!__atomic_compare_exchange_n(count, &seen, (int16_t)(seen - 1), true, __ATOMIC_RELAXED,
                                          __ATOMIC_RELAXED));
    return seen - 1;
}

void TQHandle::verifyUserRefsAre0()
{
    for (int slot = 0; slot < SLOT_COUNT; ++slot)
        if (userRefCount(slot) != 0) printf("done messed up user ref count :(\n");
    printf("user ref sanity check complete!\n");
}

// ---------------------------------------------------------------------------
// Callbacks

void TQHandle::setNotifyCallback(int type, TQNotifyCallback fn)
{
    TQ_ASSERT_MSG(type >= 0 && type < TYPE_COUNT, "Invalid type");
    s_notify_callbacks[type] = fn;
}

void TQHandle::setReloadCallback(int type, TQReloadCallback fn)
{
    TQ_ASSERT_MSG(type >= 0 && type < TYPE_COUNT, "Invalid type");
    s_reload_callbacks[type] = fn;
}

void TQHandle::setReloadRangeCallback(int type, TQReloadRangeCallback fn)
{
    TQ_ASSERT_MSG(type >= 0 && type < TYPE_COUNT, "Invalid type");
    s_reload_range_callbacks[type] = fn;
}

void TQHandle::setLoadCallback(int type, TQLoadCallback fn)
{
    TQ_ASSERT_MSG(type >= 0 && type < TYPE_COUNT, "Invalid type");
    s_load_callbacks[type] = fn;
}

// ---------------------------------------------------------------------------
// Notifications
//
// Only the outermost notify delivers; calls made from inside a callback only
// queue. So callbacks never nest, and delivery is first in, first out across
// the whole cascade. The queue is empty and the height 0 whenever no notify
// is under way, also when a callback raises: delivery of the rest of the
// queue goes on (a dropped attach or detach message would leave an entity's
// component list wrong), and the first error is raised again at the end.

int TQHandle::notificationHeight()
{
    return s_notification_height;
}

namespace {
struct NotificationHeight {
    NotificationHeight() { ++s_notification_height; }
    ~NotificationHeight() { --s_notification_height; }
};
} // namespace

void TQHandle::notify(int msg, TQHandle other) const
{
    int type = getType();
    if (type == 0 || !s_notify_callbacks[type]) return;
    NotificationHeight height;
    TQNotificationMsg queued;
    queued.msg = msg;
    queued.other = other;
    queued.target = *this;
    s_notification_queue.enqueue(queued);
    if (s_notification_height != 1) return;

    std::exception_ptr first_error;
    TQNotificationMsg next;
    while (s_notification_queue.dequeue(&next)) {
        try {
            s_notify_callbacks[next.target.getType()](next.target, next.msg, next.other);
        } catch (...) {
            if (!first_error) first_error = std::current_exception();
        }
    }
    if (first_error) std::rethrow_exception(first_error);
}

// ---------------------------------------------------------------------------
// Reloads and loads

void TQHandle::reload(const char* path)
{
    TQHandle asset = TQStringMap::fetch(path, true)->handle;
    if (asset == null) {
        printf("no asset to reload: '%s' \n", path);
        return;
    }
    TQReloadCallback fn = s_reload_callbacks[asset.getType()];
    if (!fn) {
        printf("no reload callback for handle type\n");
        return;
    }
    fn(asset, path);
}

void TQHandle::reloadRange(const char* path, int offset, int length)
{
    TQHandle asset = TQStringMap::fetch(path, true)->handle;
    if (asset == null) {
        printf("no asset to reload: '%s' \n", path);
        return;
    }
    TQReloadRangeCallback fn = s_reload_range_callbacks[asset.getType()];
    if (fn && fn(asset, path, offset, length) == 0) return;
    reload(path);
}

TQHandle TQHandle::load(int type, const char* path)
{
    TQ_ASSERT_MSG(type >= 0 && type < TYPE_COUNT, "Invalid type");
    TQLoadCallback fn = s_load_callbacks[type];
    if (!fn) {
        printf("no load callback for handle type\n");
        return null;
    }
    return fn(path);
}

// ---------------------------------------------------------------------------
// Dependency pairs

TQHandleDependencyPair& TQHandleDependencyPair::init(int type, int value)
{
    self = TQHandle::alloc(type, value);
    dependency = TQHandle::null;
    return *this;
}

void TQHandleDependencyPair::setDependency(TQHandle next)
{
    if (dependency != TQHandle::null) dependency.notify(TQHandle::NOTIFY_DETACHED, self);
    dependency = next;
    if (dependency != TQHandle::null) dependency.notify(TQHandle::NOTIFY_ATTACHED, self);
}

int TQHandleDependencyPair::update()
{
    self.refresh();
    dependency.refresh();
    if (self == TQHandle::null || self.inStateDE2()) {
        // The dependency hears of the release while self is still live. The
        // pair is emptied first and self released on every path, so a
        // callback that raises leaves no half-released record: the next
        // update of the empty pair reports 2.
        TQHandle was = self;
        TQHandle from = dependency;
        self = dependency = TQHandle::null;
        try {
            from.notify(TQHandle::NOTIFY_DETACHED, was);
        } catch (...) {
            was.dealloc("TQHandleDependencyPair::update");
            throw;
        }
        was.dealloc("TQHandleDependencyPair::update");
        return RELEASED;
    }
    if (self.combineState(dependency) == TQHandle::A) return ACTIVE;
    int dep = dependency.getState();
    if (dep == TQHandle::DE1 || dep == TQHandle::DE2) dependency = TQHandle::null;
    return SKIP;
}
