#pragma once

// The mesh store: every mesh of the running engine, loaded from a mesh file
// or generated at run time (mutable meshes, decal meshes, particle and 2D
// graphics meshes, gizmo wire shapes), named by mesh handles (type 11).
//
// s_entries is one pool of CAPACITY records handed out by s_slots ("TQMesh").
// Record 0 is reserved: the null handle's facade reads it as an empty mesh.
// A record is free (all zero, null own handle) or filled and named by its own
// handle, whose value is the record's index.
//
// Invariants (walked by TQMesh::check):
// - Free records hold a null handle; every occupied record's own handle is a
//   live type-11 handle resolving to the record.
// - A loaded mesh has a path key equal to its path id, and the string-map
//   entry of that path caches its handle; generated meshes have path key 0.
// - Field counts lie in 0..6, index sizes are 2 or 4 wherever there are
//   indices, reference counts are never negative, and every clip has frames.
//
// Lifetime: meshes loaded by path stay cached for the life of the process; a
// reload swaps the record under the same handle. Generated meshes (path key
// 0) are freed when their last reference goes (unref) or, when nothing ever
// held them, by the first sweep after a mark that came after they were made.
// A script holding the handle spares a mesh from the sweep.
//
// Main thread only. During rendering the skinning jobs read vertex counts,
// bone counts, influences and CPU attributes from the worker threads; the
// frame schedule keeps meshes unchanged while those jobs run.

#include "TQHandle.h"
#include "collections/TQArrayManager.h"
#include "math/matrix.h"

#include <cstddef>
#include <cstdint>

class TQResourceFile;
class TQShader;
namespace tqvm {
struct Array;
}

// One vertex attribute: where it lies, its component type and count, and the
// shader attribute it feeds. Shared by every producer of meshes.
struct TQMeshField {
    enum : uint8_t { GPU = 0, CPU = 1, STREAM = 127 };

    uint8_t location; // GPU: in the GL vertex buffer; CPU: in the CPU block;
                      // STREAM: in an extra stream (location not read)
    uint8_t offset;   // byte offset inside one vertex, 0..127
    char type;        // 'f' float, 'b' signed byte, 'B' normalised signed byte
    uint8_t count;    // components, 1..4
    int32_t nameId;   // string-map id of the shader attribute name
};
static_assert(sizeof(TQMeshField) == 8, "TQMeshField is an 8-byte descriptor");

// An extra vertex stream handed to bind and debugRender. Its attributes
// replace the mesh's own of the same name id.
struct TQMeshAux {
    uint32_t glBuffer;         // 0: the stream lies in client memory at `data`
    void* data;                // client memory when glBuffer is 0
    int32_t fieldCount;        // 0 or less: the stream is ignored
    int32_t stride;            // bytes per vertex
    const TQMeshField* fields;
};

// A named attachment point on a bone.
struct TQMeshLocator {
    int32_t bone;
    int32_t nameId;
    mat4a matrix; // relative to the mesh, after the file's version rules
};

// One animation clip: `frames` keyframe sets of boneCount TRS each, frame by
// frame, starting at `keyframes`.
struct TQMeshClip {
    int32_t fps;
    TRS* keyframes;
    int32_t nameId;
    int32_t frames;
};

// Per-vertex skinning weights as the file lays them out: bone 255 ends the
// list early (bone[0] is always used).
struct TQMeshInfluence {
    uint8_t bone[4];
    float weight[4];
};
static_assert(sizeof(TQMeshInfluence) == 20, "TQMeshInfluence is the file's 20-byte record");

