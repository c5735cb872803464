#pragma once

// Mesh renderers (handle type 8): the component that shows one mesh on an
// entity, with every active material component of that entity. Each frame
// the update turns each active renderer into one render tag per active
// material (other parts add tags of their own through inject); before the
// render the tags are sorted and sphere-culled against the view and the
// shadow frustums, renderers whose animator published a new pose are skinned
// on the CPU by jobs on the job queue, and the skinned vertices go into GL
// buffers that a recycler hands out again two uploads after release.
//
// Tables: parallel arrays of MAX_RENDERERS entries indexed by record index.
// Record 0 is reserved (slot 0 in a tag means "no renderer"), so records
// 1 .. s_count - 1 are in use, dense and in creation order, each own
// handle's value being its index; at most MAX_RENDERERS - 1 renderers exist.
//
// Threads: the skinning jobs run on the job queue's workers. A job writes
// only its own record's stream and reads the mesh and the bone matrices it
// was handed; perframeUpdate queues them, the render waits for all jobs, and
// only then does commitVBOS read the streams. Everything else runs on the
// main thread.

#include "TQHandle.h"
#include "TQMesh.h"
#include "math/matrix.h"

#include <cstdint>

struct TQCameraSettings;
struct TQJobQueue_Job;

// One recycled GL array buffer. Entries and their buffers live as long as
// the process: a released one waits two uploads (the GPU may still draw from
// it) and is then handed out again for a stream of exactly its size.
struct TQVBOBufferEntry {
    uint64_t size;
    uint32_t glBuffer;
    TQVBOBufferEntry* next;
};

struct TQVBOBufferList {
    TQVBOBufferEntry* head;
    TQVBOBufferEntry* tail;
};

struct TQVBOBuffer {
    TQVBOBufferEntry* free;
    TQVBOBufferList pending[2]; // [1] released during this upload, [0] during the one before

    // All lists empty.
    void init();
    // Queues the entry behind the GPU's last use of it.
    void dealloc(TQVBOBufferEntry* entry);
    // The frame step: what was released two uploads ago becomes free.
    void perFrameUpdate();
    // Releases `previous` (if any), then a free entry of exactly `size`
    // bytes orphaned and refilled, or a new one; the array buffer is left
    // bound.
    TQVBOBufferEntry* alloc(const void* data, uint64_t size, TQVBOBufferEntry* previous);
    // Unbinds the array buffer.
    void perFrameUpdateTerm();
};

// The CPU-skinned vertices of one renderer: position (3 floats), then the
// normal and the tangent when the mesh has them (3 normalised signed bytes
// and a spare byte each).
struct TQSkinnedStream {
    TQVBOBufferEntry* gpu;   // the uploaded copy; null = none yet
    void* data;              // written by the skinning job
    int32_t size;            // bytes of data
    int32_t stride;          // 12, 16 or 20
    int32_t fieldCount;      // 0 until skinned, then 1 to 3
    TQMeshField fields[3];   // location STREAM
    uint8_t error;           // 1: the last job produced no stream
    int32_t lastRevision;    // animator revision last skinned for; -2 = none
    int32_t meshUniqueIndex; // the mesh's unique index that revision belongs to
};

// Shader feature overrides of one renderer.
struct TQMeshRendererFeatures {
    static constexpr int MAX = 4;
    int32_t count;
    int32_t nameId[MAX];
    uint8_t enabled[MAX];
};

struct TQMeshRendererTag {
    uint16_t depthKey;
    uint16_t layerKey;     // layer * 256 | (priority + 128)
    uint16_t slot;         // the renderer's record; 0 for injected tags
    uint8_t worldSpace;
    uint8_t splat;
    uint8_t culled;        // outside the view frustum
    // Filled by the pass drawing in its accepted copies.
    uint8_t keylightShadow, softParticles, prePassDepth, distortion, shProbe, skinned;
    uint32_t shadowCullMask; // bit k: outside shadow frustum k
    uint32_t featureMask;
    TQHandle material;
    TQHandle mesh;
    mat4a world;
    mat4a previousWorld;

    // The sort key: layer key, then depth key, then the raw mesh handle.
    static bool compare(const TQMeshRendererTag& a, const TQMeshRendererTag& b);
    // The upper half of the bit pattern of -z: near to far in front of the
    // camera (z < 0), then everything behind it.
    static uint16_t depthKeyFor(float viewZ);
};

class TQMeshRenderer {
public:
    static constexpr int TYPE = TQHandle::TYPE_MESH_RENDERER;
    static constexpr int MAX_RENDERERS = 8192;
    static constexpr int MAX_TAGS = 8192;
    static constexpr int SCREENSPACE_LAYER = 8;
    static constexpr int TRANSPARENCY_LAYER = 6;

    enum : uint32_t {
        FLAG_WORLD_SPACE = 0x80000,
        FLAG_SKIN_NOW = 0x100000,
        FLAG_PREVIOUS_WORLD = 0x200000,
        FLAG_TYPE_MASK = 0xffff,
    };

    // ---- tables
    static TQHandleDependencyPair s_pairs[MAX_RENDERERS];
    static TQHandle s_meshes[MAX_RENDERERS];
    static uint32_t s_flags[MAX_RENDERERS];
    static TQHandle s_mesh_animators[MAX_RENDERERS];
    static mat4a s_world_position[MAX_RENDERERS];
    static TQMeshRendererFeatures s_features[MAX_RENDERERS];
    static TQSkinnedStream s_skinned_mesh[MAX_RENDERERS];
    static int s_count;

