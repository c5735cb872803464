// What the benchmarks share: the wall clock they time with and their common
// "--repeat N --markdown FILE" options. The drawing ones' window is in
// TQBenchWindow.h.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>

// Seconds on the steady clock.
inline double tqBenchNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds of the calling thread: what a loop costs its own thread, not
// the driver's worker threads.
inline double tqBenchThreadCpu()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Reads "--repeat N" (at least 1) and "--markdown FILE". An argument it does
// not know goes to `other` when given (which says whether it took it), else
// it is an error. Prints `usage` and gives false on an error.
template <typename Other>
bool tqBenchArgs(int argc, char** argv, const char* usage, int& repeat, std::string& markdown, Other other)
{
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--repeat") && i + 1 < argc) repeat = std::max(1, atoi(argv[++i]));
        else if (!strcmp(argv[i], "--markdown") && i + 1 < argc) markdown = argv[++i];
        else if (!other(argc, argv, i)) {
            fprintf(stderr, "usage: %s\n", usage);
            return false;
        }
    }
    return true;
}

// For tqBenchArgs' `other`: takes argv[i] when it is `name` followed by a
// number, which sets `value` (at least `least`).
inline bool tqBenchIntOption(int argc, char** argv, int& i, const char* name, int& value, int least)
{
    if (strcmp(argv[i], name) || i + 1 >= argc) return false;
    value = std::max(least, atoi(argv[++i]));
    return true;
}

inline bool tqBenchArgs(int argc, char** argv, const char* usage, int& repeat, std::string& markdown)
{
    return tqBenchArgs(argc, argv, usage, repeat, markdown, [](int, char**, int&) { return false; });
}