struct TQMeshImp {
    int32_t pathId;          // string-map id of the path loaded from; 0 for generated meshes
    uint8_t kind;            // KIND_FILE, KIND_MUTABLE, KIND_DECAL; informational
    uint8_t isMutable;       // 1: mutable mesh operations may rewrite it
    int32_t maxIndexCount;   // capacities of a mutable mesh
    int32_t maxVertexCount;
    int32_t maxTriangleCount;
    TQHandle handle;         // the record's own handle; null while free
    int32_t uniqueIndex;     // s_unique_index when read from a file
    mat4a internalMatrix;    // applied to the vertices when drawn
    uint32_t glIndexBuffer;  // GL element buffer; 0 = none
    void* clientIndices;     // indices in memory (16-bit for mutable meshes); null = none
    uint32_t glVertexBuffer; // GL array buffer of the GPU vertex block; 0 = none
    uint8_t* cpuVertices;    // the CPU vertex block; null = none
    uint32_t drawMode;       // GL primitive type
    int16_t indexSize;       // bytes per index: 2 or 4
    int16_t gpuStride;
    int16_t cpuStride;
    int16_t fieldCount;      // 0..6
    int8_t positionSlot;     // mutable meshes: 1 + the index of the float "a_pos"
                             // field that feeds the bounds, fixed at creation; 0: none
    uint32_t fillLayout;     // indexed mutable meshes without triangle data whose
                             // position feeds the bounds: TQMesh::fillLayoutOf their
                             // stride and position, fixed at creation; 0: any other
    TQMeshField fields[6];
    int32_t vertexCount;
    int32_t indexCount;
    int32_t boneCount;       // 0 = not skinned
    mat4a* bindPose;
    mat4a* bindPoseInv;
    uint8_t* boneParents;    // 255 = no parent
    int32_t* boneOrder;      // parent-first composition order; null when every
                             // parent already comes before its children
    TQMeshInfluence* influences; // one per vertex
    int32_t locatorCount;    // 0 when there are no bones
    TQMeshLocator* locators;
    int32_t triangleCount;
    vec3* triangleData;      // three corners per triangle, after the internal matrix
    int32_t clipCount;
    TQMeshClip* clips;
    TRS* keyframes;
    vec3 mins;               // bounds, after the internal matrix
    vec3 maxs;
    int32_t pathKey;         // string-map id the mesh is cached under; 0 = never cached
    int32_t refCount;        // holders (assign, ref)
    int32_t stamp;           // s_mark when the record was filled
};

// The sections of one mesh file as the validating read found them: header
// values and views into the caller's bytes. Every count, size, index and
// offset in it has been checked, so filling a record from it cannot read or
// write out of bounds.
struct TQMeshFile {
    int32_t version;         // clamped to 0..2
    bool hasMatrix;          // the internal matrix section is present
    bool applyMatrix;        // version 1 with a matrix: bounds and triangles go through it
    int32_t vertexCount;
    int32_t indexSize;
    int32_t gpuStride;
    int32_t cpuStride;
    int32_t fieldCount;
    int32_t indexBytes;
    int32_t gpuBytes;
    int32_t cpuBytes;
    int32_t triangleCount;
    int32_t boneCount;
    int32_t locatorCount;    // 0 without bones
    int32_t clipCount;
    int32_t keyframeCount;   // frames of all clips together
    float bounds[6];
    const uint8_t* matrix;   // 64 bytes, or null
    const uint8_t* fields;   // fieldCount records of 64 bytes
    const uint8_t* indices;  // indexBytes
    const uint8_t* gpuVertices;
    const uint8_t* cpuVertices;
    const uint8_t* triangles;
    const uint8_t* boneParents;
    const uint8_t* bindPose;
    const uint8_t* bindPoseInv; // version 2 only
    const uint8_t* locators;
    const uint8_t* influences;
    const uint8_t* clips;
    const uint8_t* keyframes;   // 40-byte TRS (version 2) or 64-byte matrices
    const uint8_t* bytes;       // the start of the parsed bytes
    // Set by a load that left the CPU vertex block and the triangle data in
    // the file (the parse never reads them; the parsed bytes hold stale
    // data there): fillRecord reads them from this reader, at their offsets
    // from `bytes`, straight into the record's arrays.
    TQResourceFile* unread;
};

class TQMesh {
public:
    static constexpr int TYPE = 11;
    static constexpr int CAPACITY = 4096;
    static constexpr int MAX_FIELDS = 6;
    enum : uint8_t { KIND_FILE = 0, KIND_MUTABLE = 1, KIND_DECAL = 2 };
    // Sizes of the file's parts.
    static constexpr int HEADER_SIZE = 76;
    static constexpr int FIELD_RECORD_SIZE = 64;
    static constexpr int FIELD_NAME_SIZE = 60;
    static constexpr int LOCATOR_RECORD_SIZE = 132;
    static constexpr int CLIP_RECORD_SIZE = 76;
    static constexpr int NAME_SIZE = 64; // locator and clip names

