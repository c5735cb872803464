#include "TQMessageQueue.h"

#include "TQMemory.h"
#include "TQStringUtil.h"
#include "collections/TQContainerAlloc.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

constexpr int TEXT_BUFFER_SIZE = 2048;

struct MessageNode {
    char* text;
    MessageNode* next;
};

std::mutex s_lock;
MessageNode* s_message_queue_head;
MessageNode* s_message_queue_tail;

// Each reader gets its own buffer, so a message being read on one thread is
// not overwritten by another thread's add or get.
thread_local char s_message_text_buffer[TEXT_BUFFER_SIZE];

// The copy and node are made before the lock is taken; only linking is
// under it.
void enqueue(const char* text)
{
    size_t n = strlen(text) + 1;
    char* copy = (char*)TQ_CONTAINER_ALLOC(n);
    memcpy(copy, text, n);
    MessageNode* node;
    try {
        node = (MessageNode*)TQ_CONTAINER_ALLOC(sizeof(MessageNode));
    } catch (...) {
        TQ_FREE(copy);
        throw;
    }
    node->text = copy;
    node->next = nullptr;
    std::lock_guard<std::mutex> hold(s_lock);
    if (s_message_queue_tail) s_message_queue_tail->next = node;
    else s_message_queue_head = node;
    s_message_queue_tail = node;
}

} // namespace

void TQMessageQueue_addMessage(const char* text)
{
    char line[TEXT_BUFFER_SIZE];
    snprintf(line, TEXT_BUFFER_SIZE - 1, "[TRACE]%s", text);
    line[TEXT_BUFFER_SIZE - 1] = '\0';
    enqueue(line);
}

void TQMessageQueue_addError(const char* text)
{
    enqueue(text);
}

const char* TQMessageQueue_getMessage()
{
    MessageNode* node;
    {
        std::lock_guard<std::mutex> hold(s_lock);
        node = s_message_queue_head;
        if (!node) return nullptr;
        s_message_queue_head = node->next;
        if (!s_message_queue_head) s_message_queue_tail = nullptr;
    }
    TQ_STRCPY_RANGE(s_message_text_buffer, node->text, TEXT_BUFFER_SIZE, 0, TEXT_BUFFER_SIZE - 1);
    TQ_FREE(node->text);
    TQ_FREE(node);
    return s_message_text_buffer;
}
