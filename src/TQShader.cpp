// The shader pool: loading, compiling and linking every variant, reloading
// in place, and the table's check. Binding lives in TQShader_bind.cpp.

#include "TQShader.h"

#include "TQ3DTexture.h"
#include "TQGL.h"
#include "TQMemory.h"
#include "TQReloadInPlace.h"
#include "TQResourceFile.h"
#include "TQStringMap.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstring>

TQShaderImp TQShader::s_entries[TQShader::MAX_SHADERS];
int TQShader::s_count = 0;
int32_t TQShader::s_unique_id = 0;
TQHandle TQShader::s_default2d;
TQHandle TQShader::s_defaultCube;

namespace {

// What the null handle's wrapper points at: no variants, so every lookup
// finds nothing and bind refuses.
TQShaderImp s_none;

bool isFree(const TQShaderImp& e)
{
    return e.variants == nullptr;
}

// Deletes whatever GL objects and memory the slot holds, however far its load
// got, and leaves it all zeroes.
void freeSlot(int index)
{
    TQShaderImp& e = TQShader::s_entries[index];
    if (!isFree(e)) TQShader::s_count--;
    for (int v = 0; e.variants && v < e.variantCount; ++v) {
        TQShaderVariant& var = e.variants[v];
        if (var.program) TQ_GL(glDeleteProgram(var.program));
        if (var.vertexShader) TQ_GL(glDeleteShader(var.vertexShader));
        if (var.fragmentShader) TQ_GL(glDeleteShader(var.fragmentShader));
        TQ_FREE(var.params);
    }
    TQ_FREE(e.variants);
    memset((void*)&e, 0, sizeof(e));
}

// The first free slot, counted as taken; a full pool raises.
int takeSlot()
{
    for (int i = 0; i < TQShader::MAX_SHADERS; ++i) {
        if (!isFree(TQShader::s_entries[i])) continue;
        memset((void*)&TQShader::s_entries[i], 0, sizeof(TQShaderImp));
        return i;
    }
    TQ_RAISE("Exceeded shader count");
}

// Frees the slot unless the load got through; the load cancels it once the
// slot is complete.
struct PendingSlot {
    int index;
    ~PendingSlot()
    {
        if (index >= 0) freeSlot(index);
    }
};

// Prints a shader's or program's info log behind the location prefix when it
// holds more than its terminator.
void printLog(unsigned object, bool program, const char* label)
{
    GLint length = 0;
    if (program)
        TQ_GL(glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length));
    else
        TQ_GL(glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length));
    if (length <= 1) return;
    char* log = (char*)TQ_MALLOC((size_t)length);
    if (!log) return;
    if (program)
        TQ_GL(glGetProgramInfoLog(object, length, nullptr, log));
    else
        TQ_GL(glGetShaderInfoLog(object, length, nullptr, log));
    printf("[%s:%d %s] %s: %s\n\n", __FILE__, __LINE__, __func__, label, log);
    TQ_FREE(log);
}

void compile(unsigned shader, const char* source)
{
    GLint length = (GLint)strlen(source);
    TQ_GL(glShaderSource(shader, 1, &source, &length));
    TQ_GL(glCompileShader(shader));
    GLint ok = GL_FALSE;
    TQ_GL(glGetShaderiv(shader, GL_COMPILE_STATUS, &ok));
    if (ok) return;
    // An empty log still means the stage did not compile: a program linked
    // from it would draw nothing, so it raises like any other failure.
    printf("[%s:%d %s] source: %s\n\n", __FILE__, __LINE__, __func__, source);
    printLog(shader, false, "compiler_log");
    TQ_RAISE("Shader compilation failed");
}

void link(unsigned program)
{
    TQ_GL(glLinkProgram(program));
    GLint ok = GL_FALSE;
    TQ_GL(glGetProgramiv(program, GL_LINK_STATUS, &ok));
    if (ok) return;
    printLog(program, true, "linker_log");
    TQ_RAISE("Shader link failed");
}