    static TQMeshImp s_entries[CAPACITY];
    static TQArrayManagerBase s_slots;
    static int32_t s_mark;         // starts at 1, only grows
    static int32_t s_unique_index; // one per mesh read from a file

    // The facade of a mesh handle; the null handle gives record 0. A stale
    // handle raises the handle table's error, a live one of another type
    // raises too.
    explicit TQMesh(TQHandle handle);

    // ---- the pool (TQMesh.cpp)
    // Empties the pool, resets the counters and registers the reload
    // callback of type 11.
    static void init();
    // The editor's re-initialisation hook; meshes survive it.
    static void reinit();
    // A free record, zero-filled; a full pool raises the slot manager's error.
    static int allocSlot();
    static void deallocSlot(int index);
    // Walks the pool. Null when sound, else the broken rule. For tests.
    static const char* check();

    // ---- loading (TQMesh.cpp)
    // The mesh of a path, read at most once and cached; null for "" and
    // "none". A failed load changes nothing and leaves the path uncached.
    static TQHandle load(const char* path);
    // Reads one mesh file (opened with MEASURE) into a new record and
    // uploads it; returns the record index without a handle. `path` names
    // the file in error messages. On failure the record and everything it
    // took are given back.
    static int loadAsset(TQResourceFile& file, const char* path = nullptr);
    // Replaces the mesh under a live handle with a fresh read of the path.
    // Everything that can fail comes first: on failure the handle keeps
    // naming the old, intact mesh.
    static void reloadCallback(TQHandle handle, const char* path);

    // ---- the file, in two steps (TQMesh_file.cpp)
    // Validates the bytes of one mesh file and lays out its sections, with
    // no allocation and no GL call; raises a native error naming the path.
    static void parseFile(const void* bytes, size_t size, const char* path, TQMeshFile* out);
    // The file offsets [*begin, *end) of the CPU vertex block and the
    // triangle data (adjacent in the file) as the header at `header` (its
    // first HEADER_SIZE bytes) places them in a file of `fileSize` bytes; an
    // empty range when the file is shorter than a header, the header's
    // counts are out of range or the file cannot hold the blocks (the parse
    // then refuses it).
    static void bulkRange(const void* header, int64_t fileSize, int64_t* begin, int64_t* end);
    // Fills the CPU side of a zeroed record from a parsed file (arrays,
    // names, the version rules). On failure (out of memory, or a file that
    // shrank before its blocks left in it were read) the record's arrays are
    // released before the error goes on.
    static void fillRecord(TQMeshImp& e, const TQMeshFile& file);
    // Creates the record's GL buffers from the parsed file's blocks
    // (TQMesh_gl.cpp).
    static void uploadRecord(TQMeshImp& e, const TQMeshFile& file);
    // Test seam: with false, loads skip uploadRecord, so CPU-side tests and
    // thread suites need no GL context (such meshes cannot be drawn).
    static void setUploadEnabled(bool enabled);

    // ---- references, mark and sweep (TQMesh.cpp)
    static void mark();
    // Frees every generated mesh that nothing holds and that was made before
    // the latest mark.
    static void sweep();
    void ref();
    // A generated mesh whose last reference goes is freed at once. Refuses a
    // mesh without references.
    void unref();
    // Stores `mesh` into a holder's field: references the new mesh first,
    // then releases the old one, so assigning the held mesh changes nothing.
    static TQHandle* assign(TQHandle* field, TQHandle mesh);
    // Frees the record and its handle at once when the sweep test allows it.
    void attemptKill();
    // Frees the record, its arrays, its GL buffers and its handle.
    void kill();

