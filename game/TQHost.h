#pragma once

// The desktop host of the game executable: the only code that talks to SDL.
// It checks the command line, lets the engine choose a video mode, opens the
// OpenGL window, initialises the engine, requests the main scene and runs the
// frame loop for the life of the process.

#include "TQEngine.h"

#include <SDL.h>

// The program: argument 1 the asset folder, argument 2 the main scene path.
int SDL_main(int argc, char** argv);

// Drains SDL's event queue into engine events (TQEngine_event). A quit event
// (the window closed, SIGTERM, SIGINT) ends the process at once with status
// 0; failures end it with 1.
void parseEvents();

// The OpenGL attributes of the game's window: 8-bit red, green and blue, no
// alpha, no depth buffer, a 32-bit colour buffer, 8-bit accumulation channels,
// no multisampling, swap control on. Call before SDL_SetVideoMode; the GL
// tests open their window with the same attributes.
void TQHost_setGLAttributes();

// The button mask of the last pointer event (bit 1 left, bit 4 right).
int TQHost_mouseState();

// The engine's mode list from SDL's two lists (windowed first): a list that
// allows any size gives one {flag, -1, -1} entry, a null list none, otherwise
// one entry per size in SDL's order. A TQ_MALLOC array, null when empty.
TQEngineScreenRect* TQHost_collectModes(SDL_Rect** windowed, SDL_Rect** fullscreen, int* count);
