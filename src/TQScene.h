#pragma once

// Scenes (handle type 17): small programs of op codes that, replayed under a
// parent, build entities and components through the component factory and
// set their properties through the text property setter (TQEngineJNI.h).
//
// File: int32 size, then `size` bytes of scene data. Data: int32 version (1
// or 2), then instructions to the end, each a one-byte op code and its
// operands (str and guid: u16 length then the bytes; int32: 4 bytes):
//
//   1 pop                  drop the top of the handle stack
//   3 property             str key, str value: set on the top, handles as
//                          decimal raw values
//   4 guid property        guid target, str key, str value: set on the
//                          object bound to the GUID, handles as GUIDs
//   6 create               str type, guid id: create under the top, bind,
//                          push
//   7 remaps               int32 n, n guid: declare GUIDs of this scene
//   8 typed property       as 3, then str preload kind
//   9 guid typed property  as 4, then str preload kind
//
// Table: s_entries[1 .. s_count - 1], record 0 never used. Records are
// never freed or reused: a reload appends a record and moves the scene's
// handle onto it, the old record keeping its data under a handle of its own
// (state 1). A path's data is read once; the string map's entry of the path
// holds the scene handle.
//
// Main thread only.

#include "TQHandle.h"
#include "collections/TQMapCStringToInt.h"
#include "tqvm/TQVM.h"

#include <cstdint>

class TQResourceFile;

// A length-prefixed text inside scene data: a view, not terminated, not
// copied.
struct TQJString {
    uint16_t length;
    const char* data;

    // Same length and same bytes as the terminated text.
    bool equals(const char* text) const;
    bool equals(const TQJString& other) const;
};

struct TQSceneImp {
    int32_t state; // 0 while current; 1 once a reload replaced it
    TQHandle handle;
    int32_t size;  // bytes of scene data
    uint8_t* data; // owned
    int32_t pathId; // string-map id of the path read, for messages
};

// The GUID table of one instantiation. Entries are appended by remaps ops
// and bound by creates; GUIDs point into the scene data.
class TQSceneLinkerState {
public:
    struct Remap {
        TQHandle handle; // null until bound
        TQJString guid;
    };

    static TQSceneLinkerState* create();
    // The n new entries, zeroed, at the end of the table.
    Remap* addRemaps(int n);
    // Binds every entry of an equal GUID.
    void guidSpecified(TQHandle handle, TQJString guid);
    // The handle of the first entry of an equal GUID; null if none.
    TQHandle lookup(TQJString guid) const;
    // The raw handle of the first entry whose GUID equals the text; 0 if none.
    int map(const char* text) const;
    // Frees the table and the state.
    void destroy();

    int32_t count;
    Remap* remaps;
};

// The mapper of property texts that name objects of the same instantiation.
class TQResourceLinker : public TQMapCStringToInt {
public:
    explicit TQResourceLinker(TQSceneLinkerState* state) : m_state(state) {}
    int map(const char* text) override { return m_state->map(text); }

private:
    TQSceneLinkerState* m_state;
};

// One queued preload: the loader and the string-map id of the asset path.
struct TQScenePreloadEntry {
    void (*loader)(const char* path);
    int32_t pathId;
};

class TQScene {
public:
    static constexpr int MAX_SCENES = 1024;
    static constexpr int STACK_DEPTH = 64;
    static constexpr int STRING_CAPACITY = 8192;
    static constexpr int PRELOAD_QUEUE_CAPACITY = 256;
    // Scene data larger than this is refused before anything is allocated.
    static constexpr int MAX_SCENE_BYTES = 1 << 28;

    static TQSceneImp s_entries[MAX_SCENES];
    static int32_t s_count;

    // A view on the record of a live scene handle; a stale handle or one of
    // another type raises.
    explicit TQScene(TQHandle handle);
    const TQSceneImp& imp() const { return s_entries[m_index]; }

    static void init();
    // Instantiates the scene of `path` under `parent` and returns the first
    // object it created (null if none). The "onInit" of the scripts it
    // created runs after the whole scene exists, in creation order. A scene
    // that would instantiate itself, directly or through others, is refused
    // before anything is created under it. An error on the way requests
    // deletion of what this instantiation had created, and propagates.
    static TQHandle load(const char* path, TQHandle parent);
    // Queues the assets a scene names (or one ".wav" sound) for the pump;
    // returns the number of entries queued.
    static int preload(const char* path);
    // The pump: loads queued entries until 0.015 s have passed (at least one
    // when any is queued).
    static void update();
    static int getPreloadProgress();
    // A new mark generation of textures and meshes, ahead of a swap.
    static void swapMark();
    // Starts a scene switch (a missing scene raises before anything
    // changes); returns 0.
    static int swap(const char* path);
    // Stores the script callback that the preload scan of version 2 scenes
    // calls for each "m_type" guid typed property; returns 0. The texts have
    // no effect. The callback lives in a VM root of the current VM.
    static int setPreloadCallback(const char* type, const char* field, tqvm::Box callback);
    // The stored callback; the null box when none is set or the VM has
    // restarted since.
    static tqvm::Box getPreloadCallback();

    // ---- internal steps, public for tests
    static int loadAsset(TQResourceFile& file, int pathId);
    static void reloadCallback(TQHandle handle, const char* path);
    static TQHandle addToHeirarchy(const TQScene& scene, TQHandle parent, TQSceneLinkerState* state);
    static int addToPreloadQueue(const TQScene& scene);
    // Queues one asset of a preload kind; 1 when queued, 0 when the kind is
    // empty or unknown or the path is already queued.
    static int addPreload(const char* path, const char* kind);

private:
    int m_index;
};
