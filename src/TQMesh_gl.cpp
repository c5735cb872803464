// The GL side of the mesh store: buffers made from a parsed file, their
// deletion, and drawing. Every GL call goes through the checked call.

#include "TQMesh.h"

#include "TQGL.h"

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
// Drawing

void TQMesh::setMode(uint32_t mode)
{
    record().drawMode = mode;
}

void TQMesh::reRender(int first, int last)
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
    if (e.clientIndices) {
        // Client indices take precedence over a GL index buffer.
        TQ_GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0));
        TQ_GL(glDrawElements(e.drawMode, count, type, (const uint8_t*)e.clientIndices + offset));
    } else if (e.glIndexBuffer) {
        TQ_GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, e.glIndexBuffer));
        TQ_GL(glDrawElements(e.drawMode, count, type, (const void*)offset));
    } else {
        TQ_GL(glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0));
        TQ_GL(glDrawArrays(e.drawMode, first, count));
    }
}
