// The skinned streams' GL buffers: the recycler and the frame's uploads.

#include "TQMeshRenderer.h"

#include "TQGL.h"
#include "TQMemory.h"

void TQVBOBuffer::init()
{
    free = nullptr;
    pending[0] = pending[1] = TQVBOBufferList{nullptr, nullptr};
}

// The entry becomes reusable only at the second perFrameUpdate after this call: the first moves it
// to pending[0], the next to the free list.
void TQVBOBuffer::dealloc(TQVBOBufferEntry* entry)
{
    entry->next = pending[1].head;
    pending[1].head = entry;
    // Entries are pushed at the head, so the first one in stays the tail, which perFrameUpdate
    // needs to splice the list without walking it.
    if (!pending[1].tail) pending[1].tail = entry;
}

void TQVBOBuffer::perFrameUpdate()
{
    // The older list must be spliced before pending[1] overwrites it, or its entries would be
    // lost.
    if (pending[0].head) {
        pending[0].tail->next = free;
        free = pending[0].head;
    }
    pending[0] = pending[1];
    pending[1] = TQVBOBufferList{nullptr, nullptr};
}

TQVBOBufferEntry* TQVBOBuffer::alloc(const void* data, uint64_t size, TQVBOBufferEntry* previous)
{
    // The old buffer goes to pending, not free, so the search below cannot hand it straight back.
    if (previous) dealloc(previous);
    for (TQVBOBufferEntry** link = &free; *link; link = &(*link)->next) {
        TQVBOBufferEntry* entry = *link;
        if (entry->size != size) continue;
        *link = entry->next;
        entry->next = nullptr;
        TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, entry->glBuffer));
        // Orphaned first: the driver need not wait for draws of the old contents.
        TQ_GL(glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)size, nullptr, GL_STATIC_DRAW));
        TQ_GL(glBufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)size, data));
        return entry;
    }
    TQVBOBufferEntry* entry = (TQVBOBufferEntry*)TQ_MALLOC(sizeof(TQVBOBufferEntry));
    entry->size = size;
    entry->next = nullptr;
    entry->glBuffer = 0;
    TQ_GL(glGenBuffers(1, &entry->glBuffer));
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, entry->glBuffer));
    TQ_GL(glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)size, data, GL_STATIC_DRAW));
    return entry;
}

void TQVBOBuffer::perFrameUpdateTerm()
{
    // With a buffer still bound, later client-memory attribute pointers would be taken as offsets
    // into it.
    TQ_GL(glBindBuffer(GL_ARRAY_BUFFER, 0));
}

void TQMeshRenderer::commitVBOS()
{
    s_vbo_buffer.perFrameUpdate();
    for (int i = 1; i < s_count; ++i) {
        TQSkinnedStream& stream = s_skinned_mesh[i];
        // A skipped stream keeps the buffer of its last upload.
        if (!(s_flags[i] & FLAG_SKIN_NOW) || stream.error || !stream.data) continue;
        stream.gpu = s_vbo_buffer.alloc(stream.data, (uint64_t)stream.size, stream.gpu);
    }
    s_vbo_buffer.perFrameUpdateTerm();
}
