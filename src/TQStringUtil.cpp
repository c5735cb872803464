/*
 * Cuts, appends and copies C strings in buffers the caller owns, with no allocation and no state
 * beyond the caller's cursor.
 */
#include "TQStringUtil.h"

#include <cstring>

char* tq_strtok(char delimiter, char** cursor)
{
    char* t = *cursor;
    if (*t == '\0') return t;
    char* p = t;
    while (*p && *p != delimiter) ++p;
    if (*p == delimiter) {
        *p = '\0';
        *cursor = p + 1;
    } else {
        *cursor = p;
    }
    return t;
}

void TQ_STRCAT(char* dst, const char* src, int size)
{
    if (size <= 0) return;
    size_t used = strnlen(dst, (size_t)size);
    // A full buffer leaves here, which also keeps the unsigned subtraction below from wrapping.
    // With size 8 and 5 used, room is 2.
    if (used >= (size_t)size - 1) return;
    size_t room = (size_t)size - 1 - used;
    size_t n = strnlen(src, room);
    memcpy(dst + used, src, n);
    dst[used + n] = '\0';
}

void TQ_STRCPY_RANGE(char* dst, const char* src, int dst_size, int pos, int count)
{
    if (dst_size <= 0) return;
    // Terminated first, so the early returns below leave an empty string.
    dst[0] = '\0';
    if (count <= 0 || pos < 0) return;
    // Never step past the source's terminator to reach pos.
    if (strnlen(src, (size_t)pos) < (size_t)pos) return;
    int n = count < dst_size - 1 ? count : dst_size - 1;
    size_t copied = strnlen(src + pos, (size_t)n);
    memcpy(dst, src + pos, copied);
    dst[copied] = '\0';
}
