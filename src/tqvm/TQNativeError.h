#pragma once

// The one exception type that engine code and natives raise on recoverable
// misuse (a stale handle, a full table, a bad argument, a missing file).
// Its message always starts with the raising source location, "file:line ",
// and is cut to 1,022 characters so the record stays a terminated string.
//
// Raise it only through TQ_RAISE, which fills in the location. The only other
// thing engine code throws is a plain `const char*` where a component says so;
// every catch site handles both.

namespace tqvm {

struct NativeError {
    char message[1024];
};

} // namespace tqvm

[[noreturn]] void TQNativeError_raise(const char* file, int line, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

#define TQ_RAISE(...) TQNativeError_raise(__FILE__, __LINE__, __VA_ARGS__)
