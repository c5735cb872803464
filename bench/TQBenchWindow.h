// The small GL window the drawing benchmarks run in.
#pragma once

#include "TQBenchSupport.h"
#include "TQGL.h"
#include "TQHost.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>

// A GL window (64 x 64 unless given) with the engine's attributes and GLEW
// loaded, any error flag GLEW's probing leaves behind taken. Prints why and
// gives false when there is no display.
inline bool tqBenchOpenWindow(const char* name, int width = 64, int height = 64)
{
    if (!getenv("DISPLAY") || SDL_Init(SDL_INIT_VIDEO) < 0) {
        fprintf(stderr, "%s: no display (%s)\n", name, SDL_GetError());
        return false;
    }
    TQHost_setGLAttributes();
    glewExperimental = GL_TRUE;
    if (!SDL_SetVideoMode(width, height, 32, SDL_OPENGL) || glewInit() != GLEW_OK) {
        fprintf(stderr, "%s: no GL window (%s)\n", name, SDL_GetError());
        return false;
    }
    TQGL_takePendingError();
    return true;
}
