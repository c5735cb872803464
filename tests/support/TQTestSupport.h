#pragma once

// Shared test helpers: catching fatal stops and native errors by their text.

#include "TQAssert.h"
#include "tqvm/TQNativeError.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Thrown by the test fatal hook in place of exiting.
struct TQFatalTrap {
    std::string report;
};

// Installs a fatal hook that throws TQFatalTrap for the scope's life.
class TQFatalCatcher {
public:
    TQFatalCatcher() { m_old = TQFatal_setHook(&TQFatalCatcher::hook); }
    ~TQFatalCatcher() { TQFatal_setHook(m_old); }

private:
    static void hook(const char* report) { throw TQFatalTrap{report}; }
    TQFatalHook m_old;
};

// The text of a native error message after its "file:line " location.
inline std::string tqAfterLocation(const char* message)
{
    const char* sp = strchr(message, ' ');
    return sp ? std::string(sp + 1) : std::string(message);
}

// Runs `stmt`, expects a tqvm::NativeError, and yields its message after the
// location, or "<no error>".
#define TQ_NATIVE_ERROR_TEXT(stmt)                                                        \
    ([&]() -> std::string {                                                               \
        try {                                                                             \
            stmt;                                                                         \
        } catch (const tqvm::NativeError& e) {                                            \
            return tqAfterLocation(e.message);                                            \
        }                                                                                 \
        return "<no error>";                                                              \
    }())

// Runs `stmt` under a fatal hook and yields the fatal report, or "<no fatal>".
#define TQ_FATAL_REPORT(stmt)                                                             \
    ([&]() -> std::string {                                                               \
        TQFatalCatcher catcher_;                                                          \
        try {                                                                             \
            stmt;                                                                         \
        } catch (const TQFatalTrap& t) {                                                  \
            return t.report;                                                              \
        }                                                                                 \
        return "<no fatal>";                                                              \
    }())
