/*
 * Formats the location, then the caller's text behind it, and throws the finished record by value.
 */
#include "tqvm/TQNativeError.h"

#include <cstdarg>
#include <cstdio>

void TQNativeError_raise(const char* file, int line, const char* fmt, ...)
{
    tqvm::NativeError err;
    // 1,023 bytes of room: at most 1,022 characters and the terminating NUL.
    const int limit = 1023;
    int n = snprintf(err.message, limit, "%s:%d ", file, line);
    if (n < 0) n = 0;
    // snprintf reports the length it wanted to write, so n can exceed the buffer.
    if (n < limit - 1) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(err.message + n, limit - n, fmt, ap);
        va_end(ap);
    }
    err.message[sizeof(err.message) - 1] = '\0';
    throw err;
}
