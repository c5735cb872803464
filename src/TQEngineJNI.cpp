/*
 * Builds and edits engine objects from text: names become components, and key/value pairs become
 * property changes or engine switches. The property setter handles "state" itself, sends most
 * types to the key functions and keeps script components here. For a script member it looks up the
 * declared type, turns that into flags through a table, and lets the extraction functions convert
 * the text to a VM box, once per value or once per vector element. A failed conversion is stored
 * as a null box. Handle text passes through a mapper that defaults to one shared, stateless
 * decimal reader.
 */
#include "TQEngineJNI.h"

#include "TQ3DTexture.h"
#include "TQBinaryData.h"
#include "TQCamera.h"
#include "TQCollider.h"
#include "TQDecal.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQLight.h"
#include "TQLightProbe.h"
#include "TQFontStyle.h"
#include "TQGizmo.h"
#include "TQGraphics.h"
#include "TQMaterial.h"
#include "TQMemory.h"
#include "TQMesh.h"
#include "TQMeshAnimator.h"
#include "TQMeshRenderer.h"
#include "TQParticleEmitter.h"
#include "TQParticleSystem.h"
#include "TQMessageQueue.h"
#include "TQPipeline.h"
#include "TQScene.h"
#include "TQScript.h"
#include "TQShader.h"
#include "TQStringMap.h"
#include "TQStringUtil.h"
#include "audio/TQAudio.h"
#include "audio/TQAudioSource.h"
#include "math/matrix.h"
#include "lpv/TQLightingVolume.h"
#include "tqvm/TQNativeError.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void TQEngineJNI_addError(const char* text)
{
    TQMessageQueue_addError(text);
}

// Zero doubles as "not found", so a table searched through here can use it as a real value only if
// the caller need not tell the two apart. The script type table has no zero row, and
// setScriptMember relies on that to detect an unlisted type.
int parseOptions(const TQJNIOptions* options, int count, const char* word)
{
    if (!word) return 0;
    for (int i = 0; i < count; ++i)
        if (strcmp(options[i].name, word) == 0) return options[i].value;
    return 0;
}

// For "a,,b" the cursor goes 0, 2, 3, 4: "a" and its comma, the empty field and its comma, then
// "b" up to the terminator. For "a," it stops at 2, on the terminator, so no empty last token
// follows.
bool TQJNITokenizer::next(char* dst, int size)
{
    if (!m_text || m_text[m_position] == '\0') return false;
    const char* start = m_text + m_position;
    const char* comma = strchr(start, ',');
    int length = comma ? (int)(comma - start) : (int)strlen(start);
    TQ_STRCPY_RANGE(dst, start, size, 0, length);
    // Advances by the full field length even when the copy was cut, so a long field is never
    // continued as the next token.
    m_position += length + (comma ? 1 : 0);
    return true;
}

// ---------------------------------------------------------------------------
// The property system

DummyMapper s_dummy_mapper;

// Text without leading digits gives 0, which the handle conversions below treat as no object.
int DummyMapper::map(const char* text)
{
    return text ? atoi(text) : 0;
}

// "tqeng.TQMesh" stands in the table twice with the same flags; lookups take
// the first.
const TQJNIOptions s_valid_script_variable_types[] = {
    {"int", 0x1000},
    {"bool", 0x1000},
    {"double", 0x1000},
    {"tqlang.String", 0x1000},
    {"tqeng.math.TQVec2", 0x1000},
    {"tqeng.math.TQVec3", 0x1000},
    {"tqeng.math.TQVec4", 0x1000},
    {"tqeng.TQTexture", 0x201},
    {"tqeng.TQMesh", 0x20b},
    {"tqeng.TQShader", 0x205},
    {"tqeng.TQView", 0x21a},
    {"tqeng.TQBinaryData", 0x21a},
    {"tqeng.TQFontStyle", 0x218},
    {"tqeng.TQAudioSample", 0x214},
    {"tqeng.TQMesh", 0x20b},
    {"tqeng.TQEntity", 0x402},
    {"tqeng.TQAudioSource", 0x417},
    {"tqeng.TQCamera", 0x404},
    {"tqeng.TQLight", 0x409},
    {"tqeng.TQParticleEmitter", 0x413},
    {"tqeng.TQParticleSystem", 0x41e},
    {"tqeng.TQMaterial", 0x406},
    {"tqeng.TQLightProbe", 0x40a},
    {"tqeng.TQDecal", 0x40e},
    {"tqeng.TQMeshRenderer", 0x408},
    {"tqeng.TQMeshAnimator", 0x40f},
    {"tqeng.TQGraphics", 0x410},
    {"tqeng.TQScript", 0x40d},
    {"tqeng.TQCollider", 0x40c},
};
// Taken from the array itself. The assertion below stops the build when a row is added or removed
// until its number is changed too.
const int s_valid_script_variable_type_count =
    (int)(sizeof(s_valid_script_variable_types) / sizeof(s_valid_script_variable_types[0]));
