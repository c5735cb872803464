#pragma once

// The OpenGL error test. Every GL call the engine makes goes through TQ_GL,
// which counts the call and tests the error state right after it; a call
// whose result is used is written the same way:
//
//     TQ_GL(glBindTexture(GL_TEXTURE_2D, name));
//     GLuint shader = TQ_GL(glCreateShader(GL_VERTEX_SHADER));
//
// Code that must make a call outside the macro (a loop of raw calls, a call
// through a pointer) follows it with TQ_GL_CHECK(). A raised error is fatal:
// the location prefix, "[file:line] OpenGL call failed 0x%X", the stack-trace
// hook and exit 1, all through TQFatal_stop, so tests catch it with their
// fatal hook.

#include <GL/glew.h>

#include <cstdint>

// Tests the error state for the call just made at file:line; fatal on error.
void TQGL_check(const char* file, int line, const char* func);

// Number of checked calls since the start of the process (TQ_GL and
// TQ_GL_CHECK each count one). Tests compare it before and after an operation
// to see how many GL calls it made.
uint64_t TQGL_callCount();

// A test seam: told of every checked call with the call's source text (the
// text inside TQ_GL, or "" for TQ_GL_CHECK) before the error test. Null
// removes it; returns the previous recorder.
typedef void (*TQGLRecorder)(const char* callText, const char* file, int line);
TQGLRecorder TQGL_setRecorder(TQGLRecorder recorder);

// Drains the error state without stopping: for code that must not blame its
// own first call for an error someone else left behind. Returns the first
// error found, GL_NO_ERROR when there was none.
GLenum TQGL_takePendingError();

namespace tqgl {
// Lives for the full expression of one TQ_GL call and tests the error state
// when it ends, after the call and any use of its result. Its destructor may
// throw, since a test's fatal hook throws.
struct CallCheck {
    const char* text;
    const char* file;
    int line;
    const char* func;
    ~CallCheck() noexcept(false);
};
} // namespace tqgl

#define TQ_GL(call) (::tqgl::CallCheck{#call, __FILE__, __LINE__, __func__}, (call))
#define TQ_GL_CHECK() TQGL_check(__FILE__, __LINE__, __func__)
