// The mesh store: the pool, loading by path, reloads in place, references,
// mark and sweep. The file's read is in TQMesh_file.cpp, the GL side in
// TQMesh_gl.cpp, the ray tests in TQMesh_ray.cpp.

#include "TQMesh.h"

#include "TQMemory.h"
#include "TQReloadInPlace.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "collections/TQContainerAlloc.h"
#include "tqvm/TQNativeError.h"

#include <GL/glew.h>

#include <cstring>

TQMeshImp TQMesh::s_entries[TQMesh::CAPACITY];
TQArrayManagerBase TQMesh::s_slots;
int32_t TQMesh::s_mark = 1;
int32_t TQMesh::s_unique_index = 0;

namespace {

bool s_upload_enabled = true;

// The bytes of one mesh file for the span of its load: the shared load
// buffer, or a block of their own for a file larger than it.
class FileBytes {
public:
    explicit FileBytes(int64_t size)
        : m_linear((uint64_t)size <= TQ_LOAD_BUFFER_SIZE),
          m_data(m_linear ? TQ_LINEAR_ALLOC((uint64_t)size) : (char*)TQ_CONTAINER_ALLOC((uint64_t)size))
    {
    }
    ~FileBytes()
    {
        if (m_linear) TQ_LINEAR_FREE(m_data);
        else TQ_FREE(m_data);
    }
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    char* data() const { return m_data; }

private:
    bool m_linear;
    char* m_data;
};

// The sweep test: a generated mesh that nothing holds, made before the
// latest mark, whose handle no script keeps.
void sweepAttempt(int index)
{
    TQMeshImp& e = TQMesh::s_entries[index];
    if (e.handle == TQHandle::null || e.refCount != 0 || e.stamp >= TQMesh::s_mark || e.pathKey != 0) return;
    if (e.handle.hasUserRefUnsafe()) return;
    TQMesh(e.handle).kill();
}

} // namespace

TQMesh::TQMesh(TQHandle handle) : m_index(handle.resolveAs(TYPE, "Expecting a mesh handle")) {}

// ---------------------------------------------------------------------------
// The pool

void TQMesh::init()
{
    if (s_slots.slots) TQ_FREE(s_slots.slots);
    s_slots._init("TQMesh", CAPACITY);
    memset((void*)s_entries, 0, sizeof(s_entries));
    s_mark = 1;
    s_unique_index = 0;
    s_upload_enabled = true;
    TQHandle::setReloadCallback(TYPE, reloadCallback);
}

void TQMesh::reinit() {}

int TQMesh::allocSlot()
{
    int index = s_slots.alloc();
    memset((void*)&s_entries[index], 0, sizeof(TQMeshImp));
    return index;
}

void TQMesh::deallocSlot(int index)
{
    s_slots.dealloc(index);
}

const char* TQMesh::check()
{
    if (const char* broken = s_slots.check()) return broken;
    static const TQMeshImp empty = {};
    if (memcmp((const void*)&s_entries[0], (const void*)&empty, sizeof(empty)) != 0) return "record 0 is not empty";
    for (int i = 1; i < CAPACITY; ++i) {
        const TQMeshImp& e = s_entries[i];
        if (!s_slots.isOccupied(i)) {
            if (e.handle != TQHandle::null) return "free record holds a handle";
            continue;
        }
        if (e.handle == TQHandle::null || !e.handle.isValid()) return "occupied record without a live handle";
        if (e.handle.getType() != TYPE) return "record handle of another type";
        if (*e.handle != i) return "record handle does not lead back to its record";
        if (e.fieldCount < 0 || e.fieldCount > MAX_FIELDS) return "field count outside 0..6";
        if (e.isMutable && e.positionSlot != findPositionSlot(e)) return "mutable mesh's position field not its own";
        if (e.fillLayout != findFillLayout(e)) return "fill layout not the mesh's own";
        if ((e.glIndexBuffer || e.clientIndices) && e.indexSize != 2 && e.indexSize != 4)
            return "indexed mesh with an index size other than 2 or 4";
        if (e.refCount < 0) return "negative reference count";
        if (e.pathKey != 0) {
            if (e.pathKey != e.pathId) return "path key differs from the path id";
            if (TQStringMap::getHandle(e.pathKey) != e.handle) return "cached path does not name the mesh";
        }
        for (int c = 0; c < e.clipCount; ++c)
            if (e.clips[c].frames <= 0 || (e.boneCount > 0 && e.clips[c].keyframes < e.keyframes))
                return "clip outside the keyframes";
    }
    return nullptr;
}

void TQMesh::freeArrays(TQMeshImp& e)
{
    void* arrays[] = {e.triangleData, e.clientIndices, e.cpuVertices, e.boneParents, e.influences,
                      e.locators,     e.bindPose,      e.bindPoseInv, e.clips,       e.keyframes,
                      e.boneOrder};
    for (void* a : arrays) TQ_FREE(a);
    e.triangleData = nullptr;
    e.clientIndices = nullptr;
    e.cpuVertices = nullptr;
    e.boneParents = nullptr;
    e.boneOrder = nullptr;
    e.influences = nullptr;
    e.locators = nullptr;
    e.bindPose = e.bindPoseInv = nullptr;
    e.clips = nullptr;
    e.keyframes = nullptr;
}

void TQMesh::releaseRecord(int index)
{
    TQMeshImp& e = s_entries[index];
    freeArrays(e);
    deleteBuffers(e);
    e.handle.dealloc("TQMesh");
    memset((void*)&e, 0, sizeof(e));
    deallocSlot(index);
}

// ---------------------------------------------------------------------------
// Loading