static_assert(sizeof(s_valid_script_variable_types) / sizeof(s_valid_script_variable_types[0]) == 29,
              "one row per script variable type");

// ---------------------------------------------------------------------------
// The factory

namespace {

// The creators share one signature so that they fit a single pointer type. TQGraphics::create
// takes a second argument, so its row wraps it in a captureless lambda, which converts to the same
// pointer.
struct FactoryRow {
    const char* type;
    TQHandle (*create)(TQHandle parent);
};

// Compared in this order; the first equal name creates.
const FactoryRow kFactory[] = {
    {"AudioSource", TQAudioSource::create},
    {"Entity", TQEntity::create},
    {"Camera", TQCamera::create},
    {"MeshRenderer", TQMeshRenderer::create},
    {"MeshAnimator", TQMeshAnimator::create},
    {"Graphics", [](TQHandle parent) { return TQGraphics::create(parent, 0); }},
    {"Material", TQMaterial::create},
    {"Light", TQLight::create},
    {"Script", TQScript::create},
    {"LightProbe", TQLightProbe::create},
    {"Collider", TQCollider::create},
    {"Decal", TQDecal::create},
    {"Gizmo", TQGizmo::create},
    {"ParticleEmitter", TQParticleEmitter::create},
    {"ParticleSystem", TQParticleSystem::create},
    {"LightingVolume", TQLightingVolume::create},
};

} // namespace

// Table names are tried before the scene path check. A null type becomes an empty string, matches
// neither, and ends in the printed message and the null handle.
TQHandle TQEngineJNI_create(const char* type, TQHandle parent)
{
    if (!type) type = "";
    for (const FactoryRow& row : kFactory)
        if (strcmp(row.type, type) == 0) return row.create(parent);
    if (type[0] == '/') return TQScene::load(type, parent);
    printf("Unknown component type: %s\n", type);
    return TQHandle::null;
}

// ---------------------------------------------------------------------------
// Conversion of property text into script values

