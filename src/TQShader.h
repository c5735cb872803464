#pragma once

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstddef>
#include <cstdint>

class TQResourceFile;

// Shaders (handle type 5): compiled bundles of GLSL programs, one program per
// variant, a variant being one combination of the shader's named on/off
// features. Feature i of a shader (in file order) is bit i of a feature mask;
// `bind(mask)` uses the variant at (mask AND the variant mask).
//
// ---------------------------------------------------------------------------
// The shader file (little-endian), read by TQShaderFile before any GL call:
//
//   offset 0   8 bytes   not read
//          8   i32       version, 0 or 1
//         12   u16       feature count F (at most 31: masks are 32-bit)
//         14   u16       variant count V
//         16   i32       version 1 only: variant mask, 0 <= mask < V
//       next   64 x F    feature names, NUL-terminated in their fields
//       next             V variants: a 20-byte header, then its data block
//
//   variant header: u16 not read, u16 parameter count P, u32 data size D,
//   u32 offsets of the parameter table, the vertex and the fragment source,
//   all within the D-byte data block that follows.
//
//   parameter entry (64 bytes): the type byte (bits 0-3 the kind, bits 6-7
//   the sampler mode), then the name NUL-terminated in a 63-byte field.
//
// Version 0 has exactly 2^F variants, the variant of a mask being the one at
// that index (the stored variant mask is -1). Version 1 takes the variant at
// (mask AND variant mask), so features outside the mask share variants.
//
// Parameter kinds, shared with materials and the mesh renderer.
enum TQShaderParamKind {
    TQSHADER_ATTRIBUTE = 1,
    TQSHADER_SAMPLER_2D = 2,
    TQSHADER_SAMPLER_CUBE = 3,
    TQSHADER_FLOAT = 4,
    TQSHADER_VEC2 = 5,
    TQSHADER_VEC3 = 6,
    TQSHADER_VEC4 = 7,
    TQSHADER_MAT4 = 8,
    TQSHADER_SAMPLER_3D = 9,
    TQSHADER_SAMPLER_2D_ARRAY = 10,
};

// A shader file checked whole: every offset, size, count and name lies inside
// the data, so what follows (compiling, linking, resolving names) reads only
// what parse vouched for. Pure: no GL call. Pointers point into the data
// given to parse, which must outlive the record.
struct TQShaderFile {
    static constexpr int MAX_FEATURES = 31;
    static constexpr size_t FEATURE_NAME_BYTES = 64;
    static constexpr size_t PARAM_BYTES = 64;
    static constexpr size_t VARIANT_HEADER_BYTES = 20;

    struct Variant {
        int32_t paramCount;
        const uint8_t* params; // paramCount entries of PARAM_BYTES
        const char* vertex;    // NUL-terminated inside the data block
        const char* fragment;  // ends with the data block
    };

    int32_t version = 0;
    int32_t featureCount = 0;
    int32_t variantCount = 0;
    int32_t variantMask = -1;
    const char* featureNames[MAX_FEATURES] = {};
    Variant* variants = nullptr; // variantCount records (counted allocator)

    TQShaderFile() = default;
    ~TQShaderFile();
    TQShaderFile(const TQShaderFile&) = delete;
    TQShaderFile& operator=(const TQShaderFile&) = delete;

    // Raises tqvm::NativeError naming `name` and the reason when the file is
    // damaged; fills the record otherwise.
    void parse(const void* data, size_t size, const char* name);

    static int kind(uint8_t type) { return type & 0xF; }
    static const char* paramName(const uint8_t* entry) { return (const char*)entry + 1; }
};

// ---------------------------------------------------------------------------
// The pool.

// One parameter of a linked variant. A name the linked program does not have
// (the GLSL compiler dropped it, or the variant never declared it) keeps name
// id 0, which no lookup matches.
struct TQShaderParam {
    uint32_t name;    // string-map id; 0: not in the program
    int16_t location; // GL attribute or uniform location
    uint8_t type;     // the file's type byte, mode bits included
    uint8_t unit;     // texture unit of a sampler; 0 otherwise
};

struct TQShaderVariant {
    uint32_t program;
    uint32_t vertexShader;
    uint32_t fragmentShader;
    int32_t unitCount;      // samplers found in the program: units 0 .. unitCount - 1
    uint64_t attributeMask; // bit n: the program reads a vertex attribute at location n
    int32_t paramCount;
    TQShaderParam* params;  // counted allocator
};

struct TQShaderImp {
    int32_t path;         // string-map id of the asset path
    TQHandle handle;      // null while the slot is free
    int32_t uniqueId;     // from s_unique_id: differs for every load and reload
    int32_t featureCount;
    int32_t featureNames[TQShaderFile::MAX_FEATURES]; // string-map ids, file order
    int32_t variantMask;  // -1 for version 0
    int32_t variantCount;
    TQShaderVariant* variants; // counted allocator
    int32_t currentVariant;    // chosen by the last bind
};