// Resolves the parameter table of a linked variant. Samplers take units in
// table order among those the program kept, so a sampler the compiler
// dropped leaves no gap; each program's samplers are pointed at their units
// here, once, since the units never change.
void resolve(TQShaderVariant& var, const TQShaderFile::Variant& src)
{
    int samplers = 0;
    for (int p = 0; p < src.paramCount; ++p) {
        const uint8_t* entry = src.params + (size_t)p * TQShaderFile::PARAM_BYTES;
        const char* name = TQShaderFile::paramName(entry);
        uint8_t type = entry[0];
        int kind = TQShaderFile::kind(type);
        TQShaderParam& out = var.params[p];
        out = TQShaderParam{0, -1, type, 0};

        GLint location;
        if (kind == TQSHADER_ATTRIBUTE) {
            location = TQ_GL(glGetAttribLocation(var.program, name));
            if (location > 63) TQ_RAISE("Invalid attribute location id (%d) %s", location, name);
            if (location >= 0) var.attributeMask |= 1ull << location;
        } else {
            location = TQ_GL(glGetUniformLocation(var.program, name));
            // Records keep 16-bit locations.
            if (location > INT16_MAX) TQ_RAISE("Invalid uniform location id (%d) %s", location, name);
        }
        if (location < 0) continue;

        bool sampler = kind == TQSHADER_SAMPLER_2D || kind == TQSHADER_SAMPLER_CUBE ||
                       kind == TQSHADER_SAMPLER_3D || kind == TQSHADER_SAMPLER_2D_ARRAY;
        if (sampler) {
            // The binding records one texture target per unit.
            if (samplers >= TQShader::MAX_UNITS)
                TQ_RAISE("Too many samplers in a shader variant (more than %d)", TQShader::MAX_UNITS);
            out.unit = (uint8_t)samplers++;
            TQ_GL(glProgramUniform1i(var.program, location, out.unit));
        }
        out.name = (uint32_t)TQStringMap::fetchId(name);
        out.location = (int16_t)location;
    }
    var.unitCount = samplers;
}

// An error texture that does not load leaves its default null: shaders work
// without it, and each sampler it would have filled is reported as given a
// null texture.
void holdErrorTexture(TQHandle* slot, const char* path)
{
    try {
        TQ3DTexture::assign(slot, TQ3DTexture::load(path));
    } catch (const tqvm::NativeError& e) {
        printf("TQShader::init no error texture: %s\n", e.message);
    }
}

} // namespace

TQShader::TQShader(TQHandle handle)
{
    int index = handle.resolveAs(TYPE, "Expecting a shader handle");
    m_imp = handle == TQHandle::null ? &s_none : &s_entries[index];
}

// ---------------------------------------------------------------------------
// The pool

void TQShader::init()
{
    for (int i = 0; i < MAX_SHADERS; ++i) {
        TQ_FREE(s_entries[i].variants);
        memset((void*)&s_entries[i], 0, sizeof(TQShaderImp));
    }
    s_count = 0;
    TQHandle::setReloadCallback(TYPE, reloadCallback);
    // Handles from an earlier init may name textures that are gone.
    s_default2d = TQHandle::null;
    s_defaultCube = TQHandle::null;
    holdErrorTexture(&s_default2d, "/tqengine/pipeline/error.texture2d.png");
    holdErrorTexture(&s_defaultCube, "/tqengine/pipeline/error.textureCube.png");
}

TQHandle TQShader::load(const char* path)
{
    if (!path || !*path || strcmp(path, "none") == 0) return TQHandle::null;
    TQStringMap::Entry* cached = TQStringMap::fetch(path, false);
    if (cached && cached->handle != TQHandle::null && cached->handle.isValid()) return cached->handle;

    TQResourceFile file(path, TQResourceFile::MEASURE);
    PendingSlot pending{loadAsset(file, path)};
    TQHandle handle = TQHandle::alloc(TYPE, pending.index);
    TQShaderImp& e = s_entries[pending.index];
    e.handle = handle;
    TQStringMap::Entry* entry = TQStringMap::fetch(path, true);
    e.path = entry->id;
    entry->handle = handle;
    pending.index = -1;
    return handle;
}

void TQShader::preload(const char* path)
{
    try {
        load(path);
    } catch (const tqvm::NativeError& e) {
        printf("Preloading shader '%s' failed: %s\n", path, e.message);
    } catch (const char* text) {
        printf("Preloading shader '%s' failed: %s\n", path, text);
    }
}

void TQShader::reloadCallback(TQHandle handle, const char* path)
{
    // A file that has gone or fails to compile, a full pool or no handle left
    // leave the shader as it was. The old slot is freed once the handle has
    // moved, so reloading costs no slot.
    TQHandle_reloadInPlace(
        handle,
        [&] {
            TQResourceFile file(path, TQResourceFile::MEASURE);
            return loadAsset(file, path);
        },
        [](int fresh) { freeSlot(fresh); },
        [&](int old, int fresh, TQHandle temporary) {
            s_entries[fresh].handle = handle;
            s_entries[fresh].path = s_entries[old].path;
            s_entries[old].handle = temporary;
        },
        [](TQHandle temporary) {
            int old = *temporary;
            temporary.dealloc("TQShader");
            freeSlot(old);
        });
}

