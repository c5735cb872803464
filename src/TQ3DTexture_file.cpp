// Texture files: the header and its layout, loading by path, whole and ranged
// reloads, 2D textures from memory, and the per-texture filter settings.
//
// A texture file is five little-endian words (one not read, flags, width,
// height, depth) and the pixels. Loading is two steps: the header decodes
// and lays out every image of the file against GL's limits in a pure step
// (TQTextureLayout::plan, fuzzed on its own); only a header that passes it
// reaches GL. Pixels go from the file through the shared load buffer.

#include "TQ3DTexture.h"
#include "TQ3DTexture_private.h"

#include "TQMemory.h"
#include "TQReloadInPlace.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

// ---------------------------------------------------------------------------
// Building a texture

TQTextureBuild::TQTextureBuild(unsigned target) : m_index(0), m_name(0), m_target(target)
{
    m_index = TQ3DTexture::allocSlot();
    TQ_GL(glGenTextures(1, &m_name));
    TQ_GL(glActiveTexture(GL_TEXTURE0));
    TQ_GL(glBindTexture(target, m_name));
    TQ_GL(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
}

TQTextureBuild::~TQTextureBuild()
{
    if (m_index == 0) return;
    glDeleteTextures(1, &m_name);
    TQ3DTexture::deallocSlot(m_index);
}

void TQTextureBuild::fill(int width, int height, int depth)
{
    TQ3DTextureImp& e = TQ3DTexture::s_entries[m_index];
    e.glName = m_name;
    e.glTarget = m_target;
    e.width = width;
    e.height = height;
    e.depth = depth;
    e.useMark = TQ3DTexture::s_mark;
    e.samplerMode = TQ3DTexture::NO_SAMPLER_MODE;
}

TQHandle TQTextureBuild::finish(int width, int height, int depth)
{
    TQHandle handle = TQHandle::alloc(TQ3DTexture::TYPE, m_index);
    fill(width, height, depth);
    TQ3DTexture::s_entries[m_index].handle = handle;
    m_index = 0;
    return handle;
}

int TQTextureBuild::keep(int width, int height, int depth)
{
    fill(width, height, depth);
    int index = m_index;
    m_index = 0;
    return index;
}

void TQTexture_setParameters(unsigned target, std::initializer_list<std::pair<unsigned, int>> parameters)
{
    for (const auto& p : parameters) TQ_GL(glTexParameteri(target, p.first, p.second));
}

void TQTexture_requireSides(int width, int height, int depth, int limit)
{
    if (width <= 0 || height <= 0 || depth <= 0 || width > limit || height > limit || depth > limit)
        TQ_RAISE("Invalid image size: %d %d %d", width, height, depth);
}

float TQTexture_anisotropyFor(const char* renderer)
{
    return renderer && !strncmp(renderer, "llvmpipe", 8) ? 1.0f : 4.0f;
}

namespace {

// Anisotropic filtering where the context has it: setting it elsewhere is a
// GL error, and GL errors end the process.
void setAnisotropy(unsigned target)
{
    if (!GLEW_ARB_texture_filter_anisotropic && !GLEW_EXT_texture_filter_anisotropic) return;
    float anisotropy = TQTexture_anisotropyFor((const char*)glGetString(GL_RENDERER));
    if (anisotropy > 1.0f) TQ_GL(glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY, anisotropy));
}

} // namespace

// ---------------------------------------------------------------------------
// The header and its layout (pure)

