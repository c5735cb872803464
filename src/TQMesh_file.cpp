// The mesh file: the validating read (parseFile) and the filling of a record
// from it (fillRecord), which takes the CPU vertex block and the triangle
// data from the file itself when the load left them there. Neither calls
// GL; uploadRecord (TQMesh_gl.cpp) makes the GL buffers afterwards.
//
// parseFile checks every count, size, index and offset before anything is
// allocated: animation, skinning, locators and drawing index by these
// values, so a file that passes cannot make any of them read or write out of
// bounds, and a refused file leaves the pool, the handles and the allocation
// count as they were.

#include "TQMesh.h"

#include "TQByteReader.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "collections/TQContainerAlloc.h"
#include "tqvm/TQNativeError.h"

#include <GL/glew.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kMatrixSize = 64;
constexpr int kTriangleSize = 36;
constexpr int kInfluenceSize = 20;
constexpr int kTRSSize = 40;
constexpr uint8_t kNoBone = 255;

static_assert(sizeof(TRS) == kTRSSize, "keyframes are copied as the file's 40-byte TRS");
static_assert(sizeof(mat4a) == kMatrixSize, "matrices are copied as the file's 16 floats");

// Every refusal of a file: the reason and the path.
[[noreturn]] __attribute__((format(printf, 2, 3))) void refuse(const char* path, const char* fmt, ...)
{
    char reason[512];
    va_list args;
    va_start(args, fmt);
    vsnprintf(reason, sizeof(reason), fmt, args);
    va_end(args);
    TQ_RAISE("TQMesh load %s: '%s'", reason, path);
}

int typeSize(char type)
{
    return type == 'f' ? 4 : 1;
}