TQHandle TQMesh::load(const char* path)
{
    if (!path || !*path || strcmp(path, "none") == 0) return TQHandle::null;
    TQStringMap::Entry* cached = TQStringMap::fetch(path, false);
    if (cached && cached->handle != TQHandle::null && cached->handle.isValid()) {
        if (cached->handle.getType() != TYPE)
            TQ_RAISE("TQMesh::load '%s' is loaded as a %s asset", path, cached->handle.getTypeAsString());
        return cached->handle;
    }
    if (s_slots.isFull()) TQ_RAISE("Exceeded max mesh count");

    TQResourceFile file(path, TQResourceFile::MEASURE);
    int index = loadAsset(file, path);
    TQMeshImp& e = s_entries[index];
    try {
        TQStringMap::Entry* entry = TQStringMap::fetch(path, true);
        e.handle = TQHandle::alloc(TYPE, index);
        e.pathKey = e.pathId = entry->id;
        e.stamp = s_mark;
        e.drawMode = GL_TRIANGLES;
        // Editor-supplied content is never freed.
        if (file.isOverridden()) e.refCount++;
        entry->handle = e.handle;
    } catch (...) {
        releaseRecord(index);
        throw;
    }
    return e.handle;
}

int TQMesh::loadAsset(TQResourceFile& file, const char* path)
{
    if (!path) path = "mesh";
    int64_t size = file.getLength();
    FileBytes bytes(size);
    char* data = bytes.data();
    // The CPU vertex block and the triangle data are most of a large file
    // and hold nothing the parse checks: they stay in the file until the
    // rest has passed, then are read once, straight into the record's
    // arrays, instead of into the load buffer and copied from there. The
    // load buffer keeps every other byte at its file offset.
    int64_t head = size >= HEADER_SIZE ? HEADER_SIZE : 0, begin = 0, end = 0;
    file.read(data, (int)head);
    bulkRange(data, size, &begin, &end);
    if (end > begin) {
        file.read(data + head, (int)(begin - head));
        file.seek(end);
        file.read(data + end, (int)(size - end));
    } else {
        file.read(data + head, (int)(size - head));
    }
    TQMeshFile parsed;
    parseFile(data, (size_t)size, path, &parsed);
    if (end > begin) parsed.unread = &file;

    int index = allocSlot();
    TQMeshImp& e = s_entries[index];
    try {
        fillRecord(e, parsed);
        if (s_upload_enabled) uploadRecord(e, parsed);
    } catch (...) {
        releaseRecord(index);
        throw;
    }
    e.uniqueIndex = s_unique_index++;
    e.stamp = s_mark;
    return index;
}

void TQMesh::setUploadEnabled(bool enabled)
{
    s_upload_enabled = enabled;
}

void TQMesh::reloadCallback(TQHandle handle, const char* path)
{
    // A file that is gone or damaged, a pool without a record besides the
    // mesh's own, or no handle left all leave the handle naming the old,
    // intact mesh.
    if (TQMesh(handle).m_index == 0) TQ_RAISE("TQMesh reload of the null mesh");
    int pathId = TQStringMap::fetchId(path);
    bool overridden = false;
    TQHandle_reloadInPlace(
        handle,
        [&] {
            TQResourceFile file(path, TQResourceFile::MEASURE);
            int fresh = loadAsset(file, path);
            overridden = file.isOverridden();
            return fresh;
        },
        [](int fresh) { releaseRecord(fresh); },
        [&](int old, int fresh, TQHandle temporary) {
            TQMeshImp& n = s_entries[fresh];
            TQMeshImp& o = s_entries[old];
            n.handle = handle;
            n.pathId = pathId;
            n.pathKey = o.pathKey;
            n.stamp = o.stamp;
            n.refCount = o.refCount + (overridden ? 1 : 0);
            o.pathKey = 0;
            o.stamp = 0;
            o.refCount = 0;
            o.handle = temporary;
        },
        [](TQHandle temporary) { TQMesh(temporary).kill(); });
}

// ---------------------------------------------------------------------------
// References, mark and sweep

void TQMesh::mark()
{
    s_mark++;
}

void TQMesh::sweep()
{
    s_slots.forEachActive(sweepAttempt);
}

void TQMesh::ref()
{
    if (m_index == 0) return;
    record().refCount++;
}

void TQMesh::unref()
{
    if (m_index == 0) return;
    TQMeshImp& e = record();
    // Below zero the sweep test never passes again: the mesh would be kept
    // for ever.
    if (e.refCount <= 0) TQ_RAISE("TQMesh::unref of a mesh without references (%x)", e.handle.raw_handle());
    if (--e.refCount == 0 && e.pathKey == 0) attemptKill();
}

TQHandle* TQMesh::assign(TQHandle* field, TQHandle mesh)
{
    // Both resolved before anything changes, so a stale handle raises with
    // the counts untouched.
    TQMesh next(mesh);
    TQMesh previous(*field);
    next.ref();
    previous.unref();
    *field = mesh;
    return field;
}

void TQMesh::attemptKill()
{
    if (m_index == 0) return;
    record().stamp = 0;
    sweepAttempt(m_index);
}

void TQMesh::kill()
{
    if (m_index == 0) TQ_RAISE("TQMesh::kill of the null mesh");
    releaseRecord(m_index);
}

// ---------------------------------------------------------------------------
// CPU attributes

void* TQMesh::getRamData(int nameId, char type, int count, int& stride) const
{
    const TQMeshImp& e = record();
    if (!e.cpuVertices) return nullptr;
    for (int i = 0; i < e.fieldCount; ++i) {
        const TQMeshField& f = e.fields[i];
        if (f.location != TQMeshField::CPU || f.nameId != nameId || f.type != type || f.count != count) continue;
        stride = e.cpuStride;
        return e.cpuVertices + f.offset;
    }
    return nullptr;
}