namespace {

// Picks the loader by type name alone; the handle type bits in the flags play no part here. "none"
// is answered first, so it gives its own code even for a type with no loader.
int assetValue(const char* typeName, const char* text, tqvm::Box* out)
{
    if (strcmp(text, "none") == 0) return TQ_EXTRACT_ASSET_NONE;
    TQHandle h;
    if (strcmp(typeName, "tqeng.TQTexture") == 0) h = TQ3DTexture::load(text);
    else if (strcmp(typeName, "tqeng.TQMesh") == 0) h = TQMesh::load(text);
    else if (strcmp(typeName, "tqeng.TQShader") == 0) h = TQShader::load(text);
    else if (strcmp(typeName, "tqeng.TQAudioSample") == 0) h = TQAudioSample::load(text);
    else if (strcmp(typeName, "tqeng.TQBinaryData") == 0 || strcmp(typeName, "tqeng.TQView") == 0)
        h = TQBinaryData::load(text);
    else if (strcmp(typeName, "tqeng.TQFontStyle") == 0) h = TQFontStyle::load(text);
    else {
        printf("TQEngineJNI_extractValue TQ_ASSET Unsupported type: '%s'\n", typeName);
        return TQ_EXTRACT_ASSET_TYPE;
    }
    out->u32 = (uint32_t)h.raw_handle();
    return TQ_EXTRACT_OK;
}

// Converts a mapped reference and checks that the object is of the kind the member expects. A flag
// value of 0x404, for example, accepts only handles whose type is 4, the part left by the 0x3f
// mask.
int handleValue(const char* typeName, int flags, const char* text, tqvm::Box* out, TQMapCStringToInt* mapper)
{
    if (strcmp(text, "none") == 0) return TQ_EXTRACT_HANDLE_NONE;
    int raw = mapper->map(text);
    // An unmapped reference counts as success but leaves the box untouched. Callers must therefore
    // pass in a box already set to null, as both callers in this file do.
    if (raw == 0) return TQ_EXTRACT_OK;
    TQHandle h(raw);
    if (h.getType() != (flags & TQ_HANDLE_TYPE_BITS)) {
        printf("mapped handle id: %d type: %d\n", raw, h.getType());
        printf("TQEngineJNI_extractValue HAS_UUID_OR_HANDLE Unsupported type: '%s'\n", typeName);
        return TQ_EXTRACT_HANDLE_TYPE;
    }
    out->u32 = (uint32_t)raw;
    return TQ_EXTRACT_OK;
}

tqvm::Box doubleBox(double v)
{
    tqvm::Box b;
    b.f64 = v;
    return b;
}

// Builds a VM vector by passing its components as constructor arguments, each as a double. The
// argument array holds four, so n must not exceed 4. A failed construction is only printed; the
// result code is still success.
int vectorObject(const char* className, const char* failure, const double* v, int n, tqvm::Box* out)
{
    tqvm::Box args[4];
    for (int i = 0; i < n; i++) args[i] = doubleBox(v[i]);
    if (tqvm::VM::newObject(className, args, n, *out)) puts(failure);
    return TQ_EXTRACT_OK;
}

int plainValue(const char* typeName, const char* text, tqvm::Box* out)
{
    // Booleans are read as integers: "1" gives 1, while "true" has no digits and gives 0.
    if (strcmp(typeName, "int") == 0 || strcmp(typeName, "bool") == 0) {
        out->i32 = atoi(text);
    } else if (strcmp(typeName, "double") == 0) {
        out->f64 = atof(text);
    } else if (strcmp(typeName, "tqlang.String") == 0) {
        if (tqvm::VM::stringFromUTF8Bytes(text, *out, false)) puts("failed to assign string property");
    } else if (strcmp(typeName, "tqeng.math.TQVec2") == 0) {
        vec2 v(text);
        const double d[2] = {v.x, v.y};
        return vectorObject(typeName, "failed to create vec2", d, 2, out);
    } else if (strcmp(typeName, "tqeng.math.TQVec3") == 0) {
        vec3 v(text);
        const double d[3] = {v.x, v.y, v.z};
        return vectorObject(typeName, "failed to create vec3", d, 3, out);
    } else if (strcmp(typeName, "tqeng.math.TQVec4") == 0) {
        vec4 v(text);
        const double d[4] = {v.x, v.y, v.z, v.w};
        return vectorObject(typeName, "failed to create vec4", d, 4, out);
    } else {
        return TQ_EXTRACT_PLAIN_TYPE;
    }
    return TQ_EXTRACT_OK;
}

// Resolves the text to a script component and yields the object running on it, not the component's
// handle. The object's class must extend the wanted type.
int scriptValue(const char* typeName, const char* text, tqvm::Box* out, TQMapCStringToInt* mapper)
{
    if (strcmp(text, "none") == 0) return TQ_EXTRACT_SCRIPT_NONE;
    TQHandle h(mapper->map(text));
    // The null test comes first, so the type is asked only of a real handle.
    if (h == TQHandle::null || h.getType() != TQHandle::TYPE_SCRIPT) return TQ_EXTRACT_NOT_SCRIPT;
    TQScript script(h);
    if (!script.hasActiveObjectThatExtends(typeName)) return TQ_EXTRACT_NO_OBJECT;
    *out = script.getObjectHandle();
    return TQ_EXTRACT_OK;
}

} // namespace

int TQEngineJNI_extractValue(const char* typeName, int flags, const char* text, tqvm::Box* out,
                             TQMapCStringToInt* mapper)
{
    return TQEngineJNI_extractValue2(typeName, flags, text, out, mapper);
}

