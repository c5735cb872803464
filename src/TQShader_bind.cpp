// Shader binding: the variant in use, the vertex-attribute arrays and texture
// units it leaves enabled, and the setters of its parameters.
//
// The component mirrors one GL context. Between a bind and the next, an array
// is enabled exactly when its bit is in s_active_vertex_arrays, and that
// happens only when an attribute setter pointed it since the bind: a draw
// never reads an array that still points at another draw's (perhaps freed)
// client memory. Units 0 .. s_active_texture_units - 1 are the bound
// variant's; s_active_texture_types[u] is the target setTexture bound on unit
// u since the bind (0: none).

#include "TQShader.h"

#include "TQ3DTexture.h"
#include "TQGL.h"
#include "TQMemory.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>

namespace {

uint64_t s_active_vertex_arrays = 0;
int s_active_texture_units = 0;
uint32_t s_active_texture_types[TQShader::MAX_UNITS];
// The program the last bind made current: attribute locations and texture
// units belong to it alone.
unsigned s_bound_program = 0;

void disableArrays()
{
    for (uint64_t bits = s_active_vertex_arrays; bits; bits &= bits - 1)
        TQ_GL(glDisableVertexAttribArray((GLuint)__builtin_ctzll(bits)));
    s_active_vertex_arrays = 0;
}

// Targets setTexture bound on each unit since the unit was last emptied, a
// bit per target: a unit can hold a cube and a 2D texture at once (a cube
// texture given to a 2D sampler, then the error texture), and emptying it
// must clear both.
enum : uint8_t { UNIT_2D = 1, UNIT_CUBE = 2, UNIT_3D = 4, UNIT_2D_ARRAY = 8 };
uint8_t s_unit_targets[TQShader::MAX_UNITS];

uint8_t targetBit(uint32_t target)
{
    switch (target) {
    case GL_TEXTURE_2D: return UNIT_2D;
    case GL_TEXTURE_CUBE_MAP: return UNIT_CUBE;
    case GL_TEXTURE_3D: return UNIT_3D;
    default: return UNIT_2D_ARRAY;
    }
}

// Empties units [first, s_active_texture_units): the 2D target always, and
// every other target setTexture bound there.
void emptyUnits(int first)
{
    static const uint32_t others[] = {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_3D, GL_TEXTURE_2D_ARRAY};
    for (int u = first; u < s_active_texture_units; ++u) {
        TQ_GL(glActiveTexture(GL_TEXTURE0 + u));
        TQ_GL(glBindTexture(GL_TEXTURE_2D, 0));
        for (uint32_t target : others)
            if (s_unit_targets[u] & targetBit(target)) TQ_GL(glBindTexture(target, 0));
        s_unit_targets[u] = 0;
    }
}

void forgetUnits(int count)
{
    s_active_texture_units = count;
    for (uint32_t& t : s_active_texture_types) t = 0;
}

// Leaves no array enabled and no unit holding a texture: the frame's end, and
// its start after a frame an error cut short.
void releaseAll()
{
    disableArrays();
    emptyUnits(0);
    forgetUnits(0);
}

bool isSampler(int kind)
{
    return kind == TQSHADER_SAMPLER_2D || kind == TQSHADER_SAMPLER_CUBE || kind == TQSHADER_SAMPLER_3D ||
           kind == TQSHADER_SAMPLER_2D_ARRAY;
}

GLint uniformLocation(const TQShaderParam* p)
{
    return (GLint)(uint16_t)p->location;
}

} // namespace

// ---------------------------------------------------------------------------
// Lookup

const TQShaderParam* TQShader::find(int nameId) const
{
    if (nameId == 0 || !m_imp->variants) return nullptr;
    const TQShaderVariant& var = m_imp->variants[m_imp->currentVariant];
    for (int p = 0; p < var.paramCount; ++p)
        if (var.params[p].name == (uint32_t)nameId) return &var.params[p];
    return nullptr;
}

// Uniform setters skip attributes of the same name and the attribute
// setters skip uniforms: a location means something only for its own kind.
const TQShaderParam* TQShader::findUniform(int nameId) const
{
    const TQShaderParam* p = find(nameId);
    return p && TQShaderFile::kind(p->type) != TQSHADER_ATTRIBUTE ? p : nullptr;
}

void TQShader::requireBound(const char* what) const
{
    const TQShaderVariant& var = m_imp->variants[m_imp->currentVariant];
    if (var.program != s_bound_program)
        TQ_RAISE("TQShader::%s %s: the shader is not the one bound last", what, TQStringMap::keyToString(m_imp->path));
}

bool TQShader::hasParameter(int nameId) const
{
    return find(nameId) != nullptr;
}

