/*
 * Turns a broken invariant into one report string, prints it, then passes that string to the
 * installed hook or ends the process with exit code 1. The hook and the unwinding flag are shared
 * state: a stop raises the flag just before it calls the hook, and TQFatal_setHook lowers it
 * again.
 */
#include "TQAssert.h"

#include "TQMemory.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {
TQFatalHook s_fatal_hook = nullptr;
bool s_fatal_unwinding = false;

void appendLine(std::string& out, const char* file, int line, const char* func, const char* text)
{
    // Cuts only the prefix, at 511 characters; the text is appended whole.
    char prefix[512];
    snprintf(prefix, sizeof(prefix), "[%s:%d %s] ", file, line, func);
    out += prefix;
    out += text;
    out += '\n';
}
} // namespace

TQFatalHook TQFatal_setHook(TQFatalHook hook)
{
    TQFatalHook old = s_fatal_hook;
    s_fatal_hook = hook;
    s_fatal_unwinding = false;
    return old;
}

bool TQFatal_unwinding()
{
    return s_fatal_unwinding;
}

void TQFatal_stop(const char* file, int line, const char* func, const char* first, const char* second)
{
    std::string report;
    if (first) appendLine(report, file, line, func, first);
    if (second) appendLine(report, file, line, func, second);
    fputs(report.c_str(), stdout);
    fflush(stdout);
    printStackTrace();
    // Set before the call, because a hook that throws never returns here.
    s_fatal_unwinding = s_fatal_hook != nullptr;
    if (s_fatal_hook) s_fatal_hook(report.c_str());
    exit(1);
}

void TQFatal_stopf(const char* file, int line, const char* func, const char* fmt, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof(text), fmt, ap);
    va_end(ap);
    TQFatal_stop(file, line, func, text, nullptr);
}

void TQFatal_stopBare(const char* text)
{
    std::string report = text;
    report += '\n';
    fflush(stdout);
    fputs(report.c_str(), stderr);
    fflush(stderr);
    s_fatal_unwinding = s_fatal_hook != nullptr;
    if (s_fatal_hook) s_fatal_hook(report.c_str());
    exit(1);
}