// Chooses the reader by the first flag bit found. Each row of the type table carries exactly one
// of these bits, so the order of the tests does not matter for it. Flags with none of them return
// success and leave the box unwritten.
int TQEngineJNI_extractValue2(const char* typeName, int flags, const char* text, tqvm::Box* out,
                              TQMapCStringToInt* mapper)
{
    if (!mapper) mapper = &s_dummy_mapper;
    if (!text) text = "";
    if (flags & TQ_ASSET) return assetValue(typeName, text, out);
    if (flags & HAS_UUID_OR_HANDLE) return handleValue(typeName, flags, text, out, mapper);
    if (flags & PLAIN_VALUE) return plainValue(typeName, text, out);
    if (flags & SCRIPT_REFERENCE) return scriptValue(typeName, text, out, mapper);
    return TQ_EXTRACT_OK;
}

// ---------------------------------------------------------------------------
// Script components: the class, or a member variable of the object

namespace {

// Frees the buffer at the end of the scope, also when an error is raised on the way out, so the
// functions using it need no cleanup path of their own.
struct OwnedText {
    char* text;
    ~OwnedText() { TQ_FREE(text); }
};

constexpr int kTypeTextSize = 128;
// Vector elements are read from tokens of at most this many characters; a
// longer one is not cut (its head could name another asset) but left zero.
constexpr int kElementTextSize = 259;

// The name buffer is as large as the path with its terminator, and that size is passed along as
// the limit for the derived class name.
void setScriptClass(TQScript script, const char* value)
{
    const size_t size = strlen(value) + 1;
    OwnedText name{(char*)TQ_MALLOC(size)};
    if (!name.text) TQ_RAISE("TQEngineJNI script name: out of memory");
    TQScript_classNameForPath(value, name.text, (int)size);
    script.setScript(name.text);
}

// Creates the vector object and pushes one element per comma-separated token. An empty text gives
// an empty vector, not null; null is returned only when the object cannot be created.
tqvm::Box vectorValue(const char* vectorClass, const char* elementType, int flags, const char* value,
                      TQMapCStringToInt* mapper)
{
    tqvm::Box vector = tqvm::VM::nullBox();
    int ec = tqvm::VM::newObject(vectorClass, nullptr, 0, vector);
    if (ec) {
        printf("NEW VECTOR FAILED WITH EC: %d\n", ec);
        return tqvm::VM::nullBox();
    }
    TQJNITokenizer tokens(value);
    // One character more than the limit is kept on purpose. A token of 300 characters arrives cut
    // to 260, which exceeds 259 and so shows that it was too long; with a smaller buffer the cut
    // would go unnoticed.
    char token[kElementTextSize + 2];
    while (tokens.next(token, (int)sizeof(token))) {
        // Starts as null and is pushed whatever happens, so a bad token does not shift its
        // neighbours: "5,none,7" still gives three elements, the middle one null.
        tqvm::Box element = tqvm::VM::nullBox();
        if (strlen(token) <= (size_t)kElementTextSize) {
            tqvm::Box temp = tqvm::VM::nullBox();
            if (TQEngineJNI_extractValue(elementType, flags, token, &temp, mapper) == 0) element = temp;
        }
        // The vector itself goes first, as the receiver of the method call, followed by the
        // element.
        tqvm::Box args[2] = {vector, element};
        ec = tqvm::VM::call(vectorClass, "push", args, 2);
        if (ec) printf("PUSH PARAM FAILED: %d\n", ec);
    }
    return vector;
}

// Finds the member by name in the object's class, works out how its text is to be read, converts
// it and writes the box at the member's offset. Failures before the conversion print a line and
// leave the member unchanged; a failed conversion overwrites it with null.
void setScriptMember(TQScript script, const char* key, const char* value, TQMapCStringToInt* mapper)
{
    tqvm::Box object = script.getObjectHandle();
    const char* className = script.getObjectType();
    if (object.handle == 0) {
        printf("TQEngineJNI object doesn't exist on script. handle-type: %s\n", className);
        return;
    }
    char typeClass[kTypeTextSize], declared[kTypeTextSize];
    int offset = 0, storage = 0;
    // Two type texts come back. The declared one carries the element type in angle brackets and
    // drives the conversion; the class one is used to create the vector object.
    int ec = tqvm::VM::describeMemberVariable(className, key, true, typeClass, kTypeTextSize, declared,
                                              kTypeTextSize, &offset, &storage);
    if (ec) {
        printf("A. Failed to find member variable: 0x%x (%s => %s)\n", ec, key, value);
        return;
    }
    static const char kVector[] = "tqlang.Vector<";
    const size_t prefix = sizeof(kVector) - 1;
    const size_t declaredLength = strlen(declared);
    // The length test guarantees at least one character after the prefix, which keeps the unsigned
    // subtraction below from wrapping.
    const bool isVector = strncmp(declared, kVector, prefix) == 0 && declaredLength > prefix;
    char type[kTypeTextSize];
    if (isVector) {
        // Drops the prefix and the closing bracket: "tqlang.Vector<int>" has 18 characters and the
        // prefix 14, so 18 - 14 - 1 = 3 characters remain, "int".
        size_t n = declaredLength - prefix - 1;
        memcpy(type, declared + prefix, n);
        type[n] = 0;
    } else {
        memcpy(type, declared, declaredLength + 1);
    }

    // For a vector this looks up the element type, so the same flags apply to every token.
    int flags = parseOptions(s_valid_script_variable_types, s_valid_script_variable_type_count, type);
    // User script classes cannot be listed in the table, so an unlisted type is accepted if it
    // extends the script base class and is then read as a reference to a script's object.
    if (!flags) {
        bool extends = false;
        if (tqvm::VM::typeExtends(type, "tqeng.TQScriptBehaviour", &extends) == 0 && extends)
            flags = SCRIPT_REFERENCE;
    }
    if (!flags) {
        printf("script failed to set data %s => %s\n", key, value);
        return;
    }

    // Anything that cannot be converted stores zero: a null reference.
    tqvm::Box box = tqvm::VM::nullBox();
    if (isVector) {
        box = vectorValue(typeClass, type, flags, value, mapper);
    } else {
        // Converted into a separate box, so that only a successful result reaches the one being
        // stored.
        tqvm::Box temp = tqvm::VM::nullBox();
        if (TQEngineJNI_extractValue(type, flags, value, &temp, mapper) == 0) box = temp;
    }
    if (tqvm::VM::setMemberData(object, offset, storage, &box)) TQ_RAISE("setMemberData failed");
}

// Reached only for keys other than "state", which the setter handles earlier; script state can
// therefore still be changed while the editor flag is set. The key "script" selects the class, and
// any other key names a member variable.
void setScriptProperty(TQHandle handle, const char* key, const char* value, TQMapCStringToInt* mapper)
{
    // The editor edits scripts as data; it never runs them.
    if (TQEngine_getFlag(TQENGINE_IS_EDITOR)) return;
    TQScript script(handle);
    if (strcmp(key, "script") == 0) setScriptClass(script, value);
    else setScriptMember(script, key, value, mapper);
}

const TQJNIOptions kStates[] = {{"Active", TQHandle::A}, {"Inactive", TQHandle::I}, {"Disabled", TQHandle::D}};

} // namespace