int TQShader::getParameterType(int nameId) const
{
    if (nameId == 0) return 0;
    for (int v = 0; v < m_imp->variantCount; ++v) {
        const TQShaderVariant& var = m_imp->variants[v];
        for (int p = 0; p < var.paramCount; ++p)
            if (var.params[p].name == (uint32_t)nameId) return TQShaderFile::kind(var.params[p].type);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Binding

void TQShader::bind(int mask)
{
    if (!m_imp->variants) TQ_RAISE("TQShader::bind of the null shader");
    int index = mask & m_imp->variantMask;
    if (index < 0 || index >= m_imp->variantCount)
        TQ_RAISE("TQShader::bind %s: feature mask %d has no variant", TQStringMap::keyToString(m_imp->path), mask);
    const TQShaderVariant& var = m_imp->variants[index];
    TQ_GL(glUseProgram(var.program));
    s_bound_program = var.program;
    disableArrays();
    emptyUnits(var.unitCount);
    forgetUnits(var.unitCount);
    m_imp->currentVariant = index;
}

void TQShader::perRenderInit()
{
    releaseAll();
}

void TQShader::preRenderCleanUp()
{
    releaseAll();
}

uint64_t TQShader::activeVertexArrays()
{
    return s_active_vertex_arrays;
}

int TQShader::activeTextureUnits()
{
    return s_active_texture_units;
}

uint32_t TQShader::activeTextureType(int unit)
{
    return unit >= 0 && unit < MAX_UNITS ? s_active_texture_types[unit] : 0;
}

// ---------------------------------------------------------------------------
// Attributes

void TQShader::setAttribute(int nameId, int components, unsigned type, char normalise, int stride,
                            const void* data)
{
    const TQShaderParam* p = find(nameId);
    if (!p || TQShaderFile::kind(p->type) != TQSHADER_ATTRIBUTE) return;
    requireBound("setAttribute");
    GLuint location = (GLuint)p->location;
    TQ_GL(glVertexAttribPointer(location, components, type, normalise ? GL_TRUE : GL_FALSE, stride, data));
    if (!(s_active_vertex_arrays >> location & 1)) {
        TQ_GL(glEnableVertexAttribArray(location));
        s_active_vertex_arrays |= 1ull << location;
    }
}

void TQShader::setFloatAttribute(int nameId, int components, char normalise, int stride, const void* data)
{
    setAttribute(nameId, components, GL_FLOAT, normalise, stride, data);
}

void TQShader::setByteAttribute(int nameId, int components, char normalise, int stride, const void* data)
{
    setAttribute(nameId, components, GL_BYTE, normalise, stride, data);
}

void TQShader::setUnsignedByteAttribute(int nameId, int components, char normalise, int stride, const void* data)
{
    setAttribute(nameId, components, GL_UNSIGNED_BYTE, normalise, stride, data);
}

// ---------------------------------------------------------------------------
// Textures

void TQShader::bindTexture(const TQShaderParam& p, TQHandle texture)
{
    if (texture == TQHandle::null) {
        printStackTrace();
        printf("TQShader::setTexture %s NULL texture handle passed: %s\n", TQStringMap::keyToString(m_imp->path),
               TQStringMap::keyToString((int)p.name));
        return;
    }
    requireBound("setTexture");
    TQ3DTexture t(texture);
    uint32_t target = t.getGLTextureType();
    TQ_GL(glActiveTexture(GL_TEXTURE0 + p.unit));
    TQ_GL(glBindTexture(target, t.getGLHandle()));
    // The sampler uniform was pointed at its unit when the program was
    // linked. Only 2D and 2D-array textures take the sampler's filtering.
    if (target == GL_TEXTURE_2D || target == GL_TEXTURE_2D_ARRAY) t.setSamplerMode(p.type >> 6);
    s_active_texture_types[p.unit] = target;
    s_unit_targets[p.unit] |= targetBit(target);
}

void TQShader::setTexture(int nameId, TQHandle texture)
{
    const TQShaderParam* p = find(nameId);
    if (!p || !isSampler(TQShaderFile::kind(p->type))) return;
    bindTexture(*p, texture);
}

void TQShader::applyDefaults()
{
    if (!m_imp->variants) return;
    const TQShaderVariant& var = m_imp->variants[m_imp->currentVariant];
    for (int i = 0; i < var.paramCount; ++i) {
        const TQShaderParam& p = var.params[i];
        if (p.name == 0) continue;
        int kind = TQShaderFile::kind(p.type);
        uint32_t bound = s_active_texture_types[p.unit];
        if (kind == TQSHADER_SAMPLER_2D && bound != GL_TEXTURE_2D) bindTexture(p, s_default2d);
        if (kind == TQSHADER_SAMPLER_CUBE && bound != GL_TEXTURE_CUBE_MAP) bindTexture(p, s_defaultCube);
    }
}

// ---------------------------------------------------------------------------
// Uniforms: written into this shader's current program, whichever GL has in
// use, so a setter never lands in another shader's program.

#define TQ_SHADER_UNIFORM(call)                                                \
    do {                                                                       \
        const TQShaderParam* p = findUniform(nameId);                          \
        if (!p) return;                                                        \
        GLuint program = m_imp->variants[m_imp->currentVariant].program;       \
        GLint location = uniformLocation(p);                                   \
        TQ_GL(call);                                                           \
    } while (0)

void TQShader::setMat4Uniform(int nameId, const mat4& m)
{
    TQ_SHADER_UNIFORM(glProgramUniformMatrix4fv(program, location, 1, GL_FALSE, m.data()));
}

void TQShader::setMat4Uniform(int nameId, const mat4a& m)
{
    TQ_SHADER_UNIFORM(glProgramUniformMatrix4fv(program, location, 1, GL_FALSE, m.data()));
}

void TQShader::setIntUniform(int nameId, int v)
{
    TQ_SHADER_UNIFORM(glProgramUniform1i(program, location, v));
}

void TQShader::setFloatUniform(int nameId, float v)
{
    TQ_SHADER_UNIFORM(glProgramUniform1f(program, location, v));
}

void TQShader::setVec2Uniform(int nameId, const vec2& v)
{
    TQ_SHADER_UNIFORM(glProgramUniform2f(program, location, v.x, v.y));
}

void TQShader::setVec3Uniform(int nameId, const vec3& v)
{
    TQ_SHADER_UNIFORM(glProgramUniform3f(program, location, v.x, v.y, v.z));
}

void TQShader::setVec4Uniform(int nameId, const vec4& v)
{
    TQ_SHADER_UNIFORM(glProgramUniform4f(program, location, v.x, v.y, v.z, v.w));
}

void TQShader::setFloatArrayUniform(int nameId, const float* values, int count)
{
    TQ_SHADER_UNIFORM(glProgramUniform1fv(program, location, count, values));
}

#undef TQ_SHADER_UNIFORM
