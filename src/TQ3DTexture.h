#pragma once

#include "TQHandle.h"
#include "collections/TQArrayManager.h"

#include <cstdint>

class TQResourceFile;

// The texture pool (handle type 1). Every OpenGL texture the engine uses is a
// record here: textures read from texture files, textures made in memory
// (one colour, cube maps, 3D, CPU-backed), the glyph atlas, video frames and
// the colour and depth textures of render surfaces, which the surface code
// wraps with create2D after making them.
//
// s_entries holds CAPACITY records, handed out by s_manager; index 0 is
// reserved and its record stays zeroed, so the null handle's wrapper reads as
// an empty texture and changes nothing. A record is live exactly when its
// handle field is not null; the handle's value is the record's index, and
// records never move (a reload moves the handle onto a new record instead).
//
// Lifetime. Engine objects count their references in the record (ref, unref,
// assign); scripts count theirs in the handle table. Use generations: s_mark
// starts at 1, and every texture made, loaded or asked for by path takes the
// current s_mark as its use mark; mark() opens a new generation. The sweep
// rule kills a texture when all four hold:
//   1. the record is live,
//   2. its reference count is 0,
//   3. its use mark is below s_mark,
//   4. no script holds its handle.
// A texture without a path dies as soon as its last engine reference goes
// (unref sets its use mark to 0 and applies the rule; a script reference
// keeps it until the first sweep after the script lets go). A texture loaded
// from a path never dies from unref; it waits for a sweep in a later
// generation, and its string-map entry caches its handle until it dies.
//
// Invariants (walked by TQ3DTexture::check): s_manager's free list is sound;
// record 0 is zeroed; an occupied record has a live type-1 handle that
// resolves to its index, a GL name, a non-negative reference count and, when
// it has a path key, that path's string-map entry caches its handle; a free
// record is zeroed.
//
// Main thread only: the thread that owns the GL context.

struct TQ3DTextureImp {
    TQHandle handle;     // the record's own live handle; null while free
    uint32_t glName;     // the OpenGL texture name
    uint32_t glTarget;   // GL_TEXTURE_2D, _CUBE_MAP, _2D_ARRAY or _3D
    int32_t width;       // level 0, in texels
    int32_t height;
    int32_t depth;       // 0 for 2D in memory; face size of a cube map made in
                         // memory; depth of a 3D texture; the file's depth word
    int8_t maxMipLevel;  // highest level of the CPU backing; 0 otherwise
    int32_t pathKey;     // string-map id of the path it was loaded from; 0: none
    uint8_t* backing;    // CPU copy of a backed texture, owned; null otherwise
    int8_t samplerMode;  // filter mode last applied; NO_SAMPLER_MODE: none yet
    int32_t refCount;    // engine references only
    int32_t useMark;     // generation in which it was last made, loaded or asked for
};

// A texture file's header decoded (the file: five little-endian words, then
// pixels). Flags below 32 are a format code; 32 and above are bits.
struct TQTextureHeader {
    // The bits of the flags' bit form.
    enum : int32_t {
        FOUR_CHANNELS = 0x8,
        SRGB = 0x10,
        BIT_FORM = 0x20, // the lowest bit that makes the flags a set of bits
        CUBE_MAP = 0x40,
        STORED_MIPS = 0x80,
        ONE_CHANNEL = 0x100,
        ARRAY = 0x200,
        REPEAT = 0x400,
    };

    int32_t flags;
    int32_t width;
    int32_t height;
    int32_t depth;
    uint32_t glTarget;
    uint32_t internalFormat;
    uint32_t pixelFormat;
    uint32_t pixelType;
    int32_t bytesPerTexel; // 0 for a rejected format code
    uint8_t storedMips;    // flags & STORED_MIPS
    uint8_t isArray;       // flags & ARRAY

    // Fills the derived fields from flags.
    void decode();
};

// What GL can hold, read from the context once; the pure layout step takes it
// as an argument.
struct TQTextureLimits {
    int32_t maxSize;     // GL_MAX_TEXTURE_SIZE
    int32_t maxCubeSize; // GL_MAX_CUBE_MAP_TEXTURE_SIZE
    int32_t maxLayers;   // GL_MAX_ARRAY_TEXTURE_LAYERS
    int32_t max3DSize;   // GL_MAX_3D_TEXTURE_SIZE
};

// One image of a texture file: the bytes the reader takes, where they go in
// the load buffer, and what is uploaded from there.
struct TQTextureImage {
    uint32_t target;  // the upload target: 2D, a cube face, or 2D array
    int32_t level;
    int32_t width;
    int32_t height;
    int32_t layers;   // 1 but for the array's layer count
    uint64_t readBytes;    // taken from the file, in order
    uint64_t bufferOffset; // where they land in the load buffer
    uint64_t uploadBytes;  // uploaded from bufferOffset (at most readBytes)
};

// How a decoded header lays out its file: the pure step between reading the
// header and the first GL call. Sizes are 64-bit so no product wraps.
struct TQTextureLayout {
    static constexpr int MAX_IMAGES = 32;

    int imageCount;
    TQTextureImage images[MAX_IMAGES];
    int32_t maxLevel;      // GL_TEXTURE_MAX_LEVEL for stored mips; -1: leave it
    bool generateMips;
    uint64_t bufferBytes;  // the load buffer borrowed
    uint64_t fileBytes;    // header and every image read: the file's least length

    // Null when the header loads, else why not ("Invalid image format",
    // "Invalid image size"). Pure: no GL call, no allocation.
    static const char* plan(const TQTextureHeader& header, const TQTextureLimits& limits, TQTextureLayout* out);
};

