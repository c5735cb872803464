#include "TQGL.h"

#include "TQAssert.h"

namespace {
// Main-thread only, like every GL call.
uint64_t s_calls = 0;
TQGLRecorder s_recorder = nullptr;

void checkCall(const char* text, const char* file, int line, const char* func)
{
    s_calls++;
    if (s_recorder) s_recorder(text, file, line);
    GLenum error = glGetError();
    if (error != GL_NO_ERROR) TQFatal_stopf(file, line, func, "[%s:%d] OpenGL call failed 0x%X", file, line, error);
}
} // namespace

void TQGL_check(const char* file, int line, const char* func)
{
    checkCall("", file, line, func);
}

uint64_t TQGL_callCount()
{
    return s_calls;
}

TQGLRecorder TQGL_setRecorder(TQGLRecorder recorder)
{
    TQGLRecorder old = s_recorder;
    s_recorder = recorder;
    return old;
}

GLenum TQGL_takePendingError()
{
    GLenum first = glGetError();
    if (first == GL_NO_ERROR) return first;
    // A context can hold one flag per kind of error; a bounded loop, since a
    // lost context reports its error for ever.
    for (int i = 0; i < 16 && glGetError() != GL_NO_ERROR; i++) {
    }
    return first;
}

tqgl::CallCheck::~CallCheck() noexcept(false)
{
    checkCall(text, file, line, func);
}