void TQTextureHeader::decode()
{
    glTarget = GL_TEXTURE_2D;
    internalFormat = pixelFormat = pixelType = 0;
    bytesPerTexel = 0;
    storedMips = (flags & STORED_MIPS) ? 1 : 0;
    isArray = (flags & ARRAY) ? 1 : 0;

    // Below 32 (negative flags included) the flags are one format code.
    if (flags < BIT_FORM) {
        struct Code {
            int32_t code;
            uint32_t internalFormat, pixelFormat, pixelType;
            int32_t bytes;
        };
        static const Code codes[] = {
            {0, GL_SRGB8_ALPHA8, GL_RGBA, GL_UNSIGNED_BYTE, 4},
            {1, GL_SRGB8, GL_RGB, GL_UNSIGNED_BYTE, 3},
            {2, GL_RGBA, GL_RGBA, GL_UNSIGNED_SHORT_4_4_4_4, 2},
            {3, GL_RGB, GL_RGB, GL_UNSIGNED_SHORT_5_6_5, 2},
            {6, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, GL_UNSIGNED_BYTE, 2},
        };
        for (const Code& c : codes) {
            if (c.code != flags) continue;
            internalFormat = c.internalFormat;
            pixelFormat = c.pixelFormat;
            pixelType = c.pixelType;
            bytesPerTexel = c.bytes;
        }
        return;
    }

    if (flags & CUBE_MAP) glTarget = GL_TEXTURE_CUBE_MAP;
    else if (flags & ARRAY) glTarget = GL_TEXTURE_2D_ARRAY;
    pixelType = GL_UNSIGNED_BYTE;
    if (flags & ONE_CHANNEL) {
        internalFormat = GL_INTENSITY8;
        pixelFormat = GL_RED;
        bytesPerTexel = 1;
    } else if (flags & FOUR_CHANNELS) {
        internalFormat = (flags & SRGB) ? GL_SRGB8_ALPHA8 : GL_RGBA;
        pixelFormat = GL_RGBA;
        bytesPerTexel = 4;
    } else {
        internalFormat = (flags & SRGB) ? GL_SRGB8 : GL_RGB;
        pixelFormat = GL_RGB;
        bytesPerTexel = 3;
    }
}

namespace {

// No GL takes an image of more texels than this; it also keeps every byte
// count below 2^44, far from wrapping.
constexpr uint64_t kMaxImageTexels = uint64_t(1) << 40;

void addImage(TQTextureLayout* out, uint32_t target, int level, int width, int height, int layers,
              uint64_t readBytes, uint64_t bufferOffset, uint64_t uploadBytes)
{
    TQTextureImage& image = out->images[out->imageCount++];
    image = TQTextureImage{target, level, width, height, layers, readBytes, bufferOffset, uploadBytes};
    out->fileBytes += readBytes;
}

} // namespace

const char* TQTextureLayout::plan(const TQTextureHeader& h, const TQTextureLimits& limits, TQTextureLayout* out)
{
    memset((void*)out, 0, sizeof(*out));
    out->maxLevel = -1;
    out->fileBytes = TQ3DTexture::HEADER_BYTES;
    if (h.bytesPerTexel <= 0) return "Invalid image format";
    const uint64_t bpt = (uint64_t)h.bytesPerTexel;
    const char* const badSize = "Invalid image size";
    // A side of 0 would loop for ever halving stored mips and divide by zero
    // in an array; a side past GL's limits is a GL error, which is fatal.
    if (h.width <= 0 || h.height <= 0) return badSize;

    if (h.glTarget == GL_TEXTURE_CUBE_MAP) {
        // Each face is uploaded as width x height texels from its depth x
        // depth block: any other shape reads past the face.
        if (h.width != h.depth || h.height != h.depth || h.depth > limits.maxCubeSize) return badSize;
        uint64_t face = (uint64_t)h.depth * (uint64_t)h.depth * bpt;
        for (int i = 0; i < 6; i++)
            addImage(out, GL_TEXTURE_CUBE_MAP_POSITIVE_X + i, 0, h.width, h.height, 1, face, face * i, face);
        out->bufferBytes = face * 6;
        out->generateMips = true;
        return nullptr;
    }

    if (h.width > limits.maxSize) return badSize;
    uint64_t texels = (uint64_t)h.width * (uint64_t)h.height;
    if (texels > kMaxImageTexels) return badSize;

    if (h.glTarget == GL_TEXTURE_2D_ARRAY) {
        // Square layers of width x width; rows past the last whole layer are
        // read and not uploaded.
        int layers = h.height / h.width;
        if (layers < 1 || layers > limits.maxLayers) return badSize;
        uint64_t layerBytes = (uint64_t)h.width * (uint64_t)h.width * bpt;
        addImage(out, GL_TEXTURE_2D_ARRAY, 0, h.width, h.width, layers, texels * bpt, 0, layerBytes * layers);
        out->bufferBytes = texels * bpt;
        out->generateMips = true;
        return nullptr;
    }

    if (h.height > limits.maxSize) return badSize;
    addImage(out, GL_TEXTURE_2D, 0, h.width, h.height, 1, texels * bpt, 0, texels * bpt);
    out->bufferBytes = texels * bpt;
    if (!h.storedMips) {
        out->generateMips = true;
        return nullptr;
    }
    // A further level follows while both sides of the last one are even.
    int w = h.width, ht = h.height, level = 0;
    while (w % 2 == 0 && ht % 2 == 0) {
        w /= 2;
        ht /= 2;
        level++;
        uint64_t bytes = (uint64_t)w * (uint64_t)ht * bpt;
        addImage(out, GL_TEXTURE_2D, level, w, ht, 1, bytes, 0, bytes);
    }
    out->maxLevel = level;
    return nullptr;
}

