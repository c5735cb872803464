// The GL side of the mesh store: buffers made from a parsed file, their
// deletion, binding to a shader, and drawing. Every GL call goes through the
// checked call.

#include "TQMesh.h"

#include "TQGL.h"
#include "TQShader.h"

#include <cstdint>

namespace {

// Makes one buffer of `target` holding `bytes` (an empty block still gets a
// buffer) and leaves nothing bound.
uint32_t makeBuffer(GLenum target, const void* data, int32_t bytes)
{
    GLuint name = 0;
    TQ_GL(glGenBuffers(1, &name));
    TQ_GL(glBindBuffer(target, name));
    TQ_GL(glBufferData(target, bytes, data, GL_STATIC_DRAW));
    TQ_GL(glBindBuffer(target, 0));
    return name;
}

// Points the shader attribute of one descriptor at `pointer` (an offset into
// the bound array buffer, or client memory when none is bound). Shaders
// ignore attributes they do not have.
void setAttribute(TQShader& shader, const TQMeshField& f, int stride, const void* pointer)
{
    switch (f.type) {
    case 'f': shader.setFloatAttribute(f.nameId, f.count, 0, stride, pointer); break;
    case 'b': shader.setByteAttribute(f.nameId, f.count, 0, stride, pointer); break;
    case 'B': shader.setByteAttribute(f.nameId, f.count, 1, stride, pointer); break;
    }
}

// Client memory + offset, or with no client base (a GL buffer) the offset
// itself as GL takes it; no arithmetic on a null pointer.
const void* attributePointer(const uint8_t* base, int offset)
{
    return base ? (const void*)(base + offset) : (const void*)(uintptr_t)offset;
}

bool suppliedByStream(int nameId, const TQMeshAux* streams, int streamCount)
{
    for (int s = 0; s < streamCount; ++s)
        for (int i = 0; i < streams[s].fieldCount; ++i)
            if (streams[s].fields[i].nameId == nameId) return true;
    return false;
}

} // namespace

void TQMesh::uploadRecord(TQMeshImp& e, const TQMeshFile& f)
{
    e.glIndexBuffer = makeBuffer(GL_ELEMENT_ARRAY_BUFFER, f.indices, f.indexBytes);
    if (f.gpuBytes > 0) e.glVertexBuffer = makeBuffer(GL_ARRAY_BUFFER, f.gpuVertices, f.gpuBytes);
}

void TQMesh::deleteBuffers(TQMeshImp& e)
{
    if (e.glVertexBuffer) TQ_GL(glDeleteBuffers(1, &e.glVertexBuffer));
    if (e.glIndexBuffer) TQ_GL(glDeleteBuffers(1, &e.glIndexBuffer));
    e.glVertexBuffer = 0;
    e.glIndexBuffer = 0;
}

// ---------------------------------------------------------------------------
// Binding and drawing

void TQMesh::setMode(uint32_t mode)
{
    record().drawMode = mode;
}

void TQMesh::bind(TQShader& shader, TQMeshAux* streams, int streamCount)
{
    const TQMeshImp& e = record();
    if (!streams) streamCount = 0;
    for (int s = 0; s < streamCount; ++s) {
        const TQMeshAux& aux = streams[s];
        if (aux.fieldCount <= 0) continue;
        TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, aux.glBuffer));
        const uint8_t* base = aux.glBuffer ? nullptr : (const uint8_t*)aux.data;
        for (int i = 0; i < aux.fieldCount; ++i)
            setAttribute(shader, aux.fields[i], aux.stride, attributePointer(base, aux.fields[i].offset));
    }
    // The first own descriptor always binds its buffer: a stream's buffer
    // left bound would turn a CPU-block pointer into an offset into it.
    bool anyBound = false;
    uint32_t bound = 0;
    for (int i = 0; i < e.fieldCount; ++i) {
        const TQMeshField& f = e.fields[i];
        if (suppliedByStream(f.nameId, streams, streamCount)) continue;
        bool gpu = f.location == TQMeshField::GPU;
        uint32_t buffer = gpu ? e.glVertexBuffer : 0;
        if (!anyBound || buffer != bound) {
            TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, buffer));
            bound = buffer;
            anyBound = true;
        }
        const uint8_t* base = gpu ? nullptr : e.cpuVertices;
        setAttribute(shader, f, gpu ? e.gpuStride : e.cpuStride, attributePointer(base, f.offset));
    }
}

void TQMesh::debugRender(TQShader& shader, TQMeshAux* streams, int streamCount, int first, int last)
{
    bind(shader, streams, streamCount);
    reRender(first, last);
}

void TQMesh::reRender(int first, int last, int instances)
{
    const TQMeshImp& e = record();
    bool indexed = e.clientIndices || e.glIndexBuffer;
    int total = indexed ? e.indexCount : e.vertexCount;
    // first = last = 0 draws the whole mesh. A range is held to what the
    // mesh has: ranges come from material data, and one past the indices
    // would read past client memory, a reversed one end the process with a
    // GL error.
    if (first == 0 && last == 0) last = total;
    if (first < 0) first = 0;
    if (last > total) last = total;
    int count = last > first ? last - first : 0;
    if (first > total) first = total;

    GLenum type = e.indexSize == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
    intptr_t offset = (intptr_t)first * e.indexSize;
    if (!indexed) {
        TQ_GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0));
        if (instances > 1) TQ_GL(glDrawArraysInstanced(e.drawMode, first, count, instances));
        else TQ_GL(glDrawArrays(e.drawMode, first, count));
        return;
    }
    // Client indices take precedence over a GL index buffer.
    const void* indices = (const void*)offset;
    if (e.clientIndices) indices = (const uint8_t*)e.clientIndices + offset;
    TQ_GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, e.clientIndices ? 0 : e.glIndexBuffer));
    if (instances > 1) TQ_GL(glDrawElementsInstanced(e.drawMode, count, type, indices, instances));
    else TQ_GL(glDrawElements(e.drawMode, count, type, indices));
}
