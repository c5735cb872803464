#pragma once

// The window system and the GL driver keep some allocations for the life of
// the process (visual lists, input contexts, the driver's own caches) and
// never free them. In a leak-checked build, open windows and contexts inside
// a TQDriverLeakScope so that only the engine's own leaks are reported.

#if defined(__SANITIZE_ADDRESS__)
#define TQ_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TQ_LEAK_CHECKED 1
#endif
#endif

#ifdef TQ_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

class TQDriverLeakScope {
public:
#ifdef TQ_LEAK_CHECKED
    TQDriverLeakScope() { __lsan_disable(); }
    ~TQDriverLeakScope() { __lsan_enable(); }
#else
    TQDriverLeakScope() {}
    ~TQDriverLeakScope() {}
#endif
    TQDriverLeakScope(const TQDriverLeakScope&) = delete;
    TQDriverLeakScope& operator=(const TQDriverLeakScope&) = delete;
};
