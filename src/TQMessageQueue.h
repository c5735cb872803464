#pragma once

// The queue through which script traces and caught errors reach the editor,
// first in, first out. Traces are added from the worker script and job
// threads while the editor polls from its own thread, so every operation
// takes the queue's lock.

// Queues "[TRACE]" and the text, cut to 2,046 characters in all.
void TQMessageQueue_addMessage(const char* text);
// Queues a copy of the text unchanged, without prefix or length limit.
void TQMessageQueue_addError(const char* text);
// Takes the oldest message and returns it in a 2,048-byte buffer of the
// calling thread (at most 2,047 characters), valid until that thread's next
// call; null when the queue is empty.
const char* TQMessageQueue_getMessage();