TQTextureRange TQTextureRange::plan(const TQTextureHeader& h, int32_t textureSide, int32_t textureLayers,
                                    int64_t offset, int64_t length, int64_t fileLength)
{
    TQTextureRange r = {};
    // The range touches the header, or the file no longer holds an array of
    // this texture's shape: only a whole reload can apply it.
    if (offset < TQ3DTexture::HEADER_BYTES) return r;
    if (h.bytesPerTexel <= 0 || h.glTarget != GL_TEXTURE_2D_ARRAY || h.width <= 0 || h.width != textureSide ||
        h.height / h.width != textureLayers)
        return r;

    const int64_t bpt = h.bytesPerTexel;
    const int64_t side = h.width;
    const int64_t layerTexels = side * side;
    int64_t first = (offset - TQ3DTexture::HEADER_BYTES) / bpt;
    int64_t count = length / bpt;
    r.layer = (int32_t)(first / layerTexels);
    r.row = (int32_t)((first % layerTexels) / side);
    r.column = (int32_t)(first % side);

    // Whole texels of whole layers, inside the texture and inside the file:
    // anything else would upload shifted bytes, or layers GL does not have.
    bool whole = (offset - TQ3DTexture::HEADER_BYTES) % bpt == 0 && length % bpt == 0 && length > 0 &&
                 r.column == 0 && r.row == 0 && count % layerTexels == 0;
    if (!whole || first / layerTexels + count / layerTexels > textureLayers || offset + length > fileLength) {
        r.shapeError = true;
        return r;
    }
    r.firstLayer = (int32_t)(first / layerTexels);
    r.layerCount = (int32_t)(count / layerTexels);
    r.applies = true;
    return r;
}

// ---------------------------------------------------------------------------
// Loading

namespace {
// The five header words, decoded; the first is not interpreted.
TQTextureHeader readHeader(TQResourceFile& file)
{
    TQTextureHeader h = {};
    file.readI32();
    h.flags = file.readI32();
    h.width = file.readI32();
    h.height = file.readI32();
    h.depth = file.readI32();
    h.decode();
    return h;
}

// Frees a record that loadAsset filled and no handle names yet.
void discardRecord(int index)
{
    TQ_GL(glDeleteTextures(1, &TQ3DTexture::s_entries[index].glName));
    memset((void*)&TQ3DTexture::s_entries[index], 0, sizeof(TQ3DTextureImp));
    TQ3DTexture::deallocSlot(index);
}
} // namespace

const TQTextureLimits& TQ3DTexture::limits()
{
    static TQTextureLimits s_limits = {0, 0, 0, 0};
    if (s_limits.maxSize == 0) {
        TQ_GL(glGetIntegerv(GL_MAX_TEXTURE_SIZE, &s_limits.maxSize));
        TQ_GL(glGetIntegerv(GL_MAX_CUBE_MAP_TEXTURE_SIZE, &s_limits.maxCubeSize));
        TQ_GL(glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &s_limits.maxLayers));
        TQ_GL(glGetIntegerv(GL_MAX_3D_TEXTURE_SIZE, &s_limits.max3DSize));
    }
    return s_limits;
}

TQHandle TQ3DTexture::load(const char* path)
{
    if (!path || !*path || strcmp(path, "none") == 0) return TQHandle::null;
    TQStringMap::Entry* entry = TQStringMap::fetch(path, true);
    TQHandle cached = entry->handle;
    if (cached != TQHandle::null && cached.isValid()) {
        // The path may name an asset of another type: refused, not taken for
        // a texture.
        s_entries[cached.resolveAs(TYPE, "Expecting a texture handle")].useMark = s_mark;
        return cached;
    }

    TQResourceFile file(path, 0);
    int index = loadAsset(file);
    TQHandle handle = TQTexture_allocHandle(index, discardRecord);
    TQ3DTextureImp& e = s_entries[index];
    e.handle = handle;
    e.pathKey = entry->id;
    entry->handle = handle;
    return handle;
}

