// Materials: the table, its update, creation, the facade and the parameter
// array of a record.

#include "TQMaterial.h"

#include "TQ3DTexture.h"
#include "TQComponentTable.h"
#include "TQEngineJNI.h"
#include "TQMemory.h"
#include "TQShader.h"
#include "tqvm/TQNativeError.h"

#include <GL/glew.h>

#include <cstdlib>
#include <cstring>

TQMaterialImp TQMaterial::s_entries[TQMaterial::MAX_MATERIALS];
int TQMaterial::s_count = 0;

namespace {

constexpr int FIRST_CAPACITY = 16;

// Gives back the texture reference a parameter holds, if it holds one.
void releaseTexture(TQMaterialImp_Parameter& p)
{
    TQHandle held = p.texture();
    if (held == TQHandle::null) return;
    TQ3DTexture::assign(&held, TQHandle::null);
    p.value.words[0] = 0;
}

// A block of `count` parameters from the counted allocator; raises when the
// heap is exhausted, before the caller changes anything.
TQMaterialImp_Parameter* allocParameters(int64_t count)
{
    uint64_t bytes = (uint64_t)count * sizeof(TQMaterialImp_Parameter);
    auto* block = (TQMaterialImp_Parameter*)TQ_MALLOC(bytes);
    if (!block) TQ_RAISE("TQMaterial: out of memory for %lld parameters", (long long)count);
    return block;
}

// The stencil words scene text and the editor use.
const TQJNIOptions STENCIL_WORDS[] = {
    {"OFF", 0},
    {"KEEP", GL_KEEP},
    {"REPLACE", GL_REPLACE},
    {"NOTEQUAL", GL_NOTEQUAL},
    {"EQUAL", GL_EQUAL},
    {"ALWAYS", GL_ALWAYS},
};
constexpr int STENCIL_WORD_COUNT = (int)(sizeof(STENCIL_WORDS) / sizeof(STENCIL_WORDS[0]));

} // namespace

// ---------------------------------------------------------------- table

void TQMaterial::init()
{
    for (int i = 0; i < s_count; ++i) TQ_FREE(s_entries[i].parameters);
    memset((void*)s_entries, 0, sizeof(s_entries));
    s_count = 0;
}

void TQMaterial::update()
{
    // Materials have no per-frame work: skipped and active records alike are
    // only moved down.
    TQComponentTable_update(s_entries, s_count, &TQMaterialImp::link,
                            [](TQMaterialImp& e) { e.releaseParameters(); }, TQComponentTable_nothing());
}

const char* TQMaterial::check()
{
    if (s_count < 0 || s_count > MAX_MATERIALS) return "count out of range";
    if (const char* broken = TQComponentTable_check(s_entries, s_count, &TQMaterialImp::link)) return broken;
    for (int i = 0; i < s_count; ++i) {
        const TQMaterialImp& e = s_entries[i];
        if (e.link.self.getType() != TYPE) return "record handle of another type";
        if (e.parameterCount < 0 || e.parameterCount > e.parameterCapacity) return "parameter count beyond capacity";
        if ((e.parameters == nullptr) != (e.parameterCapacity == 0)) return "parameter capacity without an array";
        for (int p = 1; p < e.parameterCount; ++p)
            if (e.parameters[p - 1].start > e.parameters[p].start) return "parameters not ordered by range start";
    }
    return nullptr;
}

// ---------------------------------------------------------------- creation

namespace {

// Checks what every creation needs before anything changes: room, and an
// owner that is live (a stale one would make every later update raise).
void requireRoom(TQHandle owner)
{
    if (TQMaterial::s_count >= TQMaterial::MAX_MATERIALS) TQ_RAISE("Exceeded maximum material entries");
    owner.refresh();
}

// The record at the end of the table, zeroed, with its own handle, linked.
TQMaterialImp& append(TQHandle owner)
{
    int index = TQMaterial::s_count;
    TQMaterialImp& e = TQMaterial::s_entries[index];
    e.link.init(TQMaterial::TYPE, index);
    TQMaterial::s_count++;
    // An owner in DE2 is released by its own table's next update, before any
    // material update could see its state: linked, it would leave a stale
    // owner that makes every later material update raise. The material goes
    // the way the link would have taken it, without the link.
    if (owner.getState() == TQHandle::DE2) {
        e.link.self.setStateSafe(TQHandle::DE1);
        return e;
    }
    e.link.setDependency(owner);
    return e;
}

} // namespace

TQHandle TQMaterial::create(TQHandle owner)
{
    if (owner.getType() != TQHandle::TYPE_ENTITY) TQ_RAISE("Material can only be attached to entities");
    requireRoom(owner);
    s_entries[s_count] = TQMaterialImp();
    TQMaterialImp& e = append(owner);
    e.layer = 2;
    return e.link.self;
}

