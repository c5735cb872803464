#pragma once

// Materials (handle type 6): a component that tells the renderers how to draw
// what its owner shows: the shader and which of its features are switched on
// or off, the render layer and the priority within it, blend, depth and
// stencil settings, and named shader parameters (textures, floats, vectors,
// matrices), each for an index range of the drawn mesh or for the whole draw.
// Materials draw nothing themselves; the mesh renderer reads them.
//
// Owners: entities (create), particle systems (createForParticleSystem), or
// any handle at all for copies (clone, used by decals). A material follows
// its owner's state and is dropped by the update once the owner is deleted.
//
// Table: s_entries[0 .. s_count - 1] in use, dense from index 0, in creation
// order, each own handle's value being its index (walked by check). No
// record is reserved, so the null handle names no material.
//
// References: every texture parameter holds one engine reference on its
// texture (TQ3DTexture::assign), taken when it is set or copied and given
// back when it is replaced, retyped, removed, or when the material goes. The
// shader is not held: shaders stay cached by path.
//
// Main thread only.

#include "TQHandle.h"
#include "math/matrix.h"

#include <cstdint>

// One named shader parameter. A range of (0, 0) is the whole draw; any other
// range is an index range of the drawn mesh, drawn on its own. A parameter is
// named by its name and both range ends together.
struct TQMaterialImp_Parameter {
    int32_t name;  // string-map id
    int32_t type;  // TQShaderParamKind: 2 texture, 4 float .. 8 mat4; 0 unset
    // Texture: words[0] is the raw texture handle. Every byte the type does
    // not use stays zero, so parameters compare byte for byte (identical).
    union {
        uint32_t words[16];
        float floats[16];
    } value;
    int32_t start;
    int32_t end;

    TQHandle texture() const { return type == 2 ? TQHandle((int)value.words[0]) : TQHandle::null; }
};
static_assert(sizeof(TQMaterialImp_Parameter) == 80, "parameters are compared as 80-byte records");

struct TQMaterialImp {
    // Flag bits. The pass drawing reads them: 1 stipple alpha (the script
    // blend form's value 1), 2 casts shadows, 0x10 clockwise front faces,
    // 0x20 two-sided, which every particle-system material is.
    enum : int32_t {
        FLAG_STIPPLE_ALPHA = 0x1,
        FLAG_CASTS_SHADOWS = 0x2,
        FLAG_CLOCKWISE = 0x10,
        FLAG_TWO_SIDED = 0x20,
    };

    TQHandleDependencyPair link; // own type-6 handle, owner
    int32_t flags;
    TQHandle shader;
    uint32_t activeFeatures;   // shader feature bits switched on
    uint32_t disabledFeatures; // shader feature bits switched off
    int16_t layer;
    int16_t layerPriority;     // -128 .. 127
    int16_t blendMode;         // 0 off (ONE, ZERO); 1 on (ONE, ONE_MINUS_SRC_ALPHA)
    int16_t depthMode;         // 0 test and write; 1 test; 2 write; 3 neither
    uint32_t stencilFunction;  // 0: no stencil test; else a GL comparison
    int32_t stencilReference;
    uint32_t stencilMask;
    uint32_t stencilFail;      // GL stencil operations
    uint32_t depthFail;
    uint32_t depthPass;
    bool ranged;               // a parameter with a range was added since the last clear
    int32_t parameterCount;
    int32_t parameterCapacity; // entries of the parameters array
    TQMaterialImp_Parameter* parameters; // counted allocator; ordered by range start
    // Goes up with every change to the parameters (a value set, a parameter
    // added, retyped or removed, the array copied or freed): a caller that
    // wrote some and kept this count knows they still hold while it stays.
    uint32_t parameterWrites;

    // The exact (name, start, end) parameter; a new zeroed one of type 0 when
    // there is none, inserted before the first entry whose start is not
    // below `start`.
    TQMaterialImp_Parameter* findOrAllocateSlot(int name, int start, int end);
    TQMaterialImp_Parameter* findSlot(int name, int start, int end) const;
    // findOrAllocateSlot, then gives the parameter `type`. A parameter of
    // another type gives back its texture reference, if it held one, and is
    // zeroed, so no stale bits survive the change.
    TQMaterialImp_Parameter* slotOfType(int name, int start, int end, int type);
    // Every parameter of the name, whatever its range.
    void removeParameter(int name);
    // Every parameter whose range is not (0, 0); clears the ranged flag.
    void clearRangedParameters();
    bool identical(const TQMaterialImp& other) const;
    // Copies everything but the link; the copy's textures take references of
    // their own, and the target's previous parameters are given back.
    void clone(const TQMaterialImp& source);
    // Gives back every texture reference and frees the array.
    void releaseParameters();

private:
    void removeWhere(bool (*matches)(const TQMaterialImp_Parameter&, int), int arg);
};

class TQMaterial {
public:
    static constexpr int TYPE = TQHandle::TYPE_MATERIAL;
    static constexpr int MAX_MATERIALS = 8192;