    // ---- binding and drawing (TQMesh_gl.cpp)
    void setMode(uint32_t mode);
    // Points the shader's attributes at the extra streams' descriptors, then
    // at the mesh's own in order, skipping those a stream supplies: GPU
    // fields in the GL vertex buffer, CPU fields in client memory. The array
    // buffer is bound again only when it changes between own descriptors.
    void bind(TQShader& shader, TQMeshAux* streams, int streamCount);
    // Binds, then draws as reRender does.
    void debugRender(TQShader& shader, TQMeshAux* streams, int streamCount, int first, int last);
    // Draws the whole mesh (first = last = 0) or the index range first to
    // last (vertices when it has no indices) without binding anything: it
    // repeats the draw of a mesh just bound. A range is held to the mesh's
    // indices. More than one instance draws the range instanced.
    void reRender(int first, int last, int instances = 1);
    // (TQMesh.cpp) The CPU-side data of one attribute (location CPU, that name id, type
    // and component count) with its stride; null when there is none.
    void* getRamData(int nameId, char type, int count, int& stride) const;

    // ---- mutable meshes (TQMesh_mutable.cpp)
    // A mesh in CPU memory with these capacities and fields (all moved to
    // the CPU block), empty; flags bit 0 keeps triangle data for
    // (maxIndices + 2) / 3 triangles. Without indices (maxIndices 0) it never
    // gains any. Sizes, types, component counts and offsets are checked
    // before anything is allocated.
    static TQHandle createMutableMesh(int maxIndices, int maxVertices, int stride, int fieldCount,
                                      const TQMeshField* fields, int flags);
    // The script form: an array of "tqeng.TQMeshField" objects.
    static TQHandle createMutableMesh2(int maxIndices, int maxVertices, int stride, tqvm::Array* fields, int flags);
    // Grows the capacities to exactly the sizes asked, keeping the contents;
    // smaller sizes only cut the counts.
    void resizeMutableMesh(int maxIndices, int maxVertices);
    // Empties the mesh and sets the bounds to the origin; storage stays.
    void clear();
    // Appends polygonCount polygons of verticesPerPolygon vertices packed at
    // the CPU stride, growing the mesh first when `grow` is set.
    void addPolygons(const void* data, int byteLength, int verticesPerPolygon, int polygonCount, bool grow);
    // For a producer whose mesh has vertices of Stride bytes with a float
    // position of PositionCount components at byte PositionOffset: one
    // polygon of n vertices (0 to MAX_FILLED_POLYGON), written by fill(out)
    // as n vertices at out, appended as addPolygons(out, MAX_FILLED_POLYGON
    // x Stride, n, 1, true) appends it. A triangle or quad that fits is
    // filled straight into the mesh (TQMesh_append.h); anything else is
    // filled into a buffer and goes the general way. The same vertices,
    // indices, bounds and errors either way.
    static constexpr int MAX_FILLED_POLYGON = 4;
    static constexpr uint32_t fillLayoutOf(int stride, int positionOffset, int positionCount)
    {
        return 1u << 31 | (uint32_t)stride | (uint32_t)positionOffset << 16 | (uint32_t)positionCount << 24;
    }
    template <int Stride, int PositionOffset, int PositionCount, typename Fill>
    void addPolygonFilled(int n, Fill&& fill);
    // Appends one line segment, triangle or quad (any vertex count without
    // indices). An index or triangle-store failure leaves the copied vertex
    // bytes and the grown bounds behind, the vertex count not raised.
    void addPolygon(const void* vertexData, int vertexCount);
    // Reserves quadCount quads (indices written, counts raised) and returns
    // the start of the CPU vertices; the caller writes the new quads'
    // vertices where the vertex count stood, then calls endDirectAddQuads to
    // grow the bounds by every vertex.
    float* startDirectAddQuads(int quadCount);
    void endDirectAddQuads();
    // Appends one quad without bounds or triangle data.
    void addSimpleQuad(const void* vertexData);
    // New line meshes of the gizmos: the cube [-1, 1]^3, a camera's view
    // volume (depth along +z) and a cone from (0, 0, 1) to a rim at z = -1.
    static TQHandle getWireBox();
    static TQHandle createPerspectiveCameraBox(float near, float far, float halfWidth, float halfHeight);
    static TQHandle getWireCone();