TQHandle TQMaterial::createForParticleSystem(TQHandle system)
{
    if (system.getType() != TQHandle::TYPE_PARTICLE_SYSTEM)
        TQ_RAISE("This material should be attached to a Particle System");
    requireRoom(system);
    TQMaterialImp& e = s_entries[s_count];
    e = TQMaterialImp();
    e.flags = TQMaterialImp::FLAG_TWO_SIDED;
    e.layer = 6;
    e.blendMode = 1;
    e.depthMode = 1;
    return append(system).link.self;
}

TQHandle TQMaterial::clone(TQHandle owner, TQHandle source)
{
    TQMaterialImp& from = *TQMaterial(source).m_imp;
    requireRoom(owner);
    // The copy is made in the free record past the end first: when it raises
    // (out of memory) the table and the textures are as they were.
    TQMaterialImp& e = s_entries[s_count];
    e = TQMaterialImp();
    e.clone(from);
    return append(owner).link.self;
}

// ---------------------------------------------------------------- facade

TQMaterial::TQMaterial(TQHandle handle)
{
    // Record 0 is a material like any other, so the null handle, which
    // resolves to 0, must not reach it.
    if (handle == TQHandle::null) TQ_RAISE("Expecting a material handle (0)");
    m_imp = &s_entries[handle.resolveAs(TYPE, "Expecting a material handle")];
}

void TQMaterial::setShader(TQHandle shader)
{
    // Resolving refuses a stale handle or another type now, rather than in
    // every later feature call.
    if (shader != TQHandle::null) TQShader{shader};
    m_imp->shader = shader;
    m_imp->activeFeatures = 0;
    m_imp->disabledFeatures = 0;
}

int TQMaterial::setFeatureEnabled(int name, bool on)
{
    if (m_imp->shader == TQHandle::null) return 0;
    uint32_t bit = (uint32_t)TQShader(m_imp->shader).getFeatureBit(name);
    if (bit == 0) return 0;
    uint32_t& set = on ? m_imp->activeFeatures : m_imp->disabledFeatures;
    uint32_t& unset = on ? m_imp->disabledFeatures : m_imp->activeFeatures;
    set |= bit;
    unset &= ~bit;
    return 1;
}

bool TQMaterial::hasFeature(int name) const
{
    return m_imp->shader != TQHandle::null && TQShader(m_imp->shader).getFeatureBit(name) != 0;
}

int TQMaterial::getUniformType(int name) const
{
    if (m_imp->shader == TQHandle::null) return 0;
    return TQShader(m_imp->shader).getParameterType(name);
}

void TQMaterial::setLayerPriority(int priority)
{
    m_imp->layerPriority = (int16_t)(priority < -128 ? -128 : priority > 127 ? 127 : priority);
}

void TQMaterial::setBlendMode2(int value)
{
    m_imp->blendMode = (value != 0 && value != 2) ? 1 : 0;
    setFlag(TQMaterialImp::FLAG_STIPPLE_ALPHA, value == 1 ? 1 : 0);
}

void TQMaterial::getStencil(unsigned* function, int* reference, unsigned* mask, unsigned* stencilFail,
                            unsigned* depthFail, unsigned* depthPass) const
{
    *function = m_imp->stencilFunction;
    *reference = m_imp->stencilReference;
    *mask = m_imp->stencilMask;
    *stencilFail = m_imp->stencilFail;
    *depthFail = m_imp->depthFail;
    *depthPass = m_imp->depthPass;
}

void TQMaterial::setStencil(unsigned function, int reference, unsigned mask, unsigned stencilFail,
                            unsigned depthFail, unsigned depthPass)
{
    m_imp->stencilFunction = function;
    m_imp->stencilReference = reference;
    m_imp->stencilMask = mask;
    m_imp->stencilFail = stencilFail;
    m_imp->depthFail = depthFail;
    m_imp->depthPass = depthPass;
}

void TQMaterial::setStencil2(const char* text)
{
    if (!text || strnlen(text, 7) < 7) return;
    // A field the text lacks reads as the last one present: the tokenizer
    // leaves the buffer as it was once the text is used up.
    TQJNITokenizer tokens(text);
    char field[64] = "";
    int values[6];
    for (int i = 0; i < 6; ++i) {
        tokens.next(field, sizeof(field));
        values[i] = (i == 1 || i == 2) ? atoi(field) : parseOptions(STENCIL_WORDS, STENCIL_WORD_COUNT, field);
    }
    setStencil((unsigned)values[0], values[1], (unsigned)values[2], (unsigned)values[3], (unsigned)values[4],
               (unsigned)values[5]);
}

bool TQMaterial::getParameters(TQMaterialImp_Parameter** array, int* count) const
{
    *array = m_imp->parameters;
    *count = m_imp->parameterCount;
    return m_imp->parameterCount != 0;
}

