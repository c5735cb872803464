// Mutable meshes: records of the mesh pool that live in CPU memory and are
// filled at run time, usually cleared and refilled every frame. Every field
// lies in the CPU vertex block and the indices are 16-bit client indices, so
// drawing hands the arrays to GL directly and nothing is ever uploaded.
//
// Sizes come from scripts and the editor. They are checked in 64 bits before
// anything is written, so a negative or overflowing count never reaches an
// allocation or a copy.

#include "TQMesh.h"
#include "TQMesh_append.h"

#include "TQMemory.h"
#include "TQStringMap.h"
#include "collections/TQContainerAlloc.h"
#include "tqvm/TQNativeError.h"
#include "tqvm/TQVM.h"

#include <GL/glew.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Bit tested in the flags of createMutableMesh. When set, the mesh also keeps the three corner
// positions of every triangle appended by appendPolygon.
constexpr int kFlagTriangleData = 1;

// The parameter is 64 bits wide so that a caller can hand over a product before it is narrowed,
// provided one factor is widened first. With 100,000,000 vertices of 32 bytes the product is
// 3,200,000,000, above INT32_MAX, so it raises instead of wrapping to a negative size.
int32_t checkedCount(int64_t value, const char* what)
{
    if (value < 0 || value > INT32_MAX) TQ_RAISE("TQMesh %s out of range: %lld", what, (long long)value);
    return (int32_t)value;
}

// Every type other than 'f' counts as one byte, so the type has to be checked before this result
// is relied on.
int componentSize(char type)
{
    return type == 'f' ? 4 : 1;
}

// One descriptor as a creator hands it over, before it is narrowed into a
// TQMeshField. A bad type or count ends the process in GL when drawn, and a
// field past the stride reads beyond the vertices.
void checkField(int index, int type, int count, int offset, int stride)
{
    if (type != 'f' && type != 'b' && type != 'B')
        TQ_RAISE("TQMesh field %d has type %d: not 'f', 'b' or 'B'", index, type);
    if (count < 1 || count > 4) TQ_RAISE("TQMesh field %d has %d components: not 1 to 4", index, count);
    if (offset < 0 || offset > 127) TQ_RAISE("TQMesh field %d has offset %d: not 0 to 127", index, offset);
    // The count and offset are already bounded here, so the sum cannot overflow. With a stride of
    // 16, three floats at offset 4 end at byte 16 and pass; at offset 8 they would end at 20 and
    // raise.
    if (offset + count * componentSize((char)type) > stride)
        TQ_RAISE("TQMesh field %d passes the stride of %d bytes", index, stride);
}

// A count of zero gives null rather than an empty block. The mesh code relies on this: null
// clientIndices is what marks a mesh that has no indices.
template <typename T>
T* allocArray(int64_t count)
{
    return count > 0 ? (T*)TQ_CONTAINER_ALLOC(sizeof(T) * (uint64_t)count) : nullptr;
}

// A polygon's vertices are a few hundred bytes at most: copied in line
// rather than through a library call.
void copyVertices(uint8_t* dst, const uint8_t* src, size_t bytes)
{
    // Only whole multiples of 16 up to 256 bytes take the loop below. Four vertices of 32 bytes
    // are 128 bytes and go in 8 steps; three vertices of 20 bytes are 60 and go to memcpy. The two
    // ranges must not overlap in either case.
    if (bytes % 16 != 0 || bytes > 256) {
        memcpy(dst, src, bytes);
        return;
    }
    for (size_t k = 0; k < bytes; k += 16) memcpy(dst + k, src + k, 16);
}

// Fills six entries of out, all naming vertices first to first + 3. The caller must have checked
// that there is room for the six.
void writeQuadIndices(uint16_t* out, int first)
{
    TQMeshAppend::writeIndices(out, first, 4);
}

template <int C>
void growBoundsBy(TQMeshImp& e, const uint8_t* vertices, int count, int stride, int offset)
{
    TQMeshAppend::growBounds<C>(e.mins, e.maxs, vertices, count, stride, offset);
}