// ---------------------------------------------------------------------------
// The setter

void TQEngineJNI_setProperty(TQHandle handle, const char* key, const char* value, TQMapCStringToInt* mapper)
{
    // Keys with a leading '$' are dropped before anything else, even before the handle is looked
    // at.
    if (!key || key[0] == '$') return;
    if (!mapper) mapper = &s_dummy_mapper;
    if (handle == TQHandle::null) return;
    if (!value) value = "";
    // Handled ahead of the type switch, so it works for every type and no key function ever sees
    // it.
    if (strcmp(key, "state") == 0) {
        // A stale handle's slot may belong to another object by now.
        (void)*handle;
        // The setter runs only on a match, so an unknown word leaves the state as it was.
        for (const TQJNIOptions& s : kStates)
            if (strcmp(s.name, value) == 0) handle.setStateSafe(s.value);
        return;
    }
    // Only the script case passes the mapper on; the other types get just the key and the text.
    switch (handle.getType()) {
    case TQHandle::TYPE_ENTITY: TQEngineJNI_keys::entity(handle, key, value); break;
    case TQHandle::TYPE_CAMERA: TQEngineJNI_keys::camera(handle, key, value); break;
    case TQHandle::TYPE_MATERIAL: TQEngineJNI_keys::material(handle, key, value); break;
    case TQHandle::TYPE_MESH_RENDERER: TQEngineJNI_keys::meshRenderer(handle, key, value); break;
    case TQHandle::TYPE_LIGHT: TQEngineJNI_keys::light(handle, key, value); break;
    case TQHandle::TYPE_LIGHT_PROBE: TQEngineJNI_keys::lightProbe(handle, key, value); break;
    case TQHandle::TYPE_COLLIDER: TQEngineJNI_keys::collider(handle, key, value); break;
    case TQHandle::TYPE_SCRIPT: setScriptProperty(handle, key, value, mapper); break;
    case TQHandle::TYPE_DECAL: TQEngineJNI_keys::decal(handle, key, value); break;
    case TQHandle::TYPE_MESH_ANIMATOR: TQEngineJNI_keys::meshAnimator(handle, key, value); break;
    case TQHandle::TYPE_GIZMO: TQEngineJNI_keys::gizmo(handle, key, value); break;
    case TQHandle::TYPE_PARTICLE_EMITTER: TQEngineJNI_keys::particleEmitter(handle, key, value); break;
    // A particle system owns its vocabulary: every key goes to it unchanged.
    case TQHandle::TYPE_PARTICLE_SYSTEM: TQParticleSystem(handle).setProperty(key, value); break;
    case TQHandle::TYPE_AUDIO_SOURCE: TQEngineJNI_keys::audioSource(handle, key, value); break;
    case TQHandle::TYPE_LIGHTING_VOLUME: TQEngineJNI_keys::lightingVolume(handle, key, value); break;
    default: break; // every other type takes only "state"
    }
}

