#pragma once

// Fatal stops: a broken invariant ends the process. The report is the
// location prefix "[file:line function] " followed by "Assertion failed." or a
// specific text, one prefixed line each, then exit code 1.
//
// Everything fatal goes through TQFatal_stop, so tests can replace the exit
// with a hook (which must not return; it usually throws) and check the text.

typedef void (*TQFatalHook)(const char* report);

// Installs a hook called with the whole report instead of exiting; null
// restores the exit. Returns the previous hook.
TQFatalHook TQFatal_setHook(TQFatalHook hook);

// True once a fatal stop has handed its report to a hook that threw, until the
// next TQFatal_setHook. Code that catches every exception (the VM around a
// native) rethrows then, so a fatal stop cannot be taken for a native error.
bool TQFatal_unwinding();

// Prints the report for each non-null line text and stops.
[[noreturn]] void TQFatal_stop(const char* file, int line, const char* func, const char* first,
                               const char* second);

[[noreturn]] void TQFatal_stopf(const char* file, int line, const char* func, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The script VM's own fatal stop: the text and a line end on standard error,
// no location prefix, then the same hook or exit as every other fatal stop.
[[noreturn]] void TQFatal_stopBare(const char* text);

#define TQ_ASSERT(cond)                                                                     \
    do {                                                                                    \
        if (!(cond)) TQFatal_stop(__FILE__, __LINE__, __func__, "Assertion failed.", nullptr); \
    } while (0)

// "Assertion failed." and then the given text, each on a prefixed line.
#define TQ_ASSERT_MSG(cond, text)                                                        \
    do {                                                                                 \
        if (!(cond)) TQFatal_stop(__FILE__, __LINE__, __func__, "Assertion failed.", text); \
    } while (0)

#define TQ_FATAL(...) TQFatal_stopf(__FILE__, __LINE__, __func__, __VA_ARGS__)