    static TQMeshRendererTag s_tags[MAX_TAGS];
    static int s_tag_count;
    static int s_counts[2]; // tags of layers other than 8, tags of layer 8
    static int s_world_tag_count;
    static double s_render_time;
    static float s_elapsed_time;
    static int s_a_pos, s_a_norm, s_a_tang;
    static TQVBOBuffer s_vbo_buffer;

    // A live handle of another type raises "Expecting a mesh renderer handle".
    explicit TQMeshRenderer(TQHandle handle);

    // ---- the table
    // The recycler emptied, record 0 cleared, s_count 1, the notify callback
    // of type 8 registered.
    static void init();
    static TQHandle create(TQHandle entity);
    // The frame's bookkeeping: follows the entities, drops deleted renderers
    // and makes the frame's tags.
    static void update();
    static void notifyCallback(TQHandle renderer, int msg, TQHandle other);
    // Walks the table: null when sound, else the broken rule. For tests.
    static const char* check();

    // ---- one renderer
    void setMesh(TQHandle mesh, bool unused = false);
    TQHandle getMesh() const { return s_meshes[m_index]; }
    TQHandle getDependency() const { return s_pairs[m_index].dependency; }
    void setFlag(uint32_t bits) { s_flags[m_index] |= bits; }
    void setType(int type);
    void setFeatureEnabled(int featureNameId, bool enabled);
    void setAutoGenerateDecalCollider(bool on);
    int getIndex() const { return m_index; }

    // ---- the render
    static void inject(TQHandle entity, TQHandle material, TQHandle mesh, bool worldSpace, bool splat);
    // Sorts and culls the tags and queues the skinning jobs; the counters
    // receive jobs queued, records visited, skinnings skipped, tags culled.
    static void perframeUpdate(int* jobsQueued, int* slotsVisited, int* skinningSkipped, int* tagsCulled,
                               const plane3* viewPlanes, const plane3* shadowPlanes, int shadowFrustumCount);
    // Uploads the streams the frame's jobs produced; after all jobs finished.
    static void commitVBOS();
    static void generateMeshAuxForSlot(int slot, TQMeshAux* stream, int* count);
    // Places the child entities named like the mesh's locators.
    static void updateLocatorNodes();
    static float getElapsedTime() { return s_elapsed_time; }

    // ---- skinning (TQMeshRenderer_skin.cpp)
    // Skins `mesh` with `boneCount` matrices into `stream`; sets the error
    // byte when the mesh has no CPU positions or another bone count. The
    // attribute ids are the string-map ids of "a_pos", "a_norm", "a_tang".
    static void skin(const TQMesh& mesh, const mat4a* bones, int boneCount, TQSkinnedStream& stream,
                     int posId, int normId, int tangId);
    // The job: its data is a TQMeshRendererSkinJob.
    static int skinJob(TQJobQueue_Job* job, void* data);

    // ---- pass drawing (TQMeshRenderer_draw.cpp)
    // Pass codes: the low bits pick the pass; STATIC_ONLY keeps layers 0 to
    // 3 and SKYBOX_ONLY layer 0, both ignoring the materials' own feature
    // bits (the pre-pass keeps its own layers whatever the bits).
    enum : int {
        PASS_SHADOW = 0,
        PASS_FORWARD = 1,
        PASS_SCREENSPACE = 2,
        PASS_DEFERRED = 5,
        PASS_PREPASS = 6,
        PASS_STATIC_ONLY = 0x10,
        PASS_SKYBOX_ONLY = 0x20,
    };
    // Why the accepting phase left a tag out; the names are in
    // s_rejection_strings.
    enum : uint8_t {
        RC_NONE,
        RC_IMPROPER_LAYER,
        RC_NO_SHADER,
        RC_SHADER_NOT_DEFERRED,
        RC_SHADER_NOT_FORWARD,
        RC_NO_SHADOWS,
        RC_NO_DEPTH,
        RC_OTHER,
        RC_FRUSTUM,
        RC_SKINNED_MESH_ERROR,
        RC_COUNT,
    };
    static const char* const s_rejection_strings[RC_COUNT];
    // The last debugRender's accepted copies, in drawing order, and the code
    // it gave each tag of s_tags (tags outside the pass's range keep theirs
    // from an earlier call).
    static TQMeshRendererTag s_batch[MAX_TAGS];
    static int s_batch_count;
    static uint8_t s_rejections[MAX_TAGS];

    // Draws the tags of one pass for one view; after perframeUpdate and
    // commitVBOS of the same frame. Null settings raise.
    static void debugRender(int pass, TQCameraSettings* settings);
    // The skeletons of the skinned renderers as lines: blue, or red when a
    // bone comes before its parent.
    static void boneDebug();
    static void printRejectionCode(int code);

private:
    static void clearRecord(int index);
    static void releaseRecord(int index);
    static void moveRecord(int from, int to);
    static void updateRecord(int index, const mat4a& view);
    static void addTag(int slot, TQHandle material, TQHandle mesh, const mat4a& world, const mat4a& previous,
                       bool worldSpace, bool splat, const mat4a& view);
    static void forgetPose(TQSkinnedStream& stream);

    int32_t m_index;
};

// What one skinning job is handed: its record and the pose to skin with.
struct TQMeshRendererSkinJob {
    int32_t slot;
    int32_t boneCount;
    const mat4a* bones;
};