// A ranged reload of whole array layers, worked out from the re-read header,
// the texture's side and layer count, the byte range and the file's length;
// pure.
struct TQTextureRange {
    int32_t column, row, layer; // where the range starts, for the shape message
    int32_t firstLayer;
    int32_t layerCount;
    bool applies; // false: the whole texture must be reloaded instead
    bool shapeError; // the start or length is not whole layers (the message is due)

    static TQTextureRange plan(const TQTextureHeader& header, int32_t textureSide, int32_t textureLayers,
                               int64_t offset, int64_t length, int64_t fileLength);
};

class TQ3DTexture {
public:
    static constexpr int TYPE = TQHandle::TYPE_TEXTURE;
    static constexpr int CAPACITY = 1024;
    static constexpr int8_t NO_SAMPLER_MODE = -1;
    static constexpr int HEADER_BYTES = 20;

    static TQ3DTextureImp* s_entries;
    static TQArrayManager1<TQ3DTextureImp> s_manager;
    static int32_t s_mark;
    static TQHandle s_default_black;
    static TQHandle s_default_blue;
    static TQHandle s_default_red;
    static TQHandle s_default_white;

    // The wrapper: resolves the handle once and keeps the record's address,
    // valid until the texture is killed. A stale handle raises; a live
    // handle of another type raises instead of indexing this pool with
    // another table's record number. The null handle wraps record 0.
    explicit TQ3DTexture(TQHandle handle);

    // ---- the pool (TQ3DTexture.cpp)

    // Allocates the records and registers the load, reload and ranged
    // reload callbacks of type 1. Leaves the pool as new.
    static void init();
    static int allocSlot();
    static void deallocSlot(int index);
    // Wraps a texture that exists in GL; the pool owns it from now on.
    static TQHandle create2D(unsigned glName, unsigned glTarget, int width, int height);
    // The one way engine objects change a texture they hold: refs the new
    // one, then unrefs the old one, then stores the new handle.
    static TQHandle* assign(TQHandle* variable, TQHandle texture);
    static void sweep_attempt(int index);
    static void sweep();
    static void mark();
    static void kill(int index);
    // Null when the pool keeps its invariants, else the broken rule. For tests.
    static const char* check();

    void ref();
    // Drops one engine reference; refused when there is none (the count
    // would go negative and the texture could never die).
    void unref();
    void attemptKill();
    void unsafeDelete() {}

    unsigned getGLHandle() const { return m_texture->glName; }
    unsigned getGLTextureType() const { return m_texture->glTarget; }
    int getWidth() const { return m_texture->width; }
    int getHeight() const { return m_texture->height; }
    uint8_t* getBacking() const { return m_texture->backing; }

    // ---- files (TQ3DTexture_file.cpp)

    // Cached by path; "" and "none" give the null handle. Also the load
    // callback of type 1.
    static TQHandle load(const char* path);
    // Reads one texture file into a new record; returns its index. The
    // caller allocates the handle.
    static int loadAsset(TQResourceFile& file);
    static void reloadCallback(TQHandle handle, const char* path);
    // 0 when the byte range was applied to whole array layers; 1 when the
    // whole texture must be reloaded instead.
    static int reloadRangeCallback(TQHandle handle, const char* path, int offset, int length);
    // A 2D texture from memory; flags: a format code in the low byte,
    // NEAREST, SINGLE_LEVEL. Null pixels leave the texels undefined.
    static TQHandle create2DWithData(int width, int height, int flags, void* pixels);
    enum { NEAREST = 0x100, SINGLE_LEVEL = 0x200 };
    // The code table of create2DWithData; false for a code not in it. The
    // outputs start as GL_RGBA, GL_RGBA, GL_UNSIGNED_BYTE.
    static bool evaluateFormat(int code, unsigned* internalFormat, unsigned* pixelFormat, unsigned* pixelType);
    // What this context can hold (queried once).
    static const TQTextureLimits& limits();

    // Applies a sampler mode to the texture, which the caller has bound:
    // filters change only when the mode differs from the one stored.
    void setSamplerMode(int mode);
    void setPerPixel(bool perPixel);
    void setMipLodRange(int lowest, int highest);
    void generateMipMaps();

    // ---- made in memory (TQ3DTexture_memory.cpp)

    // One-colour textures take 0xAABBGGRR; CPU backings 0xAARRGGBB.
    static TQHandle createColored(unsigned abgr);
    static TQHandle getBlack();
    static TQHandle getBlue();
    static TQHandle getRed();
    static TQHandle white();
    static TQHandle createColoredCubeMap(int size, int maxMipLevel, unsigned abgr);
    static TQHandle createCubeMap(int size, int maxMipLevel);
    static TQHandle create3D(int width, int height, int depth, int maxMipLevel);
    enum { BACKED_2D_FORMAT = 65, BACKED_3D_FORMAT = 49, MAX_BACKED_MIP = 7 };
    static TQHandle createBacked2D(int width, int height, int format, int maxMipLevel, unsigned argb);
    static TQHandle createBacked3D(int width, int height, int depth, int format, int maxMipLevel, unsigned argb);
    // Uploads every level of the backing.
    void commitBacking();
    // Convolves a rectangle of level 0 of a 2D backing with a 1D kernel along
    // rows, then columns. Limited to CONVOLUTION_TEXELS texels.
    static constexpr int CONVOLUTION_TEXELS = 65536;
    void convolveSeparableBacking2D(int x, int y, int width, int height, int kernelSize, const float* kernel);

    int getIndex() const { return (int)(m_texture - s_entries); }
    // The null handle's wrapper: every operation on it does nothing.
    bool isNull() const { return m_texture == s_entries; }

private:
    TQ3DTextureImp* m_texture;
};