    // ---- decal meshes (TQMesh_decal.cpp)
    // The triangles of `mesh` (world matrix meshWorld) clipped against the
    // decal box decalWorld maps [-1, 1]^3 to: a new generated mesh of
    // TQDecalVertex in box space whose internal matrix takes them into the
    // mesh's space. Null when the mesh has no triangle data or nothing of it
    // lies in the box. A GL error is fatal.
    static TQHandle createDecalMesh(TQHandle mesh, const mat4a& decalWorld, const mat4a& meshWorld);

    // ---- ray tests (TQMesh_ray.cpp)
    // The nearest triangle hit below *distance along dir (in units of dir),
    // after a coarse test on the bounds; a miss leaves both outputs alone.
    bool collide(const vec3& origin, const vec3& dir, float* distance, vec3* normal) const;
    // The same triangle test on the fan of a convex polygon; no normal.
    static bool polyCollide(const vec3* corners, int count, const vec3& origin, const vec3& dir, float* distance);

    // ---- accessors
    TQMeshImp& record() const { return s_entries[m_index]; }
    int getIndex() const { return m_index; }
    int getPath() const { return record().pathId; }
    vec3* getMins() const { return &record().mins; }
    vec3* getMaxs() const { return &record().maxs; }
    int getVertexCount() const { return record().vertexCount; }
    int getIndexCount() const { return record().indexCount; }
    int getMaxIndexCount() const { return record().maxIndexCount; }
    int getMaxVertexCount() const { return record().maxVertexCount; }
    vec3* getTriangleData() const { return record().triangleData; }
    int getTriangleCount() const { return record().triangleCount; }
    mat4a* getInternalMatrix() const { return &record().internalMatrix; }
    mat4a* getBindPose() const { return record().bindPose; }
    mat4a* getBindPoseInv() const { return record().bindPoseInv; }
    uint8_t* getBoneParents() const { return record().boneParents; }
    int getBoneCount() const { return record().boneCount; }
    TQMeshInfluence* getInfluences() const { return record().influences; }
    TQMeshLocator* getLocators() const { return record().locators; }
    int getLocatorCount() const { return record().locatorCount; }
    TQMeshClip* getClips() const { return record().clips; }
    int getClipCount() const { return record().clipCount; }

    // ---- clips (TQMesh_clip.cpp), by clip name id
    bool hasClip(int id) const;
    // A missing clip raises "Couldn't find clip.".
    int getClipFPS(int id) const;
    int getClipFrameCount(int id) const;
    // Samples the clip at `time` seconds: composes the keyframes around it
    // down the hierarchy into pose and next (boneCount TRS each, relative to
    // the mesh), then interpolates the two into pose unless interpolation is
    // disabled. Any time, rate or frame count the clip holds samples a frame
    // inside it: a looped time wraps, any other holds at the clip's ends.
    // A missing clip raises "Couldn't find appropriate clip.". Reads only the
    // record and the engine flags, so pose jobs call it on worker threads.
    void getBonesPreMultiplied(int id, float time, bool looped, TRS* pose, TRS* next) const;

private:
    const TQMeshClip* findClip(int id) const;
    // (TQMesh_clip.cpp) Works out boneOrder from the parents, once per load.
    static void orderBones(TQMeshImp& e);
    // (TQMesh.cpp) Frees the record's arrays; frees everything, its handle
    // too, and returns the record to the pool.
    static void freeArrays(TQMeshImp& e);
    static void releaseRecord(int index);
    // (TQMesh_gl.cpp) Deletes the record's GL buffers.
    static void deleteBuffers(TQMeshImp& e);
    // (TQMesh_mutable.cpp) The last "a_pos" field when it holds floats,
    // which alone feeds the bounds and the triangle data: found once when a
    // mutable mesh is made (its fields never change), as 1 + its index.
    static int8_t findPositionSlot(const TQMeshImp& e);
    // The record's fillLayout, from its fields, stride, indices and triangle
    // data.
    static uint32_t findFillLayout(const TQMeshImp& e);
    const TQMeshField* positionField() const;
    void requireMutable(const char* message) const;
    // Refuses vertices first..first + n - 1 on an indexed mesh when a 16-bit
    // index cannot name the last of them.
    void requireIndexable(int first, int n) const;
    void appendPolygon(const uint8_t* src, int n, const TQMeshField* position);

    int32_t m_index;
};