    static TQMaterialImp s_entries[MAX_MATERIALS];
    static int s_count;

    // Empties the table. Records left by an earlier run have their arrays
    // freed but give back no references: init starts a world whose handles
    // and textures are new too.
    static void init();
    // A material on an entity: layer 2, everything else zero.
    static TQHandle create(TQHandle owner);
    // A two-sided, blended material in the transparency layer that tests
    // depth without writing it, on a particle system.
    static TQHandle createForParticleSystem(TQHandle system);
    // A copy of `source` linked to `owner`, whatever the owner's type.
    static TQHandle clone(TQHandle owner, TQHandle source);
    // Drops the materials whose owner has gone and keeps the table dense.
    static void update();
    // Null when the table keeps its invariants, else the broken rule. For
    // tests.
    static const char* check();

    // Resolves a material handle; stale, null or of another type raises.
    // Valid until the next update moves the records.
    explicit TQMaterial(TQHandle handle);

    TQHandle getShader() const { return m_imp->shader; }
    // Any shader handle or null; clears both feature sets.
    void setShader(TQHandle shader);
    // 1 when the shader has the named feature and the sets took it, else 0
    // with nothing changed.
    int setFeatureEnabled(int name, bool on);
    bool hasFeature(int name) const;
    uint32_t getActiveFeatureBits() const { return m_imp->activeFeatures; }
    uint32_t getDisabledFeatureBits() const { return m_imp->disabledFeatures; }
    // The shader's parameter type code of the name; 0 without a shader.
    int getUniformType(int name) const;

    int getLayer() const { return m_imp->layer; }
    void setLayer(int layer) { m_imp->layer = (int16_t)layer; }
    int getLayerPriority() const { return m_imp->layerPriority; }
    void setLayerPriority(int priority);
    int getBlendMode() const { return m_imp->blendMode; }
    void setBlendMode(int mode) { m_imp->blendMode = (int16_t)mode; }
    // The scripts' form: blending for any value but 0 and 2, stipple alpha
    // exactly for 1.
    void setBlendMode2(int value);
    int getDepthMode() const { return m_imp->depthMode; }
    void setDepthMode(int mode) { m_imp->depthMode = (int16_t)mode; }
    int getFlags() const { return m_imp->flags; }
    // Clears `bits`, then adds bits x on (in unsigned arithmetic: scripts
    // pass any values).
    void setFlag(int bits, int on)
    {
        m_imp->flags = (int32_t)(((uint32_t)m_imp->flags & ~(uint32_t)bits) + (uint32_t)bits * (uint32_t)on);
    }

    void getStencil(unsigned* function, int* reference, unsigned* mask, unsigned* stencilFail, unsigned* depthFail,
                    unsigned* depthPass) const;
    void setStencil(unsigned function, int reference, unsigned mask, unsigned stencilFail, unsigned depthFail,
                    unsigned depthPass);
    // Six comma-separated fields: function word, reference, mask and the
    // three operation words. Texts under 7 characters change nothing.
    void setStencil2(const char* text);

    TQHandle getDependency() const { return m_imp->link.dependency; }
    TQHandle getHandle() const { return m_imp->link.self; }
    // The array and its count; whether there is any parameter.
    bool getParameters(TQMaterialImp_Parameter** array, int* count) const;

    // A texture handle or null. A stale handle or one of another type raises
    // before anything changes.
    void setTexture(int name, TQHandle texture, int start, int end);
    void setFloatUniform(int name, float v, int start, int end);
    void setVec2Uniform(int name, const vec2& v, int start, int end);
    void setVec3Uniform(int name, const vec3& v, int start, int end);
    void setVec4Uniform(int name, const vec4& v, int start, int end);
    void setMat4Uniform(int name, const mat4& m, int start, int end);
    void setMat4Uniform(int name, const mat4a& m, int start, int end);

    // The exact parameter's value when it is of the getter's type; null or
    // zero otherwise.
    TQHandle getTexture(int name, int start, int end) const;
    float getFloatUniform(int name, int start, int end) const;
    vec2 getVec2Uniform(int name, int start, int end) const;
    vec3 getVec3Uniform(int name, int start, int end) const;
    vec4 getVec4Uniform(int name, int start, int end) const;

    void removeParameter(int name) { m_imp->removeParameter(name); }
    void clearRangedParameters() { m_imp->clearRangedParameters(); }
    bool identical(const TQMaterial& other) const { return m_imp->identical(*other.m_imp); }
    // Makes this material a copy of `source` (its link stays).
    void clone(const TQMaterial& source) { m_imp->clone(*source.m_imp); }

    TQMaterialImp* imp() const { return m_imp; }
    uint32_t getParameterWrites() const { return m_imp->parameterWrites; }

private:
    void setFloats(int name, int type, const float* v, int count, int start, int end);
    const float* floatsOf(int name, int type, int start, int end) const;

    TQMaterialImp* m_imp;
};