// ---------------------------------------------------------------- parameters

void TQMaterial::setTexture(int name, TQHandle texture, int start, int end)
{
    // Refuses a stale or foreign handle before a parameter is made for it.
    if (texture != TQHandle::null) TQ3DTexture{texture};
    TQMaterialImp_Parameter* p = m_imp->slotOfType(name, start, end, 2);
    TQHandle held = p->texture();
    TQ3DTexture::assign(&held, texture);
    p->value.words[0] = (uint32_t)held.raw_handle();
}

void TQMaterial::setFloats(int name, int type, const float* v, int count, int start, int end)
{
    TQMaterialImp_Parameter* p = m_imp->slotOfType(name, start, end, type);
    memcpy(p->value.floats, v, sizeof(float) * count);
}

void TQMaterial::setFloatUniform(int name, float v, int start, int end)
{
    setFloats(name, 4, &v, 1, start, end);
}

void TQMaterial::setVec2Uniform(int name, const vec2& v, int start, int end)
{
    const float f[2] = {v.x, v.y};
    setFloats(name, 5, f, 2, start, end);
}

void TQMaterial::setVec3Uniform(int name, const vec3& v, int start, int end)
{
    const float f[3] = {v.x, v.y, v.z};
    setFloats(name, 6, f, 3, start, end);
}

void TQMaterial::setVec4Uniform(int name, const vec4& v, int start, int end)
{
    const float f[4] = {v.x, v.y, v.z, v.w};
    setFloats(name, 7, f, 4, start, end);
}

void TQMaterial::setMat4Uniform(int name, const mat4& m, int start, int end)
{
    // The columns in order are the parameter's 16 floats. A matrix is most
    // often set again where one already is: that slot is found without the
    // insert's bookkeeping.
    static_assert(sizeof(mat4) == 16 * sizeof(float), "a mat4 is its four columns");
    TQMaterialImp_Parameter* p = m_imp->findSlot(name, start, end);
    if (__builtin_expect(!p || p->type != 8, 0)) p = m_imp->slotOfType(name, start, end, 8);
    else m_imp->parameterWrites++;
    memcpy(p->value.floats, &m, sizeof(mat4));
}

void TQMaterial::setMat4Uniform(int name, const mat4a& m, int start, int end)
{
    setMat4Uniform(name, mat4(m), start, end);
}

const float* TQMaterial::floatsOf(int name, int type, int start, int end) const
{
    const TQMaterialImp_Parameter* p = m_imp->findSlot(name, start, end);
    return p && p->type == type ? p->value.floats : nullptr;
}

TQHandle TQMaterial::getTexture(int name, int start, int end) const
{
    const TQMaterialImp_Parameter* p = m_imp->findSlot(name, start, end);
    return p ? p->texture() : TQHandle::null;
}

float TQMaterial::getFloatUniform(int name, int start, int end) const
{
    const float* f = floatsOf(name, 4, start, end);
    return f ? f[0] : 0.0f;
}

vec2 TQMaterial::getVec2Uniform(int name, int start, int end) const
{
    const float* f = floatsOf(name, 5, start, end);
    return f ? vec2(f[0], f[1]) : vec2(0.0f);
}

vec3 TQMaterial::getVec3Uniform(int name, int start, int end) const
{
    const float* f = floatsOf(name, 6, start, end);
    return f ? vec3(f[0], f[1], f[2]) : vec3(0.0f);
}

vec4 TQMaterial::getVec4Uniform(int name, int start, int end) const
{
    const float* f = floatsOf(name, 7, start, end);
    return f ? vec4(f[0], f[1], f[2], f[3]) : vec4(0.0f, 0.0f, 0.0f, 0.0f);
}

// ---------------------------------------------------------------- record

TQMaterialImp_Parameter* TQMaterialImp::findOrAllocateSlot(int name, int start, int end)
{
    int insert = 0;
    for (int i = 0; i < parameterCount; ++i) {
        const TQMaterialImp_Parameter& p = parameters[i];
        if (p.start == start && p.end == end && p.name == name) return &parameters[i];
        if (p.start < start) insert = i + 1;
    }
    if (parameterCount == parameterCapacity) {
        int64_t grown = parameterCapacity == 0 ? FIRST_CAPACITY : (int64_t)parameterCapacity * 3 / 2;
        if (grown < (int64_t)parameterCount + 1) grown = (int64_t)parameterCount + 1;
        if (grown > INT32_MAX) TQ_RAISE("TQMaterial: too many parameters");
        TQMaterialImp_Parameter* bigger = allocParameters(grown);
        if (parameterCount) memcpy(bigger, parameters, sizeof(TQMaterialImp_Parameter) * parameterCount);
        TQ_FREE(parameters);
        parameters = bigger;
        parameterCapacity = (int32_t)grown;
    }
    if (start != 0 || end != 0) ranged = true;
    memmove(&parameters[insert + 1], &parameters[insert],
            sizeof(TQMaterialImp_Parameter) * (parameterCount - insert));
    TQMaterialImp_Parameter& p = parameters[insert];
    memset((void*)&p, 0, sizeof(p));
    parameterWrites++;
    p.name = name;
    p.start = start;
    p.end = end;
    parameterCount++;
    return &p;
}

