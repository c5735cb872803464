// The harness's window for the editor-interface tests: an SDL 1.2 window
// with an OpenGL context on the test display, current on the Java thread
// that opened it, as the editor's canvas would be.

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <jni.h>

namespace {
int s_height = 0;
}

extern "C" JNIEXPORT jstring JNICALL Java_com_tq_tqeng_test_TestGL_open(JNIEnv* env, jclass, jint width, jint height)
{
    if (SDL_Init(SDL_INIT_VIDEO) < 0) return env->NewStringUTF(SDL_GetError());
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    if (!SDL_SetVideoMode(width, height, 32, SDL_OPENGL)) return env->NewStringUTF(SDL_GetError());
    s_height = height;
    return nullptr;
}

extern "C" JNIEXPORT void JNICALL Java_com_tq_tqeng_test_TestGL_swap(JNIEnv*, jclass)
{
    SDL_GL_SwapBuffers();
}

extern "C" JNIEXPORT jint JNICALL Java_com_tq_tqeng_test_TestGL_readPixel(JNIEnv*, jclass, jint x, jint y)
{
    unsigned char rgba[4] = {};
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, s_height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return (rgba[0] << 16) | (rgba[1] << 8) | rgba[2];
}

extern "C" JNIEXPORT void JNICALL Java_com_tq_tqeng_test_TestGL_close(JNIEnv*, jclass)
{
    SDL_Quit();
}
