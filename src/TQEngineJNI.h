#pragma once

#include "TQHandle.h"
#include "collections/TQMapCStringToInt.h"
#include "tqvm/TQVM.h"

// The editor interface's error capture. Every failure the engine catches and
// carries on from (a script call that failed, an error escaping an editor
// entry point) is handed to the editor here; the game executable queues it
// the same way, where only the log shows it.

// Queues a copy of the text on the error queue the editor polls.
void TQEngineJNI_addError(const char* text);

// One row of an option table: how an enumeration's word reads as a value.
struct TQJNIOptions {
    const char* name;
    int value;
};

// The value of the first of the `count` rows whose name equals `word` byte
// for byte; 0 when none does (or the word is null).
int parseOptions(const TQJNIOptions* options, int count, const char* word);

// A cursor over a comma-separated text (not owned). Each field is a token:
// "a,,b" gives "a", "" and "b"; a leading comma gives an empty first token,
// a trailing one no empty last token. A null text has no tokens.
class TQJNITokenizer {
public:
    explicit TQJNITokenizer(const char* text) : m_text(text), m_position(0) {}

    // False, leaving dst as it was, once the text is used up. Otherwise the
    // next field, cut to size - 1 characters and terminated, goes to dst
    // and the cursor moves past it and its comma.
    bool next(char* dst, int size);

private:
    const char* m_text;
    int m_position;
};

// ---------------------------------------------------------------------------
// The property system: scenes and the editor build the world from text
// through the component factory and the text property setter. Handle
// references in property text go through a TQMapCStringToInt: the editor's
// are decimal raw values (DummyMapper), a scene's are GUIDs of the same
// instantiation (TQResourceLinker, TQScene.h).

// map(text) = atoi(text): the text is a handle's raw value.
class DummyMapper : public TQMapCStringToInt {
public:
    int map(const char* text) override;
};

// The mapper the setter uses when given none.
extern DummyMapper s_dummy_mapper;

// Property flags: how TQEngineJNI_extractValue reads a text. For the first
// two, bits 0-5 hold the handle type of the object or asset.
enum : int {
    TQ_ASSET = 0x200,           // an asset path; the kind goes by the type name
    HAS_UUID_OR_HANDLE = 0x400, // an engine object named through the mapper
    SCRIPT_REFERENCE = 0x800,   // a script component whose object extends the type
    PLAIN_VALUE = 0x1000,       // integer, boolean, double, string or vector
    TQ_HANDLE_TYPE_BITS = 0x3f,
};

// Script member variable types (and vector element types) with their flags.
extern const TQJNIOptions s_valid_script_variable_types[];
extern const int s_valid_script_variable_type_count;

// The component factory: the object a type name creates under `parent`
// ("Entity", "Camera", ...; a name starting with '/' is a scene path,
// instantiated under the parent, giving its first object). An unknown name
// prints "Unknown component type: <name>" and gives the null handle.
TQHandle TQEngineJNI_create(const char* type, TQHandle parent);

// Applies one property, key and value as text, to the object the handle
// names. Keys starting with '$' and the null handle are ignored; "state"
// sets the lifecycle state of any object; other keys go by the handle's
// type. Unknown keys are ignored or printed as the type's table says;
// errors of the component operations propagate. A null mapper means
// s_dummy_mapper.
void TQEngineJNI_setProperty(TQHandle handle, const char* key, const char* value, TQMapCStringToInt* mapper);

// A list of handles set on a script component as one property, their raw
// values joined by commas. Other types ignore it.
void TQEngineJNI_setHandleListProperty(TQHandle handle, const char* key, const TQHandle* handles, int count);

// The editor's engine-wide switches: debug and editor flags (the value read
// as an integer, non-zero sets), the ambient colour, the height fog, and the
// pending script initialisations ("hack_call_oninit"). Unknown keys are
// ignored.
void TQEngineJNI_setGlobalProperty(const char* key, const char* value);

// The most fields the editor's field text of a mutable mesh is read for.
constexpr int TQ_JNI_MAX_MESH_FIELDS = 256;

// A mutable mesh whose fields come from text: fieldCount fields of four
// comma-separated tokens each, the attribute name, the byte offset, the
// component type ('f', 'b', 'B') and the component count
// ("a_pos,0,f,2,a_uv,8,f,2"); a missing token reads as empty. A count
// outside 0..TQ_JNI_MAX_MESH_FIELDS raises before the text is read; the
// mesh's own limits are TQMesh::createMutableMesh's.
TQHandle TQEngineJNI_createMutableMesh(int maxIndices, int maxVertices, int stride, int fieldCount,
                                       const char* fields, int flags);

// Error codes of TQEngineJNI_extractValue.
enum : int {
    TQ_EXTRACT_OK = 0,
    TQ_EXTRACT_PLAIN_TYPE = 1,
    TQ_EXTRACT_ASSET_TYPE = 2,
    TQ_EXTRACT_HANDLE_TYPE = 3,
    TQ_EXTRACT_NOT_SCRIPT = 4,
    TQ_EXTRACT_NO_OBJECT = 5,
    TQ_EXTRACT_ASSET_NONE = 22,
    TQ_EXTRACT_HANDLE_NONE = 33,
    TQ_EXTRACT_SCRIPT_NONE = 44,
};

// Converts property text into a script value of the type, read as the flags
// say; 0 on success, else one of the codes above (`out` then unwritten).
int TQEngineJNI_extractValue(const char* typeName, int flags, const char* text, tqvm::Box* out,
                             TQMapCStringToInt* mapper);
int TQEngineJNI_extractValue2(const char* typeName, int flags, const char* text, tqvm::Box* out,
                              TQMapCStringToInt* mapper);

// The keys of each component type (TQEngineJNI_keys.cpp); the setter has
// dealt with "$", null handles, "state" and scripts before it calls one.
// Each returns at the first key that matches.
namespace TQEngineJNI_keys {
void entity(TQHandle handle, const char* key, const char* value);
void camera(TQHandle handle, const char* key, const char* value);
void material(TQHandle handle, const char* key, const char* value);
void meshRenderer(TQHandle handle, const char* key, const char* value);
void light(TQHandle handle, const char* key, const char* value);
void lightProbe(TQHandle handle, const char* key, const char* value);
void collider(TQHandle handle, const char* key, const char* value);
void decal(TQHandle handle, const char* key, const char* value);
void gizmo(TQHandle handle, const char* key, const char* value);
void meshAnimator(TQHandle handle, const char* key, const char* value);
void particleEmitter(TQHandle handle, const char* key, const char* value);
void audioSource(TQHandle handle, const char* key, const char* value);
void lightingVolume(TQHandle handle, const char* key, const char* value);
} // namespace TQEngineJNI_keys