uint32_t readIndex(const uint8_t* p, int size)
{
    if (size == 2) return (uint32_t)p[0] | ((uint32_t)p[1] << 8);
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

int32_t readI32(const uint8_t* p)
{
    return (int32_t)readIndex(p, 4);
}

// A name stored in a field of `size` bytes (at most NAME_SIZE), copied into
// `out` and terminated; a name without a NUL is cut to its field.
void copyName(char (&out)[TQMesh::NAME_SIZE + 1], const uint8_t* p, size_t size)
{
    size_t n = strnlen((const char*)p, size);
    memcpy(out, p, n);
    out[n] = '\0';
}

int nameId(const uint8_t* p, size_t size)
{
    char name[TQMesh::NAME_SIZE + 1];
    copyName(name, p, size);
    return TQStringMap::fetchId(name);
}

// One parsed file's walk in file order; owns the cursor.
struct Parse {
    TQByteReader reader;
    const char* path;
    TQMeshFile& out;

    const uint8_t* section(int64_t count, int64_t recordSize, const char* what)
    {
        if (!reader.fits((uint64_t)count, (uint64_t)recordSize)) refuse(path, "truncated %s", what);
        return count > 0 ? reader.view((size_t)(count * recordSize)) : nullptr;
    }

    void header()
    {
        if (reader.size() < (size_t)TQMesh::HEADER_SIZE) refuse(path, "truncated header");
        decodeHeader();
        checkHeader();
    }
    void decodeHeader();
    void checkHeader();
    void sections();
    void checkFields();
    void checkVertexBlocks();
    void checkIndices();
    void checkSkeleton();
    void checkClips();
};

void Parse::decodeHeader()
{
    reader.u32(); // not read
    int32_t version = reader.i32();
    int32_t hasMatrix = reader.i32();
    out.version = version < 0 ? 0 : (version > 2 ? 2 : version);
    out.hasMatrix = out.version >= 2 || (out.version == 1 && hasMatrix > 0);
    out.applyMatrix = out.version == 1 && hasMatrix > 0;
    out.vertexCount = reader.i32();
    out.indexSize = reader.i8();
    out.gpuStride = reader.i8();
    out.cpuStride = reader.i8();
    out.fieldCount = reader.i8();
    out.indexBytes = reader.i32();
    out.gpuBytes = reader.i32();
    out.cpuBytes = reader.i32();
    out.triangleCount = reader.i32();
    out.boneCount = reader.i32();
    out.locatorCount = reader.i32();
    out.clipCount = reader.i32();
    out.keyframeCount = reader.i32();
    for (float& b : out.bounds) b = reader.f32();
}

void Parse::checkHeader()
{
    // An i8 field count of -1 passes a "> 6" test and then indexes the
    // descriptors backwards.
    if (out.fieldCount > TQMesh::MAX_FIELDS) refuse(path, "exceeded field count");
    if (out.fieldCount < 0) refuse(path, "negative field count %d", out.fieldCount);
    // 0 would divide the index count by zero; 1 and 3 make draws read past
    // the element buffer.
    if (out.indexSize != 2 && out.indexSize != 4) refuse(path, "index size %d is neither 2 nor 4", out.indexSize);
    // Strides are i8: above 127 they come out negative, and GL refuses a
    // negative stride with an error that ends the process.
    if (out.gpuStride < 0) refuse(path, "GPU stride %d above 127", out.gpuStride & 0xff);
    if (out.cpuStride < 0) refuse(path, "CPU stride %d above 127", out.cpuStride & 0xff);

    struct Count {
        int32_t value;
        const char* name;
    };
    const Count counts[] = {
        {out.vertexCount, "vertex count"},       {out.indexBytes, "index block size"},
        {out.gpuBytes, "GPU vertex block size"}, {out.cpuBytes, "CPU vertex block size"},
        {out.triangleCount, "triangle count"},   {out.boneCount, "bone count"},
        {out.clipCount, "clip count"},           {out.keyframeCount, "keyframe count"},
    };
    for (const Count& c : counts)
        if (c.value < 0) refuse(path, "negative %s %d", c.name, c.value);
    // Locators belong to the skeleton: without bones the count is not read.
    if (out.boneCount == 0) out.locatorCount = 0;
    if (out.locatorCount < 0) refuse(path, "negative locator count %d", out.locatorCount);
}

void Parse::sections()
{
    out.matrix = out.hasMatrix ? section(1, kMatrixSize, "internal matrix") : nullptr;
    out.fields = section(out.fieldCount, TQMesh::FIELD_RECORD_SIZE, "field records");
    out.indices = section(out.indexBytes, 1, "index block");
    out.gpuVertices = section(out.gpuBytes, 1, "GPU vertex block");
    out.cpuVertices = section(out.cpuBytes, 1, "CPU vertex block");
    out.triangles = section(out.triangleCount, kTriangleSize, "triangle data");
    if (out.boneCount > 0) {
        out.boneParents = section(out.boneCount, 1, "bone parents");
        out.bindPose = section(out.boneCount, kMatrixSize, "bind pose");
        out.bindPoseInv = out.version >= 2 ? section(out.boneCount, kMatrixSize, "inverse bind pose") : nullptr;
        out.locators = section(out.locatorCount, TQMesh::LOCATOR_RECORD_SIZE, "locators");
        out.influences = section(out.vertexCount, kInfluenceSize, "influences");
    }
    if (out.clipCount > 0) {
        out.clips = section(out.clipCount, TQMesh::CLIP_RECORD_SIZE, "clip records");
        // Bounded by the bytes left, so the product cannot overflow 64 bits.
        if (!reader.fits((uint64_t)out.keyframeCount, 1)) refuse(path, "truncated keyframes");
        int64_t records = (int64_t)out.keyframeCount * out.boneCount;
        out.keyframes = section(records, out.version >= 2 ? kTRSSize : kMatrixSize, "keyframes");
    }
}

void Parse::checkFields()
{
    for (int i = 0; i < out.fieldCount; ++i) {
        const uint8_t* f = out.fields + i * TQMesh::FIELD_RECORD_SIZE;
        uint8_t location = f[0], offset = f[1], count = f[3];
        char type = (char)f[2];
        char name[TQMesh::NAME_SIZE + 1];
        copyName(name, f + 4, TQMesh::FIELD_NAME_SIZE);
        if (location != TQMeshField::GPU && location != TQMeshField::CPU)
            refuse(path, "field '%s' location %d is neither 0 nor 1", name, location);
        if (type != 'f' && type != 'b' && type != 'B') refuse(path, "field '%s' type %d is not f, b or B", name, f[2]);
        // GL refuses other component counts with an error that ends the process.
        if (count < 1 || count > 4) refuse(path, "field '%s' component count %d is not 1 to 4", name, count);
        int stride = location == TQMeshField::GPU ? out.gpuStride : out.cpuStride;
        if (offset + count * typeSize(type) > stride)
            refuse(path, "field '%s' passes its block's stride %d", name, stride);
    }
}

void Parse::checkVertexBlocks()
{
    // A block that holds attributes (or any bytes at all) must hold every
    // vertex: draws and skinning read vertex count x stride bytes of it.
    const struct {
        uint8_t location;
        int32_t bytes;
        int32_t stride;
        const char* name;
    } blocks[] = {
        {TQMeshField::GPU, out.gpuBytes, out.gpuStride, "GPU"},
        {TQMeshField::CPU, out.cpuBytes, out.cpuStride, "CPU"},
    };
    for (const auto& b : blocks) {
        bool used = b.bytes > 0;
        for (int i = 0; i < out.fieldCount; ++i) used |= out.fields[i * TQMesh::FIELD_RECORD_SIZE] == b.location;
        if (used && (int64_t)b.bytes < (int64_t)out.vertexCount * b.stride)
            refuse(path, "%s vertex block of %d bytes is smaller than %d vertices x stride %d", b.name, b.bytes,
                   out.vertexCount, b.stride);
    }
}

void Parse::checkIndices()
{
    int count = out.indexBytes / out.indexSize;
    for (int i = 0; i < count; ++i) {
        uint32_t index = readIndex(out.indices + (size_t)i * out.indexSize, out.indexSize);
        if (index >= (uint32_t)out.vertexCount)
            refuse(path, "index %u at %d is at or past the vertex count %d", index, i, out.vertexCount);
    }
}

void Parse::checkSkeleton()
{
    int bones = out.boneCount;
    for (int b = 0; b < bones; ++b) {
        uint8_t parent = out.boneParents[b];
        if (parent != kNoBone && parent >= bones) refuse(path, "bone %d parent %d past the bone count %d", b, parent, bones);
    }
    // Only bones 0..254 can be parents, so a cycle lies among them: a walk up
    // from any of them that takes more than 255 steps is going round one.
    int walkable = bones < kNoBone ? bones : kNoBone;
    for (int b = 0; b < walkable; ++b) {
        int at = b;
        for (int steps = 0; at != kNoBone; ++steps) {
            if (steps > kNoBone) refuse(path, "bone parents form a cycle through bone %d", b);
            at = out.boneParents[at];
        }
    }
    for (int i = 0; i < out.locatorCount; ++i) {
        int32_t bone = readI32(out.locators + (size_t)i * TQMesh::LOCATOR_RECORD_SIZE);
        if (bone < 0 || bone >= bones) refuse(path, "locator %d bone %d past the bone count %d", i, bone, bones);
    }
    // Skinning always uses the first influence and stops at the first later
    // bone 255.
    for (int v = 0; v < out.vertexCount; ++v) {
        const uint8_t* bone = out.influences + (size_t)v * kInfluenceSize;
        for (int k = 0; k < 4; ++k) {
            if (k > 0 && bone[k] == kNoBone) break;
            if (bone[k] >= bones) refuse(path, "vertex %d influence bone %d past the bone count %d", v, bone[k], bones);
        }
    }
}

void Parse::checkClips()
{
    for (int i = 0; i < out.clipCount; ++i) {
        const uint8_t* c = out.clips + (size_t)i * TQMesh::CLIP_RECORD_SIZE;
        int32_t first = readI32(c + 4), frames = readI32(c + 8);
        if (frames <= 0) refuse(path, "clip %d has no frames", i);
        if (first < 0 || (int64_t)first + frames > out.keyframeCount)
            refuse(path, "clip %d frames %d..%lld reach past the %d keyframes", i, first, (long long)first + frames - 1,
                   out.keyframeCount);
    }
}

template <typename T>
T* allocArray(int64_t count)
{
    return count > 0 ? (T*)TQ_CONTAINER_ALLOC(sizeof(T) * (uint64_t)count) : nullptr;
}

// Copies the `n` bytes of a block at `src` in the parsed bytes into `dst`, or
// reads them from the file when the load left the block there.
void copyBlock(void* dst, const uint8_t* src, size_t n, const TQMeshFile& f)
{
    if (n == 0) return;
    if (!f.unread) {
        memcpy(dst, src, n);
        return;
    }
    f.unread->seek(src - f.bytes);
    f.unread->read(dst, (int)n);
}

mat4a readMatrix(const uint8_t* p)
{
    mat4a m;
    memcpy(m.m, p, sizeof(m.m));
    return m;
}

void fillSkeleton(TQMeshImp& e, const TQMeshFile& f)
{
    int bones = f.boneCount;
    e.boneParents = allocArray<uint8_t>(bones);
    e.bindPose = allocArray<mat4a>(bones);
    e.bindPoseInv = allocArray<mat4a>(bones);
    e.influences = allocArray<TQMeshInfluence>(f.vertexCount);
    e.locators = allocArray<TQMeshLocator>(f.locatorCount);
    memcpy(e.boneParents, f.boneParents, (size_t)bones);
    memcpy((void*)e.bindPose, f.bindPose, (size_t)bones * kMatrixSize);
    if (f.bindPoseInv) {
        memcpy((void*)e.bindPoseInv, f.bindPoseInv, (size_t)bones * kMatrixSize);
    } else {
        for (int b = 0; b < bones; ++b) e.bindPoseInv[b] = invert(e.bindPose[b]);
    }
    for (int i = 0; i < f.locatorCount; ++i) {
        const uint8_t* p = f.locators + (size_t)i * TQMesh::LOCATOR_RECORD_SIZE;
        TQMeshLocator& l = e.locators[i];
        l.bone = readI32(p);
        l.nameId = nameId(p + 4, TQMesh::NAME_SIZE);
        l.matrix = readMatrix(p + 4 + TQMesh::NAME_SIZE);
        // Versions 0 and 1 store locators relative to their bone.
        if (f.version < 2) l.matrix = e.bindPose[l.bone] * l.matrix;
    }
    e.locatorCount = f.locatorCount;
    if (f.vertexCount > 0) memcpy((void*)e.influences, f.influences, (size_t)f.vertexCount * kInfluenceSize);
}

void fillClips(TQMeshImp& e, const TQMeshFile& f)
{
    int64_t records = (int64_t)f.keyframeCount * f.boneCount;
    e.clips = allocArray<TQMeshClip>(f.clipCount);
    e.keyframes = allocArray<TRS>(records);
    if (f.version >= 2) {
        if (records > 0) memcpy((void*)e.keyframes, f.keyframes, (size_t)records * kTRSSize);
    } else {
        for (int64_t k = 0; k < records; ++k) e.keyframes[k].decompose(readMatrix(f.keyframes + k * kMatrixSize));
    }
    for (int i = 0; i < f.clipCount; ++i) {
        const uint8_t* p = f.clips + (size_t)i * TQMesh::CLIP_RECORD_SIZE;
        TQMeshClip& c = e.clips[i];
        c.fps = readI32(p);
        c.keyframes = e.keyframes ? e.keyframes + (int64_t)readI32(p + 4) * f.boneCount : nullptr;
        c.frames = readI32(p + 8);
        c.nameId = nameId(p + 12, TQMesh::NAME_SIZE);
    }
    e.clipCount = f.clipCount;
}

} // namespace