int TQShader::loadAsset(TQResourceFile& file, const char* path)
{
    int length = file.getLength();
    TQLinearBuffer buffer((uint64_t)length);
    file.read(buffer.data(), length);
    // Everything the file says is checked before the first GL call.
    TQShaderFile parsed;
    parsed.parse(buffer.data(), (size_t)length, path);

    PendingSlot pending{takeSlot()};
    TQShaderImp& e = s_entries[pending.index];
    e.uniqueId = s_unique_id++;
    e.featureCount = parsed.featureCount;
    for (int i = 0; i < parsed.featureCount; ++i) e.featureNames[i] = TQStringMap::fetchId(parsed.featureNames[i]);
    e.variantMask = parsed.variantMask;

    // Zeroed first, so a load that raises half-way frees exactly what it made.
    e.variants = (TQShaderVariant*)TQ_MALLOC(sizeof(TQShaderVariant) * (size_t)parsed.variantCount);
    if (!e.variants) TQ_RAISE("%s: out of memory for %d variants", path, parsed.variantCount);
    memset((void*)e.variants, 0, sizeof(TQShaderVariant) * (size_t)parsed.variantCount);
    e.variantCount = parsed.variantCount;
    s_count++;

    for (int v = 0; v < parsed.variantCount; ++v) {
        const TQShaderFile::Variant& src = parsed.variants[v];
        TQShaderVariant& var = e.variants[v];
        var.vertexShader = TQ_GL(glCreateShader(GL_VERTEX_SHADER));
        var.fragmentShader = TQ_GL(glCreateShader(GL_FRAGMENT_SHADER));
        compile(var.vertexShader, src.vertex);
        compile(var.fragmentShader, src.fragment);

        var.program = TQ_GL(glCreateProgram());
        TQ_GL(glAttachShader(var.program, var.vertexShader));
        TQ_GL(glAttachShader(var.program, var.fragmentShader));
        link(var.program);

        if (src.paramCount > 0) {
            var.params = (TQShaderParam*)TQ_MALLOC(sizeof(TQShaderParam) * (size_t)src.paramCount);
            if (!var.params) TQ_RAISE("%s: out of memory for %d parameters", path, src.paramCount);
        }
        var.paramCount = src.paramCount;
        resolve(var, src);
    }
    int index = pending.index;
    pending.index = -1;
    return index;
}

const char* TQShader::check()
{
    int occupied = 0;
    for (int i = 0; i < MAX_SHADERS; ++i) {
        const TQShaderImp& e = s_entries[i];
        if (isFree(e)) {
            if (e.handle != TQHandle::null) return "free slot holds a handle";
            continue;
        }
        occupied++;
        if (e.handle == TQHandle::null || !e.handle.isValid()) return "occupied slot without a live handle";
        if (e.handle.getType() != TYPE) return "slot handle of another type";
        if (*e.handle != i) return "slot handle does not lead back to its slot";
        if (TQStringMap::getHandle(e.path) != e.handle) return "slot is not the one its path caches";
        if (e.variantCount < 1) return "slot without variants";
        if (e.featureCount < 0 || e.featureCount > TQShaderFile::MAX_FEATURES) return "feature count out of range";
        if (e.variantMask != -1 && (e.variantMask < 0 || e.variantMask >= e.variantCount))
            return "variant mask reaches past the variants";
        if (e.currentVariant < 0 || e.currentVariant >= e.variantCount) return "current variant out of range";
        for (int v = 0; v < e.variantCount; ++v) {
            const TQShaderVariant& var = e.variants[v];
            if (var.program == 0) return "variant without a program";
            if (var.unitCount < 0 || var.unitCount > MAX_UNITS) return "variant unit count out of range";
            for (int p = 0; p < var.paramCount; ++p) {
                const TQShaderParam& par = var.params[p];
                if (par.name == 0) continue;
                int kind = TQShaderFile::kind(par.type);
                if (kind == TQSHADER_ATTRIBUTE && !(var.attributeMask >> par.location & 1))
                    return "attribute outside the attribute mask";
                if (par.unit != 0 && par.unit >= var.unitCount) return "sampler unit beyond the unit count";
            }
        }
    }
    if (occupied != s_count) return "count differs from the occupied slots";
    return nullptr;
}

int TQShader::getFeatureBit(int nameId) const
{
    for (int i = 0; i < m_imp->featureCount; ++i)
        if (m_imp->featureNames[i] == nameId) return 1 << i;
    return 0;
}