int TQ3DTexture::loadAsset(TQResourceFile& file)
{
    TQTextureHeader h = readHeader(file);
    TQTextureLayout layout;
    if (const char* why = TQTextureLayout::plan(h, limits(), &layout)) {
        if (h.bytesPerTexel == 0) TQ_RAISE("Invalid image format");
        TQ_RAISE("%s: %d %d %d", why, h.width, h.height, h.depth);
    }

    TQLinearBuffer buffer(layout.bufferBytes);
    TQ_GL(glEnable(GL_TEXTURE_CUBE_MAP));
    TQ_GL(glEnable(GL_TEXTURE_2D));
    TQTextureBuild build(h.glTarget);
    const unsigned target = h.glTarget;
    TQTexture_setParameters(target, {{GL_TEXTURE_MAG_FILTER, GL_LINEAR}, {GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR}});
    if (target == GL_TEXTURE_CUBE_MAP) {
        TQTexture_setParameters(target, {{GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
                                         {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE},
                                         {GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE}});
    } else {
        int wrap = (target == GL_TEXTURE_2D && (h.flags & TQTextureHeader::REPEAT)) ? GL_REPEAT : GL_CLAMP_TO_EDGE;
        TQTexture_setParameters(target, {{GL_TEXTURE_WRAP_S, wrap}, {GL_TEXTURE_WRAP_T, wrap}});
        setAnisotropy(target);
    }
    if (layout.maxLevel >= 0) TQ_GL(glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, layout.maxLevel));

    for (int i = 0; i < layout.imageCount; i++) {
        const TQTextureImage& image = layout.images[i];
        char* pixels = buffer.data() + image.bufferOffset;
        file.read(pixels, (int)image.readBytes);
        if (image.target == GL_TEXTURE_2D_ARRAY) {
            TQ_GL(glTexImage3D(image.target, image.level, h.internalFormat, image.width, image.height, image.layers,
                               0, h.pixelFormat, h.pixelType, pixels));
        } else {
            TQ_GL(glTexImage2D(image.target, image.level, h.internalFormat, image.width, image.height, 0,
                               h.pixelFormat, h.pixelType, pixels));
        }
    }
    if (layout.generateMips) TQ_GL(glGenerateMipmap(target));

    int index = build.keep(h.width, h.height, h.depth);
    // A texture the editor supplied is never swept or killed by unref.
    if (file.isOverridden()) s_entries[index].refCount = 1;
    return index;
}

// ---------------------------------------------------------------------------
// Reloads

void TQ3DTexture::reloadCallback(TQHandle handle, const char* path)
{
    (void)TQ3DTexture(handle); // refuses a handle of another type
    TQHandle_reloadInPlace(
        handle,
        [&] {
            TQResourceFile file(path, 0);
            return loadAsset(file);
        },
        discardRecord,
        [&](int old, int fresh, TQHandle temporary) {
            TQ3DTextureImp& o = s_entries[old];
            TQ3DTextureImp& f = s_entries[fresh];
            // Holders see the same handle, references and generation; the
            // reference an override gave the new record is replaced by them.
            f.handle = handle;
            f.pathKey = o.pathKey;
            f.useMark = o.useMark;
            f.refCount = o.refCount;
            o.pathKey = 0;
            o.useMark = 0;
            o.refCount = 0;
            o.handle = temporary;
        },
        [](TQHandle temporary) { kill(temporary.getValue()); });
}

int TQ3DTexture::reloadRangeCallback(TQHandle handle, const char* path, int offset, int length)
{
    if (offset < HEADER_BYTES) return 1;
    TQ3DTexture texture(handle);
    TQ3DTextureImp& e = *texture.m_texture;
    if (e.glTarget != GL_TEXTURE_2D_ARRAY || e.width <= 0) return 1;

    TQResourceFile file(path, TQResourceFile::MEASURE);
    TQTextureHeader h = readHeader(file);
    // After the header is read, so a file too short for one changes nothing.
    if (file.isOverridden()) e.refCount++;
    TQTextureRange range = TQTextureRange::plan(h, e.width, e.height / e.width, offset, length, file.getLength());
    if (range.shapeError) printf("Invalid shape for reload %d %d %d\n", range.column, range.row, range.layer);
    if (!range.applies) return 1;

    file.skip(offset - HEADER_BYTES);
    void* bytes = file.map(length);
    TQ_GL(glActiveTexture(GL_TEXTURE0));
    TQ_GL(glBindTexture(GL_TEXTURE_2D_ARRAY, e.glName));
    TQ_GL(glTexParameteri(GL_TEXTURE_2D_ARRAY, GL_GENERATE_MIPMAP, 1));
    TQ_GL(glPixelStorei(GL_UNPACK_ALIGNMENT, 1));
    TQ_GL(glTexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, range.firstLayer, h.width, h.width, range.layerCount,
                          h.pixelFormat, h.pixelType, bytes));
    file.unmap();
    return 0;
}

