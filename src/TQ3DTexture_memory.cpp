// Textures made in memory: one-colour 2D textures and cube maps, empty cube
// maps and 3D textures to render into, and CPU-backed textures whose texels
// live in a copy the engine edits and uploads in one piece (the glyph atlas),
// with the separable convolution that blurs glyphs in place.
//
// Two colour words are in use: one-colour textures take 0xAABBGGRR (bytes
// red, green, blue, alpha in memory order); backings take 0xAARRGGBB.
//
// A backing holds levels 0 to the record's max mip level back to back; level
// i has each side of level 0 shifted right by i; texels are 4 bytes (RGBA) in
// 2D and 3 bytes (RGB) in 3D, rows from texture row 0.

#include "TQ3DTexture.h"
#include "TQ3DTexture_private.h"

#include "TQAssert.h"
#include "TQMemory.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

namespace {

// The intermediate image of one convolution; its size is the limit of one
// call. Main thread only, so calls never overlap.
uint8_t s_convolution_buffer[TQ3DTexture::CONVOLUTION_TEXELS * 4];

// Frees a block unless it was handed on.
struct OwnedBlock {
    void* data;
    ~OwnedBlock() { TQ_FREE(data); }
    void* release()
    {
        void* d = data;
        data = nullptr;
        return d;
    }
};

void* allocOrRaise(uint64_t bytes)
{
    void* block = TQ_MALLOC(bytes);
    if (!block) TQ_RAISE("TQ3DTexture: out of memory for %llu bytes", (unsigned long long)bytes);
    return block;
}

// Every level down to maxMip must keep a side of at least one texel: GL
// refuses a level past the end of the chain, and a GL error is fatal. A 2D
// texture passes depth 0, which halves to nothing and is not a side.
void requireLevels(int maxMip, int width, int height, int depth)
{
    bool fits = maxMip < 31 && (width >> maxMip) > 0 && (height >> maxMip) > 0 && (depth == 0 || (depth >> maxMip) > 0);
    if (!fits) TQ_RAISE("Exceeded max mip");
}

// The common start of every creator here.
void setEdgesAndLevels(unsigned target, int maxMip)
{
    TQTexture_setParameters(target, {{GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
                                     {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE},
                                     {GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE},
                                     {GL_TEXTURE_MAX_LEVEL, maxMip}});
}

void setMipmappedLinear(unsigned target)
{
    TQTexture_setParameters(target, {{GL_TEXTURE_MAG_FILTER, GL_LINEAR}, {GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR}});
}

// Texels of levels 0..maxMip together (depth 0: a 2D texture); with
// `offsets`, where each level starts.
uint64_t backingTexels(int width, int height, int depth, int maxMip, uint64_t* offsets)
{
    uint64_t total = 0;
    for (int i = 0; i <= maxMip; i++) {
        if (offsets) offsets[i] = total;
        uint64_t layers = depth == 0 ? 1 : (uint64_t)(depth >> i);
        total += (uint64_t)(width >> i) * (uint64_t)(height >> i) * layers;
    }
    return total;
}

void fillTexels(uint8_t* texels, uint64_t count, const uint8_t* texel, int size)
{
    for (uint64_t i = 0; i < count; i++) memcpy(texels + i * size, texel, size);
}

void uploadBackingLevels(const TQ3DTextureImp& e)
{
    uint64_t offsets[TQ3DTexture::MAX_BACKED_MIP + 1];
    backingTexels(e.width, e.height, e.glTarget == GL_TEXTURE_3D ? e.depth : 0, e.maxMipLevel, offsets);
    TQ_GL(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    for (int i = 0; i <= e.maxMipLevel; i++) {
        if (e.glTarget == GL_TEXTURE_2D) {
            TQ_GL(glTexImage2D(GL_TEXTURE_2D, i, GL_RGBA8, e.width >> i, e.height >> i, 0, GL_RGBA,
                               GL_UNSIGNED_BYTE, e.backing + offsets[i] * 4));
        } else if (e.glTarget == GL_TEXTURE_3D) {
            TQ_GL(glTexImage3D(GL_TEXTURE_3D, i, GL_RGB8, e.width >> i, e.height >> i, e.depth >> i, 0, GL_RGB,
                               GL_UNSIGNED_BYTE, e.backing + offsets[i] * 3));
        }
    }
}

// Both backed creators: the checks before anything is allocated, the filled
// backing, then the texture.
TQHandle createBacked(unsigned target, int width, int height, int depth, int format, int maxMip, unsigned argb)
{
    const bool is3D = target == GL_TEXTURE_3D;
    TQ_ASSERT_MSG(maxMip >= 0, "Invalid max mip level");
    if (format != (is3D ? TQ3DTexture::BACKED_3D_FORMAT : TQ3DTexture::BACKED_2D_FORMAT)) TQ_RAISE("Invalid format");
    if (maxMip > TQ3DTexture::MAX_BACKED_MIP) TQ_RAISE("Exceeded max mip");
    const TQTextureLimits& limits = TQ3DTexture::limits();
    TQTexture_requireSides(width, height, depth, is3D ? limits.max3DSize : limits.maxSize);
    if (!is3D) depth = 0;
    requireLevels(maxMip, width, height, depth);

    const int texelSize = is3D ? 3 : 4;
    uint64_t total = backingTexels(width, height, depth, maxMip, nullptr);
    OwnedBlock backing{allocOrRaise(total * texelSize)};
    if (argb == 0) {
        memset(backing.data, 0, total * texelSize);
    } else {
        const uint8_t texel[4] = {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
        fillTexels((uint8_t*)backing.data, total, texel, texelSize);
    }

    // An error someone else left is reported and cleared, so the checks of
    // the calls below blame only themselves.
    GLenum pending = TQGL_takePendingError();
    if (pending != GL_NO_ERROR) printf("0 TQ3DTexture error %d\n", (int)pending);
    TQ_GL(glEnable(target));

    TQTextureBuild build(target);
    setEdgesAndLevels(target, maxMip);
    TQ3DTextureImp staged = {};
    staged.glTarget = target;
    staged.width = width;
    staged.height = height;
    staged.depth = depth;
    staged.maxMipLevel = (int8_t)maxMip;
    staged.backing = (uint8_t*)backing.data;
    uploadBackingLevels(staged);

    TQHandle handle = build.finish(width, height, staged.depth);
    TQ3DTextureImp& e = TQ3DTexture::s_entries[*handle];
    e.maxMipLevel = (int8_t)maxMip;
    e.backing = (uint8_t*)backing.release();
    return handle;
}

TQHandle createCube(int size, int maxMip, const void* pixels, unsigned pixelType)
{
    TQ_GL(glEnable(GL_TEXTURE_CUBE_MAP));
    TQ_ASSERT_MSG(maxMip >= 0, "Invalid max mip level");
    TQTexture_requireSides(size, size, size, TQ3DTexture::limits().maxCubeSize);
    requireLevels(maxMip, size, size, size);

    TQTextureBuild build(GL_TEXTURE_CUBE_MAP);
    setEdgesAndLevels(GL_TEXTURE_CUBE_MAP, maxMip);
    setMipmappedLinear(GL_TEXTURE_CUBE_MAP);
    for (int level = 0; level <= maxMip; level++) {
        for (int face = 0; face < 6; face++) {
            TQ_GL(glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, level, GL_RGBA, size >> level, size >> level, 0,
                               GL_RGBA, pixelType, pixels));
        }
    }
    return build.finish(size, size, size);
}

// One pass of the separable convolution over a width x height image whose
// texel (c, r) is at `in` + (r * inRow + c) * 4, written likewise to `out`:
// taps along rows or along columns, over k = 0..n-1 at offsets k - n / 2.
// Taps outside the image are skipped, not renormalised. Sums are whole
// numbers: each step keeps the integer part, as the glyph blur has always
// done; a negative weight can lower them only to 0.
void convolvePass(const uint8_t* in, size_t inRow, uint8_t* out, size_t outRow, int width, int height,
                  bool alongRows, int n, const float* kernel)
{
    const int half = n / 2;
    const int extent = alongRows ? width : height;
    for (int r = 0; r < height; r++) {
        for (int c = 0; c < width; c++) {
            int sum[4] = {0, 0, 0, 0};
            const int at0 = (alongRows ? c : r) - half;
            for (int k = 0; k < n; k++) {
                int at = at0 + k;
                if (at < 0 || at >= extent) continue;
                const uint8_t* t = alongRows ? in + ((size_t)r * inRow + at) * 4 : in + ((size_t)at * inRow + c) * 4;
                for (int ch = 0; ch < 4; ch++) sum[ch] = (int)(sum[ch] + t[ch] * kernel[k]);
            }
            uint8_t* o = out + ((size_t)r * outRow + c) * 4;
            for (int ch = 0; ch < 4; ch++) o[ch] = (uint8_t)(sum[ch] < 0 ? 0 : sum[ch] > 255 ? 255 : sum[ch]);
        }
    }
}

} // namespace

// ---------------------------------------------------------------------------
// One colour

TQHandle TQ3DTexture::createColored(unsigned abgr)
{
    // Little-endian words are the bytes red, green, blue, alpha.
    uint32_t texels[4] = {abgr, abgr, abgr, abgr};
    return create2DWithData(2, 2, 'A', texels);
}

namespace {
TQHandle shared(TQHandle* slot, unsigned abgr)
{
    if (*slot == TQHandle::null) TQ3DTexture::assign(slot, TQ3DTexture::createColored(abgr));
    return *slot;
}
} // namespace

TQHandle TQ3DTexture::getBlack() { return shared(&s_default_black, 0xFF000000u); }
TQHandle TQ3DTexture::getBlue() { return shared(&s_default_blue, 0xFFFF0000u); }
TQHandle TQ3DTexture::getRed() { return shared(&s_default_red, 0xFF0000FFu); }
TQHandle TQ3DTexture::white() { return shared(&s_default_white, 0xFFFFFFFFu); }

// ---------------------------------------------------------------------------
// Cube maps and 3D textures

TQHandle TQ3DTexture::createColoredCubeMap(int size, int maxMipLevel, unsigned abgr)
{
    // Checked before the block is sized from them.
    TQ_ASSERT_MSG(maxMipLevel >= 0, "Invalid max mip level");
    TQTexture_requireSides(size, size, size, limits().maxCubeSize);
    OwnedBlock block{allocOrRaise((uint64_t)size * size * 4)};
    fillTexels((uint8_t*)block.data, (uint64_t)size * size, (const uint8_t*)&abgr, 4);
    return createCube(size, maxMipLevel, block.data, GL_UNSIGNED_BYTE);
}

TQHandle TQ3DTexture::createCubeMap(int size, int maxMipLevel)
{
    return createCube(size, maxMipLevel, nullptr, GL_HALF_FLOAT);
}

TQHandle TQ3DTexture::create3D(int width, int height, int depth, int maxMipLevel)
{
    TQ_GL(glEnable(GL_TEXTURE_3D));
    TQ_ASSERT_MSG(maxMipLevel >= 0, "Invalid max mip level");
    TQTexture_requireSides(width, height, depth, limits().max3DSize);
    requireLevels(maxMipLevel, width, height, depth);

    TQTextureBuild build(GL_TEXTURE_3D);
    setEdgesAndLevels(GL_TEXTURE_3D, maxMipLevel);
    setMipmappedLinear(GL_TEXTURE_3D);
    for (int l = 0; l <= maxMipLevel; l++) {
        TQ_GL(glTexImage3D(GL_TEXTURE_3D, l, GL_RGB, width >> l, height >> l, depth >> l, 0, GL_RGB, GL_HALF_FLOAT,
                           nullptr));
    }
    return build.finish(width, height, depth);
}

// ---------------------------------------------------------------------------
// CPU backings

TQHandle TQ3DTexture::createBacked2D(int width, int height, int format, int maxMipLevel, unsigned argb)
{
    return createBacked(GL_TEXTURE_2D, width, height, 1, format, maxMipLevel, argb);
}

TQHandle TQ3DTexture::createBacked3D(int width, int height, int depth, int format, int maxMipLevel, unsigned argb)
{
    return createBacked(GL_TEXTURE_3D, width, height, depth, format, maxMipLevel, argb);
}

void TQ3DTexture::commitBacking()
{
    if (isNull()) return;
    // Without a backing the upload would replace the texels with undefined
    // ones.
    if (!m_texture->backing) TQ_RAISE("Cannot commit a texture without a backing");
    TQ_GL(glActiveTexture(GL_TEXTURE0));
    TQ_GL(glBindTexture(m_texture->glTarget, m_texture->glName));
    uploadBackingLevels(*m_texture);
}

void TQ3DTexture::convolveSeparableBacking2D(int x, int y, int width, int height, int n, const float* kernel)
{
    TQ3DTextureImp& e = *m_texture;
    if (e.glTarget != GL_TEXTURE_2D) TQ_RAISE("Cannot convolve anything but a 2d texture");
    // Negative sides first: their product could pass the size test.
    if (width < 0 || height < 0) TQ_RAISE("Invalid convolution rectangle %d %d %d %d", x, y, width, height);
    if ((int64_t)width * height > CONVOLUTION_TEXELS) TQ_RAISE("Exceeded buffer size: %d %d\n", width, height);
    if (!e.backing) TQ_RAISE("Cannot convolve a texture without a backing");
    if (x < 0 || y < 0 || (int64_t)x + width > e.width || (int64_t)y + height > e.height)
        TQ_RAISE("Invalid convolution rectangle %d %d %d %d", x, y, width, height);

    // Rows into the buffer, then the buffer's columns back into the backing.
    uint8_t* corner = e.backing + ((size_t)y * e.width + x) * 4;
    convolvePass(corner, e.width, s_convolution_buffer, width, width, height, true, n, kernel);
    convolvePass(s_convolution_buffer, width, corner, e.width, width, height, false, n, kernel);
}