// s_entries holds MAX_SHADERS slots; a slot is free exactly when its handle is
// null, and a free slot is all zeroes. A failed load gives its slot back, and
// a reload frees the old slot once the handle has moved to the new one, so
// the pool holds only shaders someone can reach; a load into a full pool
// raises "Exceeded shader count".
//
// Invariants (walked by TQShader::check): s_count is the number of occupied
// slots; an occupied slot's handle is live, of type 5, resolves to the slot,
// and is the handle its path caches in the string map; it has at least one
// variant, every variant has a program, at most MAX_UNITS samplers, sampler
// units below its unit count and attribute locations below 64, the current
// variant is one of them, and a version 1 mask is below the variant count.
//
// Main (GL) thread only.
class TQShader {
public:
    static constexpr int TYPE = 5;
    static constexpr int MAX_SHADERS = 64;
    // Texture units a variant may use: the binding records one target per
    // unit.
    static constexpr int MAX_UNITS = 32;

    static TQShaderImp s_entries[MAX_SHADERS];
    static int s_count;
    static int32_t s_unique_id;
    // The error textures bound to samplers that received no texture.
    static TQHandle s_default2d;
    static TQHandle s_defaultCube;

    // Resolves a live shader handle; a stale handle or one of another type
    // raises.
    explicit TQShader(TQHandle handle);

    // ---- the pool (TQShader.cpp)

    // Empties the pool, registers the reload callback of type 5 and loads and
    // holds the two error textures.
    static void init();
    // The shader's handle, cached by path; null for "" and "none".
    static TQHandle load(const char* path);
    // load at start-up, so later loads find the shader cached. A shader that
    // cannot be loaded is reported and not cached: its users raise when they
    // load it, and the rest of the start-up goes on.
    static void preload(const char* path);
    // Reloads the asset in place: the handle moves to a new slot holding the
    // new programs and the old slot is freed. A failed reload changes nothing.
    static void reloadCallback(TQHandle handle, const char* path);
    // Reads, compiles and links one shader file into a free slot and returns
    // the slot index; the slot has no handle yet. Leaves nothing behind when
    // it raises.
    static int loadAsset(TQResourceFile& file, const char* path);
    // Null when the pool keeps its invariants, else the broken rule. For tests.
    static const char* check();

    // 1 << i for the shader's feature i of that name id; 0 when it has none.
    int getFeatureBit(int nameId) const;
    int getUniqueId() const { return m_imp->uniqueId; }
    int getPath() const { return m_imp->path; }
    TQShaderImp* imp() const { return m_imp; }

    // ---- binding (TQShader_bind.cpp)

    // Makes the variant (mask AND variant mask) current and uses its program.
    // Every vertex array this component enabled is disabled: a variant's
    // arrays are enabled one by one as the attribute setters point them, so
    // no draw reads an array that was not pointed since the bind. Units the
    // previous variant used beyond this one's count are emptied.
    void bind(int mask);
    bool hasParameter(int nameId) const;
    // Kind of the first parameter of that name in any variant, in index
    // order; 0 when none has it.
    int getParameterType(int nameId) const;
    // Binds the error textures to 2D and cube samplers that received no
    // texture of their kind since the bind.
    void applyDefaults();
    // Binds a texture to the sampler's unit on the texture's own target and
    // gives 2D and 2D-array textures the sampler's mode. A null texture is
    // reported and skipped.
    void setTexture(int nameId, TQHandle texture);

    // Vertex attribute pointers (client memory, or the bound array buffer).
    void setFloatAttribute(int nameId, int components, char normalise, int stride, const void* data);
    void setByteAttribute(int nameId, int components, char normalise, int stride, const void* data);
    void setUnsignedByteAttribute(int nameId, int components, char normalise, int stride, const void* data);

    // Uniforms of the shader's current variant, written into that variant's
    // program whichever program GL has bound.
    void setMat4Uniform(int nameId, const mat4& m);
    void setMat4Uniform(int nameId, const mat4a& m);
    void setIntUniform(int nameId, int v);
    void setFloatUniform(int nameId, float v);
    void setVec2Uniform(int nameId, const vec2& v);
    void setVec3Uniform(int nameId, const vec3& v);
    void setVec4Uniform(int nameId, const vec4& v);
    void setFloatArrayUniform(int nameId, const float* values, int count);

    // Frame start: disables the arrays and empties the units a frame cut
    // short by an error may have left behind, then forgets them.
    static void perRenderInit();
    // Frame end: disables every tracked array, empties the tracked units and
    // forgets them and the recorded texture targets.
    static void preRenderCleanUp();

    // ---- what the binding tracks, for tests
    static uint64_t activeVertexArrays();
    static int activeTextureUnits();
    static uint32_t activeTextureType(int unit);

private:
    const TQShaderParam* find(int nameId) const;
    const TQShaderParam* findUniform(int nameId) const;
    // Raises unless this shader's current variant is the program in use:
    // attribute locations and texture units mean something only for it.
    void requireBound(const char* what) const;
    void setAttribute(int nameId, int components, unsigned type, char normalise, int stride, const void* data);
    void bindTexture(const TQShaderParam& p, TQHandle texture);

    TQShaderImp* m_imp;
};