// ---------------------------------------------------------------------------
// 2D textures from memory

bool TQ3DTexture::evaluateFormat(int code, unsigned* internalFormat, unsigned* pixelFormat, unsigned* pixelType)
{
    *internalFormat = GL_RGBA;
    *pixelFormat = GL_RGBA;
    *pixelType = GL_UNSIGNED_BYTE;
    switch (code) {
    case 20:
        *internalFormat = GL_R32F;
        *pixelFormat = GL_RED;
        *pixelType = GL_FLOAT;
        return true;
    case 49:
        *internalFormat = GL_RGB;
        *pixelFormat = GL_RGB;
        return true;
    case 52:
        *internalFormat = GL_RGB32F;
        *pixelFormat = GL_RGB;
        *pixelType = GL_FLOAT;
        return true;
    case 65:
        return true;
    case 68:
        *internalFormat = GL_RGBA32F;
        *pixelType = GL_FLOAT;
        return true;
    default:
        return false;
    }
}

TQHandle TQ3DTexture::create2DWithData(int width, int height, int flags, void* pixels)
{
    // Refused before anything is taken, so a bad code or size leaves no
    // record or GL texture behind.
    unsigned internalFormat, pixelFormat, pixelType;
    if (!evaluateFormat(flags & 0xff, &internalFormat, &pixelFormat, &pixelType)) TQ_RAISE("Invalid pixel format");
    TQTexture_requireSides(width, height, 1, limits().maxSize);

    TQTextureBuild build(GL_TEXTURE_2D);
    int filter = (flags & NEAREST) ? GL_NEAREST : GL_LINEAR;
    // Only level 0 exists: with GL's default max level a mipmapped filter
    // would sample an incomplete texture as black.
    TQTexture_setParameters(GL_TEXTURE_2D, {{GL_TEXTURE_MAG_FILTER, filter},
                                            {GL_TEXTURE_MIN_FILTER, filter},
                                            {GL_TEXTURE_MAX_LEVEL, 0},
                                            {GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE},
                                            {GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE}});
    TQ_GL(glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, pixelFormat, pixelType, pixels));
    return build.finish(width, height, 0);
}

// ---------------------------------------------------------------------------
// Filters

void TQ3DTexture::setSamplerMode(int mode)
{
    if (isNull() || mode == m_texture->samplerMode) return;
    static const int filters[3][2] = {
        {GL_LINEAR, GL_LINEAR},
        {GL_NEAREST, GL_NEAREST},
        {GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR},
    };
    if (mode >= 0 && mode <= 2) {
        TQTexture_setParameters(m_texture->glTarget, {{GL_TEXTURE_MAG_FILTER, filters[mode][0]},
                                                      {GL_TEXTURE_MIN_FILTER, filters[mode][1]}});
    }
    m_texture->samplerMode = (int8_t)mode;
}

void TQ3DTexture::setPerPixel(bool perPixel)
{
    if (isNull()) return;
    int filter = perPixel ? GL_NEAREST : GL_LINEAR;
    TQ_GL(glActiveTexture(GL_TEXTURE0));
    TQ_GL(glBindTexture(GL_TEXTURE_2D, m_texture->glName));
    TQTexture_setParameters(GL_TEXTURE_2D, {{GL_TEXTURE_MAG_FILTER, filter}, {GL_TEXTURE_MIN_FILTER, filter}});
}

void TQ3DTexture::setMipLodRange(int lowest, int highest)
{
    if (isNull()) return;
    unsigned target = m_texture->glTarget;
    TQ_GL(glBindTexture(target, m_texture->glName));
    TQ_GL(glTexParameterf(target, GL_TEXTURE_MIN_LOD, (float)lowest));
    TQ_GL(glTexParameterf(target, GL_TEXTURE_MAX_LOD, (float)highest));
    TQ_GL(glBindTexture(target, 0));
}

void TQ3DTexture::generateMipMaps()
{
    if (isNull()) return;
    unsigned target = m_texture->glTarget;
    TQ_GL(glBindTexture(target, m_texture->glName));
    TQ_GL(glGenerateMipmap(target));
    TQ_GL(glBindTexture(target, 0));
}