// Turns the run-time component count into a template argument, so the loop over the vertices works
// with a constant. A count outside 1 to 3 leaves the bounds as they are, which is why callers cap
// a four-component position at 3.
void growBoundsOver(TQMeshImp& e, const uint8_t* vertices, int count, int stride, int offset, int components)
{
    if (components == 3) growBoundsBy<3>(e, vertices, count, stride, offset);
    else if (components == 2) growBoundsBy<2>(e, vertices, count, stride, offset);
    else if (components == 1) growBoundsBy<1>(e, vertices, count, stride, offset);
}

// The text "a_pos", compared in line: this runs on every append.
bool isPositionName(const char* s)
{
    // The && chain stops at the first difference, so a shorter string is never read past its
    // terminator. The final test for 0 refuses longer names such as "a_pos2".
    return s[0] == 'a' && s[1] == '_' && s[2] == 'p' && s[3] == 'o' && s[4] == 's' && s[5] == 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Creation

TQHandle TQMesh::createMutableMesh(int maxIndices, int maxVertices, int stride, int fieldCount,
                                   const TQMeshField* fields, int flags)
{
    if (fieldCount > MAX_FIELDS) TQ_RAISE("Exceeded maximum number of mesh fields: %d\n", MAX_FIELDS);
    checkedCount(fieldCount, "field count");
    checkedCount(maxIndices, "index capacity");
    checkedCount(maxVertices, "vertex capacity");
    // The stride is stored in an int16_t, so a larger value would change when narrowed.
    if (stride < 0 || stride > INT16_MAX) TQ_RAISE("TQMesh stride out of range: %d", stride);
    checkedCount((int64_t)maxVertices * stride, "vertex block size");
    checkedCount((int64_t)maxIndices * 2, "index block size");
    // All arguments are checked before a slot is taken, so a bad field raises without touching the
    // pool.
    for (int i = 0; i < fieldCount; ++i) checkField(i, fields[i].type, fields[i].count, fields[i].offset, stride);

    int index = allocSlot();
    TQMeshImp& e = s_entries[index];
    try {
        e.stamp = s_mark;
        e.kind = KIND_MUTABLE;
        e.isMutable = 1;
        e.internalMatrix.identity();
        // An index size of 0 records for good that the mesh was made without indices;
        // resizeMutableMesh reads it and then never allocates any.
        e.indexSize = maxIndices > 0 ? 2 : 0;
        e.cpuStride = (int16_t)stride;
        e.maxIndexCount = maxIndices;
        e.maxVertexCount = maxVertices;
        if (flags & kFlagTriangleData) {
            // Three indices make a triangle, rounded up: 7 indices give room for 3 triangles. The
            // sum is done in 64 bits because adding 2 to INT32_MAX would overflow.
            e.maxTriangleCount = (int32_t)(((int64_t)maxIndices + 2) / 3);
            e.triangleData = allocArray<vec3>((int64_t)e.maxTriangleCount * 3);
        }
        e.clientIndices = allocArray<uint16_t>(maxIndices);
        e.cpuVertices = allocArray<uint8_t>((int64_t)maxVertices * stride);
        e.fieldCount = (int16_t)fieldCount;
        e.drawMode = GL_TRIANGLES;
        for (int i = 0; i < fieldCount; ++i) {
            e.fields[i] = fields[i];
            // Whatever location the caller gave is replaced. A field left as GPU would make bind
            // take its data from the GL vertex buffer, which a mutable mesh does not have.
            e.fields[i].location = TQMeshField::CPU;
        }
        // These two steps depend on what is set above. The position slot is searched in the copied
        // fields, and the fill layout then reads that slot together with the stride, the index
        // block and the triangle data.
        e.positionSlot = findPositionSlot(e);
        e.fillLayout = findFillLayout(e);
        e.handle = TQHandle::alloc(TYPE, index);
    } catch (...) {
        // Once allocSlot has succeeded, any failure has to release the record before the error
        // travels on, or the slot would stay taken by a half-built mesh.
        releaseRecord(index);
        throw;
    }
    return e.handle;
}

// Takes the descriptors as managed objects, reads their members into native TQMeshField values and
// passes those to createMutableMesh, which does the allocation and repeats the checks.
TQHandle TQMesh::createMutableMesh2(int maxIndices, int maxVertices, int stride, tqvm::Array* fields, int flags)
{
    if (!fields) TQ_RAISE("TQMesh::createMutableMesh2 without a field array");
    // Has to come before the loop, because the local array of descriptors holds exactly MAX_FIELDS
    // entries.
    if (fields->length > MAX_FIELDS) TQ_RAISE("Exceeded maximum number of mesh fields: %d\n", MAX_FIELDS);
    static const char* const kClass = "tqeng.TQMeshField";
    int entriesAt = 0, typeAt = 0, offsetAt = 0;
    // These VM calls return non-zero on failure, so the chain stops at the first one that fails
    // and its error message can be reported. The member offsets are the same for every object and
    // are looked up once.
    if (tqvm::VM::getMemberVariableOffset(kClass, "m_entries", &entriesAt) ||
        tqvm::VM::getMemberVariableOffset(kClass, "m_type", &typeAt) ||
        tqvm::VM::getMemberVariableOffset(kClass, "m_offset", &offsetAt))
        TQ_RAISE("TQMesh::createMutableMesh2: %s", tqvm::VM::getErrorMessage());

    TQMeshField made[MAX_FIELDS] = {};
    int count = fields->length > 0 ? fields->length : 0;
    for (int i = 0; i < count; ++i) {
        tqvm::Box object;
        // The array holds 32-bit object handles, so each is read as a uint32_t and widened into
        // the box. A handle of 0 is a null element and is refused below.
        object.u64 = ((const uint32_t*)fields->data)[i];
        bool isField = false;
        // The class test must precede the member reads: the offsets belong to this class, and in
        // another kind of object they would point at unrelated data.
        if (object.handle == 0 || tqvm::VM::objectInstanceOf(kClass, object, &isField) || !isField)
            TQ_RAISE("TQMesh::createMutableMesh2: field %d is not a %s", i, kClass);
        int32_t entries = 0, type = 0, offset = 0;
        tqvm::Box key;
        char name[64] = {};
        if (tqvm::VM::getMemberData(object, entriesAt, 4, &entries) ||
            tqvm::VM::getMemberData(object, typeAt, 4, &type) ||
            tqvm::VM::getMemberData(object, offsetAt, 4, &offset) ||
            tqvm::VM::getField(kClass, "m_key", object, &key) ||
            (!tqvm::VM::isNull(key) && tqvm::VM::UTF8BytesFromString(key, name, sizeof(name))))
            TQ_RAISE("TQMesh::createMutableMesh2: field %d: %s", i, tqvm::VM::getErrorMessage());
        // Guarantees a terminator even if the key filled the whole buffer; the lookup below needs
        // a C string.
        name[sizeof(name) - 1] = 0;
        // Checked here as well, before the values are narrowed into bytes.
        checkField(i, type, entries, offset, stride);
        // The casts keep the values intact only because checkField has limited them; an unchecked
        // offset of 300 would become 44. The GPU location has no effect, since createMutableMesh
        // sets its own.
        made[i] = TQMeshField{TQMeshField::GPU, (uint8_t)offset, (char)type, (uint8_t)entries,
                              TQStringMap::fetchId(name)};
    }
    return createMutableMesh(maxIndices, maxVertices, stride, count, made, flags);
}

// ---------------------------------------------------------------------------
// Capacity and contents

int8_t TQMesh::findPositionSlot(const TQMeshImp& e)
{
    // Compared by text, which the pool gives for the price of an index: the
    // same answer as looking "a_pos" up (ids are unique per string), and
    // nothing is ever allocated.
    int found = -1;
    // The loop does not stop at a match, so with duplicate names the last field wins.
    for (int i = 0; i < e.fieldCount; ++i)
        if (isPositionName(TQStringMap::keyToString(e.fields[i].nameId))) found = i;
    // The slot is stored as index + 1, leaving 0 to mean no position: field 2 is stored as 3. If
    // the field found is not made of floats the result is also 0, even when an earlier duplicate
    // was.
    return (int8_t)(found >= 0 && e.fields[found].type == 'f' ? found + 1 : 0);
}

// A result of 0 means the mesh has no fill layout. Only a mutable, indexed mesh with a float
// position and no triangle data gets one, described by its stride, position offset and at most
// three components.
uint32_t TQMesh::findFillLayout(const TQMeshImp& e)
{
    if (!e.isMutable || !e.clientIndices || e.triangleData || e.positionSlot <= 0) return 0;
    const TQMeshField& p = e.fields[e.positionSlot - 1];
    return fillLayoutOf(e.cpuStride, p.offset, p.count < 3 ? p.count : 3);
}

// Undoes the + 1 of the stored slot. The pointer leads into the record itself, and is null when
// there is no usable position, so callers have to test it.
const TQMeshField* TQMesh::positionField() const
{
    const TQMeshImp& e = record();
    return e.positionSlot > 0 ? &e.fields[e.positionSlot - 1] : nullptr;
}

void TQMesh::requireMutable(const char* message) const
{
    if (!record().isMutable) TQ_RAISE("%s", message);
}

// Blocks only ever grow; a smaller capacity just cuts the counts and keeps the memory. With room
// for 100 vertices and 80 in use, resizing to 50 leaves 50 in use and still room for 100.
void TQMesh::resizeMutableMesh(int maxIndices, int maxVertices)
{
    requireMutable("Cannot resize an immutable mesh.");
    TQMeshImp& e = record();
    checkedCount(maxIndices, "index capacity");
    checkedCount(maxVertices, "vertex capacity");
    checkedCount((int64_t)maxVertices * e.cpuStride, "vertex block size");
    checkedCount((int64_t)maxIndices * 2, "index block size");

    // A mesh made without indices has no index storage to grow and never
    // gains any.
    bool growIndices = e.indexSize > 0 && maxIndices > e.maxIndexCount;
    bool growVertices = maxVertices > e.maxVertexCount;
    int32_t maxTriangles = (int32_t)(((int64_t)maxIndices + 2) / 3);
    bool growTriangles = growIndices && e.triangleData;

    // All new blocks first: running out of memory leaves the mesh as it was.
    uint16_t* indices = nullptr;
    vec3* triangles = nullptr;
    uint8_t* vertices = nullptr;
    try {
        if (growIndices) indices = allocArray<uint16_t>(maxIndices);
        if (growTriangles) triangles = allocArray<vec3>((int64_t)maxTriangles * 3);
        if (growVertices) vertices = allocArray<uint8_t>((int64_t)maxVertices * e.cpuStride);
    } catch (...) {
        // The vertex block is allocated last, so if anything threw it is still null and only the
        // other two can need freeing.
        TQ_FREE(indices);
        TQ_FREE(triangles);
        throw;
    }
    if (growIndices) {
        // Copies only the entries in use. The rest of the new block is filled by later appends.
        if (e.indexCount > 0) memcpy(indices, e.clientIndices, (size_t)e.indexCount * 2);
        TQ_FREE(e.clientIndices);
        e.clientIndices = indices;
        if (growTriangles) {
            if (e.triangleCount > 0) memcpy((void*)triangles, e.triangleData, (size_t)e.triangleCount * 3 * sizeof(vec3));
            TQ_FREE(e.triangleData);
            e.triangleData = triangles;
            e.maxTriangleCount = maxTriangles;
        }
        e.maxIndexCount = maxIndices;
    }
    if (growVertices) {
        if (e.vertexCount > 0 && e.cpuStride > 0)
            memcpy(vertices, e.cpuVertices, (size_t)e.vertexCount * e.cpuStride);
        TQ_FREE(e.cpuVertices);
        e.cpuVertices = vertices;
        e.maxVertexCount = maxVertices;
    }
    if (maxVertices < e.vertexCount) e.vertexCount = maxVertices;
    if (maxIndices < e.indexCount) e.indexCount = maxIndices;
}

// Capacities and blocks stay as they are, so a mesh refilled every frame does not allocate again
// until it needs more room.
void TQMesh::clear()
{
    requireMutable("Cannot clear an immutable mesh.");
    TQMeshImp& e = record();
    e.vertexCount = 0;
    e.indexCount = 0;
    e.triangleCount = 0;
    e.mins = vec3(0, 0, 0);
    e.maxs = vec3(0, 0, 0);
}

// ---------------------------------------------------------------------------
// Appending

void TQMesh::addPolygons(const void* data, int byteLength, int verticesPerPolygon, int polygonCount, bool grow)
{
    // Comes before the test for mutability, so adding no polygons to a loaded mesh does nothing
    // instead of raising.
    if (polygonCount == 0) return;
    requireMutable("Adding polygons to an immutable mesh.");
    TQMeshImp& e = record();
    int64_t n = checkedCount(verticesPerPolygon, "vertices per polygon");
    int64_t count = checkedCount(polygonCount, "polygon count");
    checkedCount(byteLength, "data length");
    if (byteLength < count * e.cpuStride * n) TQ_RAISE("Insufficient data provided.");

    // Without client indices polygons add vertices only.
    int64_t indicesPer = !e.clientIndices ? 0 : n <= 2 ? 2 : 3 * n - 6;
    // A polygon of n vertices splits into n - 2 triangles of three indices: a quad gives 2
    // triangles and 6 indices. A line segment has 2 indices and no triangle.
    int64_t trianglesPer = n > 2 ? n - 2 : 0;
    int32_t neededVertices = checkedCount(e.vertexCount + n * count, "vertex count");
    int32_t neededIndices = checkedCount(e.indexCount + indicesPer * count, "index count");
    // Capacity is tested for the whole batch up front, so a batch that does not fit is refused
    // before its first polygon is written.
    if (e.maxVertexCount < neededVertices || e.maxIndexCount < neededIndices ||
        (e.triangleData && e.maxTriangleCount < e.triangleCount + trianglesPer * count)) {
        if (!grow) TQ_RAISE("Adding the data will exceed the meshes capacity");
        // Grows to exactly what this batch needs, with no spare room. Neither needed count is
        // below the current one, so the trimming at the end of resizeMutableMesh removes nothing.
        resizeMutableMesh(neededIndices, neededVertices);
    }

    // Polygons of no vertices add nothing to a mesh without indices (an
    // indexed one refuses the first): no need to go round count times.
    if (n == 0 && !e.clientIndices) return;
    const TQMeshField* position = positionField();
    const uint8_t* src = (const uint8_t*)data;
    for (int64_t i = 0; i < count; ++i, src += n * e.cpuStride) appendPolygon(src, (int)n, position);
}

// Never grows the mesh and gets no data length: the caller must supply vertexCount times the
// stride in bytes.
void TQMesh::addPolygon(const void* vertexData, int vertexCount)
{
    requireMutable("Adding verticies to an immutable mesh");
    checkedCount(vertexCount, "polygon vertex count");
    appendPolygon((const uint8_t*)vertexData, vertexCount, positionField());
}

void TQMesh::appendPolygon(const uint8_t* src, int n, const TQMeshField* position)
{
    TQMeshImp& e = record();
    // The index of the first new vertex; the indices written below are counted from it.
    int v = e.vertexCount;
    if ((int64_t)e.maxVertexCount < (int64_t)v + n) TQ_RAISE("TQMesh Exceeded maximum vertex count");
    requireIndexable(v, n);

    // The vertices and the bounds come first: an index or triangle failure
    // below leaves them, with the vertex count not raised.
    uint8_t* dst = e.cpuVertices + (size_t)v * e.cpuStride;
    if (n > 0 && e.cpuStride > 0) copyVertices(dst, src, (size_t)n * e.cpuStride);
    // A position of four components contributes only its first three to the bounds and triangle
    // corners.
    int components = position ? (position->count < 3 ? position->count : 3) : 0;
    // Read from the source, which holds the same bytes: not through the copy
    // just made.
    if (position) growBoundsOver(e, src, n, e.cpuStride, position->offset, components);

    if (e.clientIndices) {
        uint16_t* out = (uint16_t*)e.clientIndices + e.indexCount;
        int free = e.maxIndexCount - e.indexCount;
        int written = 0;
        // An indexed mesh accepts only 2, 3 or 4 vertices at a time. Each case checks its own room
        // before anything is written, because writeIndices is not told how much is left.
        if (n == 2) {
            if (free < 2) TQ_RAISE("Exceeded index capacity. Line segment ");
            written = 2;
        } else if (n == 3) {
            if (free < 3) TQ_RAISE("Exceeded index capacity. Triangle");
            written = 3;
        } else if (n == 4) {
            if (free < 6) {
                printStackTrace();
                TQ_RAISE("Exceeded index capacity. Quad");
            }
            written = 6;
        } else {
            TQ_RAISE("Must add groups of 3 (triangle) or 4 (quad) verticies, in index mode. Found: %d", n);
        }
        TQMeshAppend::writeIndices(out, v, n);
        e.indexCount += written;
        // Segments have no triangle to record. For the others, three indices make one: 3 written
        // gives 1 triangle, 6 gives 2.
        if (e.triangleData && n > 2 && position) {
            int triangles = written / 3;
            if (e.triangleCount + triangles > e.maxTriangleCount) TQ_RAISE("Exceeded triangle counts");
            vec3* corner = e.triangleData + (size_t)e.triangleCount * 3;
            for (int k = 0; k < written; ++k) {
                float p[3] = {0, 0, 0};
                // The corners are found through the indices just written, so a quad's 4 vertices
                // expand to 6 corners in drawing order. Components the position lacks stay 0, so a
                // two-component position gets z = 0.
                memcpy(p, e.cpuVertices + (size_t)out[k] * e.cpuStride + position->offset, sizeof(float) * components);
                corner[k] = vec3(p[0], p[1], p[2]);
            }
            e.triangleCount += triangles;
        }
    }
    e.vertexCount += n;
}

// Tests the highest index the new vertices would need: 4 vertices starting at 100 reach index 103.
// A mesh without client indices has no such limit.
void TQMesh::requireIndexable(int first, int n) const
{
    if (record().clientIndices && (int64_t)first + n - 1 > TQMeshAppend::MAX_INDEXED_VERTEX)
        TQ_RAISE("TQMesh vertex %lld cannot be named by a 16-bit index", (long long)first + n - 1);
}

// Reserves quads for the caller to fill in place: indices and counts are complete on return, the
// vertices are not. The caller writes 4 vertices per quad and then calls endDirectAddQuads, which
// brings the bounds up to date.
float* TQMesh::startDirectAddQuads(int quadCount)
{
    requireMutable("Adding verticies to an immutable mesh");
    TQMeshImp& e = record();
    int64_t q = checkedCount(quadCount, "quad count");
    // All the checks come before the first write, so a refused call leaves the mesh unchanged. A
    // mesh without indices has an index capacity of 0 and fails the second check for any quad.
    if (e.maxVertexCount < e.vertexCount + 4 * q) TQ_RAISE("TQMesh Exceeded maximum vertex count: %d", e.maxVertexCount);
    if (e.maxIndexCount < e.indexCount + 6 * q) TQ_RAISE("Exceeded index capacity. Quad");
    requireIndexable(e.vertexCount, (int)(4 * q));
    uint16_t* out = (uint16_t*)e.clientIndices + e.indexCount;
    // Each quad advances 6 indices and 4 vertices. With 8 vertices already present, quad 2 writes
    // its indices at out + 12 and starts from vertex 16.
    for (int64_t i = 0; i < q; ++i) writeQuadIndices(out + 6 * i, (int)(e.vertexCount + 4 * i));
    e.indexCount += (int32_t)(6 * q);
    e.vertexCount += (int32_t)(4 * q);
    // This is the start of the whole vertex block, not of the new quads: the caller must skip the
    // vertices that were there before the call. Growing the vertex block frees this memory, so the
    // pointer must not be kept across a resize.
    return (float*)e.cpuVertices;
}

void TQMesh::endDirectAddQuads()
{
    // A loaded mesh may have no CPU vertices at all.
    requireMutable("Adding verticies to an immutable mesh");
    TQMeshImp& e = record();
    const TQMeshField* position = positionField();
    if (!position) return;
    // Goes over every vertex from the first, since startDirectAddQuads does not record where its
    // quads began. Vertices already inside the bounds do not move them.
    growBoundsOver(e, e.cpuVertices, e.vertexCount, e.cpuStride, position->offset,
                   position->count < 3 ? position->count : 3);
}

// Appends one quad with less work than addPolygon: it updates neither the bounds nor the triangle
// data. The caller must supply 4 vertices of the mesh's stride.
void TQMesh::addSimpleQuad(const void* vertexData)
{
    requireMutable("Adding verticies to an immutable mesh");
    TQMeshImp& e = record();
    if (e.maxVertexCount < (int64_t)e.vertexCount + 4) TQ_RAISE("TQMesh Exceeded maximum vertex count");
    // Also turns away a mesh without indices, whose capacity is 0, before its null index block
    // could be written to.
    if (e.maxIndexCount < (int64_t)e.indexCount + 6) TQ_RAISE("Exceeded index capacity. Quad");
    requireIndexable(e.vertexCount, 4);
    if (e.cpuStride > 0) memcpy(e.cpuVertices + (size_t)e.vertexCount * e.cpuStride, vertexData, (size_t)4 * e.cpuStride);
    writeQuadIndices((uint16_t*)e.clientIndices + e.indexCount, e.vertexCount);
    e.indexCount += 6;
    e.vertexCount += 4;
}

// ---------------------------------------------------------------------------
// Line meshes of the gizmos

namespace {

struct Segment {
    vec3 from, to;
};

// The capacity serves for both indices and vertices and must be at least two per segment, as
// segments share no vertices: 12 segments need 24.
TQHandle lineMesh(int capacity, const Segment* segments, int count)
{
    TQMeshField position = {TQMeshField::CPU, 0, 'f', 3, TQStringMap::fetchId("a_pos")};
    TQHandle h = TQMesh::createMutableMesh(capacity, capacity, (int)sizeof(float) * 3, 1, &position, 0);
    TQMesh mesh(h);
    // Creation leaves the mode at GL_TRIANGLES, under which the index pairs would be drawn as
    // triangles.
    mesh.setMode(GL_LINES);
    mesh.clear();
    for (int i = 0; i < count; ++i) {
        float corners[6] = {segments[i].from.x, segments[i].from.y, segments[i].from.z,
                            segments[i].to.x,   segments[i].to.y,   segments[i].to.z};
        mesh.addPolygon(corners, 2);
    }
    return h;
}

} // namespace

TQHandle TQMesh::getWireBox()
{
    // The cube reaches from -1 to 1 on each axis: four edges around the face x = -1, four around x
    // = 1, and four joining the two.
    const Segment edges[12] = {
        {{-1, -1, -1}, {-1, -1, 1}}, {{-1, -1, 1}, {-1, 1, 1}}, {{-1, 1, 1}, {-1, 1, -1}}, {{-1, 1, -1}, {-1, -1, -1}},
        {{1, -1, -1}, {1, -1, 1}},   {{1, -1, 1}, {1, 1, 1}},   {{1, 1, 1}, {1, 1, -1}},   {{1, 1, -1}, {1, -1, -1}},
        {{1, -1, -1}, {-1, -1, -1}}, {{1, -1, 1}, {-1, -1, 1}}, {{1, 1, 1}, {-1, 1, 1}},   {{1, 1, -1}, {-1, 1, -1}},
    };
    return lineMesh(24, edges, 12);
}

TQHandle TQMesh::createPerspectiveCameraBox(float n, float f, float x, float y)
{
    // Here x and y are half the width and height at distance n, scaled to distance f by similar
    // triangles: n = 1, f = 10 and x = 0.5 give X = 5. The division requires n to be non-zero.
    float X = x / n * f, Y = y / n * f;
    vec3 o(0, 0, 0);
    // The first row joins the origin to the far corners, the second outlines the far rectangle and
    // the third the near one.
    const Segment edges[12] = {
        {o, {-X, -Y, f}},          {o, {X, -Y, f}},           {o, {X, Y, f}},            {o, {-X, Y, f}},
        {{X, Y, f}, {-X, Y, f}},   {{-X, Y, f}, {-X, -Y, f}}, {{-X, -Y, f}, {X, -Y, f}}, {{X, -Y, f}, {X, Y, f}},
        {{x, y, n}, {-x, y, n}},   {{-x, y, n}, {-x, -y, n}}, {{-x, -y, n}, {x, -y, n}}, {{x, -y, n}, {x, y, n}},
    };
    return lineMesh(24, edges, 12);
}

TQHandle TQMesh::getWireCone()
{
    // 3.14 rather than pi: the rim stops about 0.003 radians short of closing.
    Segment edges[32];
    // Each of the 16 steps adds a line from the tip at z = 1 to the rim at z = -1, and a chord to
    // the next rim point. That makes 32 segments and so 64 vertices.
    for (int i = 0; i < 16; ++i) {
        float a0 = i / 16.0f * 2 * 3.14f, a1 = (i + 1) / 16.0f * 2 * 3.14f;
        vec3 rim0(cosf(a0), sinf(a0), -1), rim1(cosf(a1), sinf(a1), -1);
        edges[2 * i] = {{0, 0, 1}, rim0};
        edges[2 * i + 1] = {rim0, rim1};
    }
    return lineMesh(64, edges, 32);
}