// Turns the list into text and reuses the ordinary setter. Handles 5 and 12 become "5,12"; a
// vector member splits that at the comma, and the default mapper reads each part back as the same
// raw value.
void TQEngineJNI_setHandleListProperty(TQHandle handle, const char* key, const TQHandle* handles, int count)
{
    if (handle.getType() != TQHandle::TYPE_SCRIPT) return;
    if (count < 0) count = 0;
    // 15 bytes per handle hold its decimal value and a comma.
    OwnedText text{(char*)TQ_MALLOC((uint64_t)count * 15 + 1)};
    if (!text.text) TQ_RAISE("TQEngineJNI_setHandleListProperty: out of memory");
    // Offset of the terminator. Each write starts there and replaces it, and the comma comes
    // before every number but the first, so none trails.
    int n = 0;
    // Needed for an empty list, where the loop writes nothing and the setter must still get a
    // terminated text.
    text.text[0] = 0;
    for (int i = 0; i < count; i++)
        n += snprintf(text.text + n, 16, i ? ",%d" : "%d", handles[i].raw_handle());
    // The null mapper is required here: the text holds raw values, which a mapper for scene GUIDs
    // would not resolve.
    TQEngineJNI_setProperty(handle, key, text.text, nullptr);
}

// ---------------------------------------------------------------------------
// The editor's global switches

namespace {

struct GlobalFlagRow {
    const char* key;
    int bit;
};

// Compared in this order; the first exact match wins.
const GlobalFlagRow kGlobalFlags[] = {
    {"is_editor", 1},
    {"debug_textures", 2},
    {"debug_groundplane", 4},
    {"debug_fls", 8},
    {"disable_lights", 32},
    {"disable_lightprobes", 64},
    {"debug_audio", 16},
    {"disable_gizmoicons", 128},
    {"debug_colliders", 256},
    {"disable_interpolation", 1024},
};

// Searched later in the chain than the first table. No key appears in both tables or in the
// comparisons between them, so the split does not affect which switch a key reaches.
const GlobalFlagRow kLaterGlobalFlags[] = {
    {"disable_global_fog", 2048},
    {"debug_fonts", 4096},
    {"debug_threads", 8192},
};

// Sets the flag as a side effect and reports whether the key was found, whatever the value. That
// is why one branch of the caller's chain has an empty body: the work is done in its condition.
bool setFlagFromRows(const GlobalFlagRow* rows, int count, const char* key, const char* value)
{
    for (int i = 0; i < count; ++i) {
        if (strcmp(rows[i].key, key) != 0) continue;
        // Any non-zero integer sets the flag. Text that does not start with a number, such as
        // "true" or an empty value, clears it.
        TQEngine_setFlag(rows[i].bit, atoi(value) != 0);
        return true;
    }
    return false;
}

} // namespace