void TQMesh::parseFile(const void* bytes, size_t size, const char* path, TQMeshFile* out)
{
    memset((void*)out, 0, sizeof(*out));
    out->bytes = (const uint8_t*)bytes;
    Parse p{TQByteReader(bytes, size, path), path, *out};
    p.header();
    p.sections();
    p.checkFields();
    p.checkVertexBlocks();
    p.checkIndices();
    if (out->boneCount > 0) p.checkSkeleton();
    p.checkClips();
}

void TQMesh::bulkRange(const void* header, int64_t fileSize, int64_t* begin, int64_t* end)
{
    *begin = *end = 0;
    if (fileSize < HEADER_SIZE) return;
    TQMeshFile h;
    memset((void*)&h, 0, sizeof(h));
    Parse p{TQByteReader(header, (size_t)HEADER_SIZE, "mesh"), "mesh", h};
    p.decodeHeader();
    if (h.fieldCount < 0 || h.fieldCount > MAX_FIELDS || h.indexBytes < 0 || h.gpuBytes < 0 || h.cpuBytes < 0 ||
        h.triangleCount < 0)
        return;
    // The sections before them, in the order Parse::sections walks them.
    int64_t at = HEADER_SIZE + (h.hasMatrix ? kMatrixSize : 0) + (int64_t)h.fieldCount * FIELD_RECORD_SIZE +
                 h.indexBytes + h.gpuBytes;
    int64_t past = at + h.cpuBytes + (int64_t)h.triangleCount * kTriangleSize;
    if (past > fileSize) return;
    *begin = at;
    *end = past;
}

