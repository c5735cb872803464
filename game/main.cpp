#include "TQHost.h"

// SDL 1.2 renames main to SDL_main only where it wraps the platform's entry
// point; on Linux the program's own main hands over.
int main(int argc, char** argv)
{
    return SDL_main(argc, argv);
}