void TQEngineJNI_setGlobalProperty(const char* key, const char* value)
{
    if (!key) return;
    if (!value) value = "";
    if (setFlagFromRows(kGlobalFlags, sizeof(kGlobalFlags) / sizeof(kGlobalFlags[0]), key, value)) return;
    if (strcmp(key, "ambient_color") == 0) {
        vec3 c(value);
        TQEngine_setAmbientColor(c.x, c.y, c.z);
    } else if (strcmp(key, "debug_bones") == 0) {
        TQEngine_setFlag(512, atoi(value) != 0);
    } else if (strcmp(key, "hack_call_oninit") == 0) {
        // An action rather than a setting: the value is ignored and each call runs it again.
        TQScript::runToInit(0);
    } else if (setFlagFromRows(kLaterGlobalFlags, sizeof(kLaterGlobalFlags) / sizeof(kLaterGlobalFlags[0]), key,
                               value)) {
    } else if (strcmp(key, "fog.height.enabled") == 0) {
        TQEngine_setFogHeightEnabled(atoi(value) != 0);
    } else if (strcmp(key, "fog.height.miny") == 0) {
        TQEngine_setFogHeightMinY((float)atof(value));
    } else if (strcmp(key, "fog.height.maxy") == 0) {
        TQEngine_setFogHeightMaxY((float)atof(value));
    } else if (strcmp(key, "fog.height.color") == 0) {
        TQEngine_setFogHeightColor(vec3(value));
    }
}

// ---------------------------------------------------------------------------
// Editable meshes from the editor's field text

namespace {

// Reads fieldCount fields of four tokens each (name, offset, type, count)
// from the comma-separated text; missing tokens read as empty.
void parseMeshFields(const char* text, int fieldCount, TQMeshField* fields)
{
    TQJNITokenizer tokens(text);
    char token[256];
    // The buffer is cleared first because the tokenizer leaves it alone once the text is used up;
    // otherwise a missing token would repeat the previous one. Every call returns the same buffer,
    // so each result must be used before the next call.
    auto next = [&]() {
        token[0] = '\0';
        tokens.next(token, sizeof token);
        return token;
    };
    for (int i = 0; i < fieldCount; ++i) {
        TQMeshField& f = fields[i];
        f = TQMeshField();
        // These four statements consume the tokens in text order and must stay in it. With
        // "a_pos,0,f,2" the field gets the id of "a_pos", offset 0, type 'f' and count 2.
        f.nameId = TQStringMap::fetchId(next());
        // Stored in eight bits, so offsets run from 0 to 255.
        f.offset = (uint8_t)atoi(next());
        // Only the first character counts; a missing token gives the terminator, '\0'.
        f.type = next()[0];
        f.count = (uint8_t)atoi(next());
    }
}

} // namespace

TQHandle TQEngineJNI_createMutableMesh(int maxIndices, int maxVertices, int stride, int fieldCount,
                                       const char* fields, int flags)
{
    // The count sizes the parse: checked before a field is read.
    if (fieldCount < 0 || fieldCount > TQ_JNI_MAX_MESH_FIELDS)
        TQ_RAISE("createMutableMesh: field count %d outside 0..%d", fieldCount, TQ_JNI_MAX_MESH_FIELDS);
    // Sized for the largest accepted count. Only the first fieldCount entries are filled from the
    // text, and the same count is passed on with the array.
    TQMeshField parsed[TQ_JNI_MAX_MESH_FIELDS];
    parseMeshFields(fields, fieldCount, parsed);
    return TQMesh::createMutableMesh(maxIndices, maxVertices, stride, fieldCount, parsed, flags);
}