TQMaterialImp_Parameter* TQMaterialImp::findSlot(int name, int start, int end) const
{
    for (int i = 0; i < parameterCount; ++i) {
        TQMaterialImp_Parameter& p = parameters[i];
        if (p.start == start && p.end == end && p.name == name) return &p;
    }
    return nullptr;
}

TQMaterialImp_Parameter* TQMaterialImp::slotOfType(int name, int start, int end, int type)
{
    // The caller writes the value next.
    parameterWrites++;
    TQMaterialImp_Parameter* p = findOrAllocateSlot(name, start, end);
    if (p->type != type) {
        // A script may set a float where a texture was, or the reverse: the
        // old value's bits must neither be given back as a texture nor be
        // compared as part of the new value.
        releaseTexture(*p);
        memset(&p->value, 0, sizeof(p->value));
        p->type = type;
    }
    return p;
}

void TQMaterialImp::removeWhere(bool (*matches)(const TQMaterialImp_Parameter&, int), int arg)
{
    int write = 0;
    for (int read = 0; read < parameterCount; ++read) {
        if (matches(parameters[read], arg)) {
            releaseTexture(parameters[read]);
            continue;
        }
        if (write != read) parameters[write] = parameters[read];
        ++write;
    }
    if (write != parameterCount) parameterWrites++;
    parameterCount = write;
}

void TQMaterialImp::removeParameter(int name)
{
    removeWhere([](const TQMaterialImp_Parameter& p, int n) { return p.name == n; }, name);
}

void TQMaterialImp::clearRangedParameters()
{
    // Only the insert gives a parameter a range, and it sets the flag: with
    // the flag clear there is nothing to scan for.
    if (!ranged) return;
    removeWhere([](const TQMaterialImp_Parameter& p, int) { return p.start != 0 || p.end != 0; }, 0);
    ranged = false;
}

bool TQMaterialImp::identical(const TQMaterialImp& o) const
{
    return flags == o.flags && shader == o.shader && parameterCount == o.parameterCount &&
           (parameterCount == 0 ||
            memcmp(parameters, o.parameters, sizeof(TQMaterialImp_Parameter) * parameterCount) == 0) &&
           ranged == o.ranged && activeFeatures == o.activeFeatures && disabledFeatures == o.disabledFeatures &&
           layer == o.layer && layerPriority == o.layerPriority && blendMode == o.blendMode &&
           depthMode == o.depthMode && stencilFunction == o.stencilFunction &&
           stencilReference == o.stencilReference && stencilMask == o.stencilMask &&
           stencilFail == o.stencilFail && depthFail == o.depthFail && depthPass == o.depthPass;
}

void TQMaterialImp::clone(const TQMaterialImp& source)
{
    if (&source == this) return;
    // The copy and its references first, then the old array's: a texture the
    // two share never touches a count of 0 on the way, and an allocation
    // that fails leaves the target as it was. The copy's capacity is the size
    // of its own array, so the next insert grows it.
    TQMaterialImp_Parameter* copy = nullptr;
    int count = source.parameterCount;
    if (count > 0) {
        copy = allocParameters(count);
        memcpy(copy, source.parameters, sizeof(TQMaterialImp_Parameter) * count);
        for (int i = 0; i < count; ++i) TQ3DTexture(copy[i].texture()).ref();
    }
    releaseParameters();
    parameters = copy;
    parameterCount = count;
    parameterCapacity = count;
    parameterWrites++;

    flags = source.flags;
    shader = source.shader;
    ranged = source.ranged;
    activeFeatures = source.activeFeatures;
    disabledFeatures = source.disabledFeatures;
    layer = source.layer;
    layerPriority = source.layerPriority;
    blendMode = source.blendMode;
    depthMode = source.depthMode;
    stencilFunction = source.stencilFunction;
    stencilReference = source.stencilReference;
    stencilMask = source.stencilMask;
    stencilFail = source.stencilFail;
    depthFail = source.depthFail;
    depthPass = source.depthPass;
}

void TQMaterialImp::releaseParameters()
{
    for (int i = 0; i < parameterCount; ++i) releaseTexture(parameters[i]);
    TQ_FREE(parameters);
    parameters = nullptr;
    parameterCount = 0;
    parameterCapacity = 0;
    parameterWrites++;
}
