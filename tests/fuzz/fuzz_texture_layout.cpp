// Feeds arbitrary bytes, read as a texture file, to the pure steps between
// the file and the first GL call: the header decode, the layout of every
// image against GL's limits and the file's length, and the arithmetic of a
// ranged reload. A plan that is accepted must stay inside the load buffer,
// the file and the texture; anything else is a fault (the fuzzer stops).
//
// Input: the file's five header words, then the pixels. The first word is
// not read by the engine, so it steers the fuzzer: its low bit picks small
// limits (so limit edges are reached) and its next byte disturbs the
// texture's shape for the ranged reload. The last eight bytes, when there
// are at least 28, are the reload's offset and length.

#include "TQ3DTexture.h"
#include "TQGL.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

int32_t word(const uint8_t* data, size_t at)
{
    uint32_t v = (uint32_t)data[at] | (uint32_t)data[at + 1] << 8 | (uint32_t)data[at + 2] << 16 |
                 (uint32_t)data[at + 3] << 24;
    return (int32_t)v;
}

void require(bool holds)
{
    if (!holds) __builtin_trap();
}

void checkLayout(const TQTextureHeader& h, const TQTextureLimits& limits, const TQTextureLayout& layout)
{
    require(h.bytesPerTexel > 0 && h.width > 0 && h.height > 0);
    require(layout.imageCount >= 1 && layout.imageCount <= TQTextureLayout::MAX_IMAGES);
    uint64_t file = TQ3DTexture::HEADER_BYTES;
    for (int i = 0; i < layout.imageCount; i++) {
        const TQTextureImage& image = layout.images[i];
        require(image.width >= 1 && image.height >= 1 && image.layers >= 1);
        const bool face = image.target != GL_TEXTURE_2D && image.target != GL_TEXTURE_2D_ARRAY;
        const int limit = face ? limits.maxCubeSize : limits.maxSize;
        require(image.width <= limit && image.height <= limit);
        if (image.target == GL_TEXTURE_2D_ARRAY) require(image.layers <= limits.maxLayers);
        // What is uploaded is the image's own texels, taken from inside the
        // bytes read for it, inside the borrowed buffer.
        const uint64_t texels = (uint64_t)image.width * image.height * image.layers;
        require(image.uploadBytes == texels * (uint64_t)h.bytesPerTexel);
        require(image.uploadBytes <= image.readBytes);
        require(image.bufferOffset + image.readBytes <= layout.bufferBytes);
        file += image.readBytes;
    }
    require(file == layout.fileBytes);
    if (layout.maxLevel >= 0) require(!layout.generateMips && layout.maxLevel == layout.imageCount - 1);
}

void checkRange(const TQTextureHeader& h, int32_t side, int32_t layers, int64_t offset, int64_t length,
                int64_t fileLength, const TQTextureRange& range)
{
    if (!range.applies) return;
    require(h.width == side && side > 0 && h.bytesPerTexel > 0);
    require(range.layerCount >= 1 && range.firstLayer >= 0 && (int64_t)range.firstLayer + range.layerCount <= layers);
    const int64_t layerBytes = (int64_t)side * side * h.bytesPerTexel;
    require(offset - TQ3DTexture::HEADER_BYTES == range.firstLayer * layerBytes);
    require(length == range.layerCount * layerBytes);
    require(offset + length <= fileLength);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < (size_t)TQ3DTexture::HEADER_BYTES) return 0;
    const int32_t steer = word(data, 0);
    TQTextureHeader h = {};
    h.flags = word(data, 4);
    h.width = word(data, 8);
    h.height = word(data, 12);
    h.depth = word(data, 16);
    h.decode();

    static const TQTextureLimits wide = {16384, 16384, 2048, 2048};
    static const TQTextureLimits small = {64, 32, 8, 16};
    const TQTextureLimits& limits = (steer & 1) ? small : wide;
    TQTextureLayout layout;
    if (TQTextureLayout::plan(h, limits, &layout) == nullptr) checkLayout(h, limits, layout);

    // The texture as it was loaded, disturbed by the steering byte so that
    // files that changed shape are reached too.
    int32_t side = (int32_t)((int64_t)h.width + (int8_t)(steer >> 8));
    int32_t layers = h.width > 0 ? h.height / h.width : 0;
    int64_t offset = size >= 28 ? word(data, size - 8) : TQ3DTexture::HEADER_BYTES;
    int64_t length = size >= 28 ? word(data, size - 4) : (int64_t)size - TQ3DTexture::HEADER_BYTES;
    TQTextureRange range = TQTextureRange::plan(h, side, layers, offset, length, (int64_t)size);
    checkRange(h, side, layers, offset, length, (int64_t)size, range);
    return 0;
}