void TQMesh::fillRecord(TQMeshImp& e, const TQMeshFile& f)
{
    e.internalMatrix.identity();
    if (f.matrix) e.internalMatrix = readMatrix(f.matrix);
    e.mins = vec3(f.bounds[0], f.bounds[1], f.bounds[2]);
    e.maxs = vec3(f.bounds[3], f.bounds[4], f.bounds[5]);
    // Version 1 files with a matrix store bounds and triangles before it; the
    // two corners are moved, not re-sorted, so a mirroring matrix gives
    // min > max on its axis.
    if (f.applyMatrix) {
        e.mins = e.internalMatrix * e.mins;
        e.maxs = e.internalMatrix * e.maxs;
    }
    e.indexSize = (int16_t)f.indexSize;
    e.gpuStride = (int16_t)f.gpuStride;
    e.cpuStride = (int16_t)f.cpuStride;
    e.indexCount = f.indexBytes / f.indexSize;
    e.vertexCount = f.vertexCount;
    e.drawMode = GL_TRIANGLES;

    try {
        for (int i = 0; i < f.fieldCount; ++i) {
            const uint8_t* p = f.fields + i * FIELD_RECORD_SIZE;
            e.fields[i] = TQMeshField{p[0], p[1], (char)p[2], p[3], nameId(p + 4, FIELD_NAME_SIZE)};
        }
        e.fieldCount = (int16_t)f.fieldCount;

        e.cpuVertices = allocArray<uint8_t>(f.cpuBytes);
        copyBlock(e.cpuVertices, f.cpuVertices, (size_t)f.cpuBytes, f);

        e.triangleData = allocArray<vec3>((int64_t)f.triangleCount * 3);
        copyBlock((void*)e.triangleData, f.triangles, (size_t)f.triangleCount * kTriangleSize, f);
        if (f.applyMatrix)
            for (int i = 0; i < f.triangleCount * 3; ++i) e.triangleData[i] = e.internalMatrix * e.triangleData[i];
        e.triangleCount = f.triangleCount;

        e.boneCount = f.boneCount;
        if (f.boneCount > 0) {
            fillSkeleton(e, f);
            orderBones(e);
        }
        if (f.clipCount > 0) fillClips(e, f);
    } catch (...) {
        TQMesh::freeArrays(e);
        throw;
    }
}
