#pragma once

// Shared by the texture pool's source files: a texture under construction.

#include "TQ3DTexture.h"
#include "TQGL.h"

#include <initializer_list>
#include <utility>

// A record index and a GL texture taken for a texture being made. Until
// `finish` or `keep`, the destructor gives both back, so a creator that
// raises half-way (a full handle table, a short file, the load buffer in
// use) leaves nothing behind. The GL texture is bound to `target` on texture
// unit 0 with unpack alignment 1: the engine's rows are packed without gaps,
// and the editor shares the context, so the alignment is set every time.
class TQTextureBuild {
public:
    explicit TQTextureBuild(unsigned target);
    ~TQTextureBuild();
    TQTextureBuild(const TQTextureBuild&) = delete;
    TQTextureBuild& operator=(const TQTextureBuild&) = delete;

    int index() const { return m_index; }
    unsigned name() const { return m_name; }

    // Fills the record (use mark = current generation, no sampler mode, no
    // references, no path) and hands it to the pool; `finish` also allocates
    // its handle, `keep` leaves that to the caller and returns the index.
    TQHandle finish(int width, int height, int depth);
    int keep(int width, int height, int depth);

private:
    void fill(int width, int height, int depth);

    int m_index;
    unsigned m_name;
    unsigned m_target;
};

// The handle of a record just taken; when the handle table is full,
// `release(index)` gives the record (and what it holds) back first.
template <typename Release>
TQHandle TQTexture_allocHandle(int index, Release&& release)
{
    try {
        return TQHandle::alloc(TQ3DTexture::TYPE, index);
    } catch (...) {
        release(index);
        throw;
    }
}

// glTexParameteri on `target` for each (name, value) pair.
void TQTexture_setParameters(unsigned target, std::initializer_list<std::pair<unsigned, int>> parameters);

// Refuses a side that is not positive or beyond what GL holds ("Invalid image
// size"): a GL error would end the process.
void TQTexture_requireSides(int width, int height, int depth, int limit);

// The anisotropy file textures are filtered with on the renderer of that
// GL_RENDERER string: 4, or 1 (none) on the software rasterizer. Its
// anisotropic filter walks the pixel's whole footprint instead of taking a
// bounded number of samples, and one pixel of a face seen nearly edge-on can
// span the texture thousands of times: seconds for that pixel.
float TQTexture_anisotropyFor(const char* renderer);
