/*
 * Asks for at least one byte, so a null block means failure and raises.
 */
#include "collections/TQContainerAlloc.h"

#include "tqvm/TQNativeError.h"

void* TQContainer_alloc(const char* file, int line, uint64_t size)
{
    void* block = __TQ_MALLOC(file, line, size ? size : 1);
    if (!block) TQNativeError_raise(file, line, "Out of memory");
    return block;
}
