// The natives of the rendering classes: tqeng.TQTexture, TQFontStyle,
// TQGraphics, TQMaterial and TQShader. None may run on the worker script's
// thread: the asset pools and the graphic and material tables belong to the
// main thread, which renders from them while the worker runs.

#include "TQScriptBindings_private.h"

#include "TQ3DTexture.h"
#include "TQFontStyle.h"
#include "TQGraphics.h"
#include "TQMaterial.h"
#include "TQShader.h"
#include "TQStringMap.h"

namespace tqvm {
namespace {

using namespace bindings;

// ---------------------------------------------------------------------------
// tqeng.TQTexture (the texture view refuses a handle of another type)

int wrapper_tqeng_TQTexture_width__get(const Box* args, Box& result)
{
    // The raw handle is checked for null and stale before the view is built on it, so the view's
    // own type check meets a live handle. A view is made afresh in each call and nothing is kept
    // between calls.
    setInt(result, TQ3DTexture(handleArg(args[0])).getWidth());
    // The natives here end with 0 for success. A refusal leaves earlier through TQ_RAISE, so this
    // line is reached only when the engine call has gone through.
    return 0;
}

int wrapper_tqeng_TQTexture_height__get(const Box* args, Box& result)
{
    setInt(result, TQ3DTexture(handleArg(args[0])).getHeight());
    return 0;
}

// Static in the script class, so box 0 holds the path and not a self handle.
int wrapper_tqeng_TQTexture_load(const Box* args, Box& result)
{
    // The path is refused when too long, not cut: 256 bytes still fit the 259 byte buffer whole,
    // and the length test then raises before the loader is asked for anything.
    PathArg path(args[0]);
    setHandle(result, TQ3DTexture::load(path.text));
    return 0;
}

// Static and registered with 0 boxes, so there is no argument to read and the parameter stays
// unnamed.
int wrapper_tqeng_TQTexture_black__get(const Box*, Box& result)
{
    setHandle(result, TQ3DTexture::getBlack());
    return 0;
}

int wrapper_tqeng_TQTexture_blue__get(const Box*, Box& result)
{
    setHandle(result, TQ3DTexture::getBlue());
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQFontStyle (the style view refuses a handle of another type)

TQFontStyle styleArg(const Box& box)
{
    // A null or stale handle is raised here, before the style is touched, so the natives that call
    // this need no check of their own.
    return TQFontStyle(handleArg(box));
}

int wrapper_tqeng_TQFontStyle_point_size__get(const Box* args, Box& result)
{
    setInt(result, styleArg(args[0]).getPointSize());
    return 0;
}

int wrapper_tqeng_TQFontStyle_ascent__get(const Box* args, Box& result)
{
    setInt(result, styleArg(args[0]).getAscent());
    return 0;
}

int wrapper_tqeng_TQFontStyle_descent__get(const Box* args, Box& result)
{
    setInt(result, styleArg(args[0]).getDescent());
    return 0;
}

int wrapper_tqeng_TQFontStyle_leading__get(const Box* args, Box& result)
{
    setInt(result, styleArg(args[0]).getLeading());
    return 0;
}

// Every style shares the one glyph atlas: self is not read.
int wrapper_tqeng_TQFontStyle_texture__get(const Box*, Box& result)
{
    // Called on the class, not on a view, so this native does not refuse a null or stale self. The
    // row still counts 1 box, because scripts call it on an instance and self takes box 0.
    setHandle(result, TQFontStyle::getTexture());
    return 0;
}

// The style refuses a glyph object that is not a tqeng.TQFontGlyph.
int wrapper_tqeng_TQFontStyle_loadGlyph(const Box* args, Box&)
{
    // The glyph object goes on as its whole box, unconverted, since the style fills or refuses it
    // itself. Self is box 0, the integer box 1 and the object box 2, which makes the 3 boxes of
    // the row.
    styleArg(args[0]).loadGlyph(args[1].i32, args[2]);
    return 0;
}

int wrapper_tqeng_TQFontStyle_load(const Box* args, Box& result)
{
    PathArg path(args[0]);
    setHandle(result, TQFontStyle::load(path.text));
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQGraphics (the graphic view refuses a handle of another type)

TQGraphics graphicArg(const Box& box)
{
    // The view is returned by value and made from the handle in each call, so a graphic that has
    // died since the script's last call is caught here and not used through an old view.
    return TQGraphics(handleArg(box));
}

int wrapper_tqeng_TQGraphics_create(const Box* args, Box& result)
{
    // Box 0 is the owning entity, not a graphic. A live handle of another type is refused too,
    // before create runs.
    setHandle(result, TQGraphics::create(ownerArg(args[0]), 0));
    return 0;
}

int wrapper_tqeng_TQGraphics_clear(const Box* args, Box&)
{
    graphicArg(args[0]).clear();
    return 0;
}

// The texture is loaded (or found in the cache) before self is checked.
int wrapper_tqeng_TQGraphics_setTextureFromPath(const Box* args, Box&)
{
    PathArg path(args[1]);
    // This handle comes from the loader and not from a script, so it does not go through
    // textureArg as the one in setTexture does.
    TQHandle texture = TQ3DTexture::load(path.text);
    graphicArg(args[0]).setTexture(texture);
    return 0;
}

int wrapper_tqeng_TQGraphics_setTexture(const Box* args, Box&)
{
    // Held in a local so that self is checked first and the texture second. Written as one
    // expression, the order would be left open by C++ before C++17. Both checks are done before
    // the graphic changes.
    TQGraphics graphic = graphicArg(args[0]);
    graphic.setTexture(textureArg(args[1]));
    return 0;
}

// Red, green, blue, factor and transparency, in the order scripts give them.
int wrapper_tqeng_TQGraphics_setTint(const Box* args, Box&)
{
    // Script numbers arrive as doubles, one to a box, and are narrowed to float here. Self and
    // five values make the 6 boxes of the row.
    graphicArg(args[0]).setTint((float)args[1].f64, (float)args[2].f64, (float)args[3].f64, (float)args[4].f64,
                                (float)args[5].f64);
    return 0;
}

int wrapper_tqeng_TQGraphics_setClip(const Box* args, Box&)
{
    // The four values stay doubles, unlike those of setTint. The first box after self is a script
    // boolean, and any nonzero value counts as true.
    graphicArg(args[0]).setClip(args[1].i32 != 0, args[2].f64, args[3].f64, args[4].f64, args[5].f64);
    return 0;
}

// count vertices of four doubles (x, y, u, v) from the array's start. More
// than four is refused before anything is read, and so are a negative count
// and vertices beyond the array's storage.
int wrapper_tqeng_TQGraphics_addPolygon(const Box* args, Box&)
{
    const int count = args[2].i32;
    // The graphic's own refusal, made here so that nothing is read first.
    if (count > TQGraphics::MAX_POLYGON) TQ_RAISE("Too many verticies");
    // A null array is refused even when count is 0, since this runs before the count is put to
    // use.
    ArrayArg vertices(args[1]);
    // The bound is in bytes: 3 vertices need 3 x 32 = 96 bytes, the room of 12 doubles. The
    // negative test has to come before the copy, where the cast to size_t would turn -1 into a
    // huge length.
    vertices.requireBytes(count, 4 * sizeof(double), "vertex count");
    // Room for the largest polygon, 4 x 4 = 16 doubles or 128 bytes. The limit test at the top is
    // what keeps the copy inside this buffer, so the two must go on using the same constant.
    double buffer[TQGraphics::MAX_POLYGON * 4];
    memcpy(buffer, vertices.view.data, (size_t)count * 4 * sizeof(double));
    // Self is checked last, so a bad count or array is reported ahead of a stale graphic, and
    // nothing has been added to the graphic by then.
    graphicArg(args[0]).addDoublePolygon(buffer, count);
    return 0;
}

// The flag has no effect; the graphic is left without a texture.
int wrapper_tqeng_TQGraphics_commit(const Box* args, Box&)
{
    graphicArg(args[0]).commit(args[1].i32 != 0);
    return 0;
}

int wrapper_tqeng_TQGraphics_getParent(const Box* args, Box& result)
{
    // What scripts call the parent is the dependency recorded for the graphic's handle.
    setHandle(result, graphicArg(args[0]).getDependency());
    return 0;
}

int wrapper_tqeng_TQGraphics_setMode(const Box* args, Box&)
{
    graphicArg(args[0]).setMode(args[1].i32);
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQMaterial (the material view refuses a handle of another type).
// Parameter names become string ids; every parameter is the whole-material
// one, slot selectors 0 and 0.

TQMaterial materialArg(const Box& box)
{
    // Used by each instance native of this class. Most of them keep the result in a local first,
    // so that a stale material is refused before names, textures or vectors are looked at.
    return TQMaterial(handleArg(box));
}

inline int nameArg(const Box& box)
{
    // A long name is cut and not refused, unlike a path, so two longer names that share their
    // first 255 bytes end up with the same id. A null name is looked up as the empty text.
    StringArg name(box);
    return TQStringMap::fetchId(name.text);
}

int wrapper_tqeng_TQMaterial_getParent(const Box* args, Box& result)
{
    setHandle(result, materialArg(args[0]).getDependency());
    return 0;
}

int wrapper_tqeng_TQMaterial_create(const Box* args, Box& result)
{
    // Static: box 0 is the entity that will own the material, and a handle of another type is
    // refused before anything is created.
    setHandle(result, TQMaterial::create(ownerArg(args[0])));
    return 0;
}

int wrapper_tqeng_TQMaterial_setStencil(const Box* args, Box&)
{
    TQMaterial material = materialArg(args[0]);
    // The text is cut at 255 bytes like a name. Self has been checked by this point, so a stale
    // material is refused before the string is converted.
    StringArg stencil(args[1]);
    material.setStencil2(stencil.text);
    return 0;
}

// Any nonzero `on` sets the bits: the material adds bits x on, which for 2
// or -1 would set other bits.
int wrapper_tqeng_TQMaterial_setFlag(const Box* args, Box&)
{
    // The comparison turns 2 or -1 into true, which counts as 1 in arithmetic, so the bits added
    // are those of the flag argument itself.
    materialArg(args[0]).setFlag(args[1].i32, args[2].i32 != 0);
    return 0;
}

int wrapper_tqeng_TQMaterial_layer__set(const Box* args, Box&)
{
    materialArg(args[0]).setLayer(args[1].i32);
    return 0;
}

int wrapper_tqeng_TQMaterial_layer_priority__set(const Box* args, Box&)
{
    materialArg(args[0]).setLayerPriority(args[1].i32);
    return 0;
}

int wrapper_tqeng_TQMaterial_blend_mode__set(const Box* args, Box&)
{
    materialArg(args[0]).setBlendMode2(args[1].i32);
    return 0;
}

int wrapper_tqeng_TQMaterial_depth_mode__set(const Box* args, Box&)
{
    materialArg(args[0]).setDepthMode(args[1].i32);
    return 0;
}

int wrapper_tqeng_TQMaterial_layer_priority__get(const Box* args, Box& result)
{
    setInt(result, materialArg(args[0]).getLayerPriority());
    return 0;
}

int wrapper_tqeng_TQMaterial_layer__get(const Box* args, Box& result)
{
    setInt(result, materialArg(args[0]).getLayer());
    return 0;
}

int wrapper_tqeng_TQMaterial_depth_mode__get(const Box* args, Box& result)
{
    setInt(result, materialArg(args[0]).getDepthMode());
    return 0;
}

int wrapper_tqeng_TQMaterial_blend_mode__get(const Box* args, Box& result)
{
    setInt(result, materialArg(args[0]).getBlendMode());
    return 0;
}

// The shader is loaded (or found in the cache) before self is checked.
int wrapper_tqeng_TQMaterial_setShaderFromPath(const Box* args, Box&)
{
    PathArg path(args[1]);
    TQHandle shader = TQShader::load(path.text);
    // A stale material raises here, after the load, and the shader that was loaded is then not
    // assigned to anything.
    materialArg(args[0]).setShader(shader);
    return 0;
}

int wrapper_tqeng_TQMaterial_setFeatureEnabled(const Box* args, Box& result)
{
    TQMaterial material = materialArg(args[0]);
    // The material's integer answer is folded to 0 or 1 for the script boolean. This is the call's
    // outcome, not the new state of the feature.
    setBool(result, material.setFeatureEnabled(nameArg(args[1]), args[2].i32 != 0) != 0);
    return 0;
}

int wrapper_tqeng_TQMaterial_hasFeature(const Box* args, Box& result)
{
    TQMaterial material = materialArg(args[0]);
    setBool(result, material.hasFeature(nameArg(args[1])));
    return 0;
}

// The texture is loaded (or found in the cache) before self is checked.
int wrapper_tqeng_TQMaterial_setTextureFromPath(const Box* args, Box&)
{
    // Three steps can come before self is checked: the name becomes an id, the path is tested for
    // length, the texture is loaded. A path that is too long therefore raises before any load.
    int name = nameArg(args[1]);
    PathArg path(args[2]);
    TQHandle texture = TQ3DTexture::load(path.text);
    materialArg(args[0]).setTexture(name, texture, 0, 0);
    return 0;
}

int wrapper_tqeng_TQMaterial_setTexture(const Box* args, Box&)
{
    TQMaterial material = materialArg(args[0]);
    // Both handles are checked before the name is turned into an id, so a refused texture leaves
    // the material's parameter as it was.
    TQHandle texture = textureArg(args[2]);
    material.setTexture(nameArg(args[1]), texture, 0, 0);
    return 0;
}

int wrapper_tqeng_TQMaterial_getTexture(const Box* args, Box& result)
{
    TQMaterial material = materialArg(args[0]);
    setHandle(result, material.getTexture(nameArg(args[1]), 0, 0));
    return 0;
}

int wrapper_tqeng_TQMaterial_setFloatUniform(const Box* args, Box&)
{
    TQMaterial material = materialArg(args[0]);
    // Narrowed to float: 0.5 passes unchanged, but a script that sets 0.1 can at best read back
    // the nearest float, about 0.100000001.
    material.setFloatUniform(nameArg(args[1]), (float)args[2].f64, 0, 0);
    return 0;
}

int wrapper_tqeng_TQMaterial_getFloatUniform(const Box* args, Box& result)
{
    TQMaterial material = materialArg(args[0]);
    setDouble(result, material.getFloatUniform(nameArg(args[1]), 0, 0));
    return 0;
}

// Vector values are read before the parameter changes: a null or dead one
// leaves the material as it was.
int wrapper_tqeng_TQMaterial_setVec2Uniform(const Box* args, Box&)
{
    TQMaterial material = materialArg(args[0]);
    int name = nameArg(args[1]);
    // Reads 2 doubles, 16 bytes, from the cached offset of the class's "x" member. The read raises
    // while the argument is being made, so setVec2Uniform is not entered with missing values.
    material.setVec2Uniform(name, vec2Arg(args[2]), 0, 0);
    return 0;
}

// The value is written into the object the script passes as box 2, and the result box stays
// untouched. A null object is left alone, but a missing member offset for the class still raises.
int wrapper_tqeng_TQMaterial__getVec2Uniform(const Box* args, Box&)
{
    TQMaterial material = materialArg(args[0]);
    writeVec2(args[2], material.getVec2Uniform(nameArg(args[1]), 0, 0));
    return 0;
}

int wrapper_tqeng_TQMaterial_setVec3Uniform(const Box* args, Box&)
{
    TQMaterial material = materialArg(args[0]);
    int name = nameArg(args[1]);
    // Same order as for two components: material, name, then 24 bytes of vector, and the change
    // last.
    material.setVec3Uniform(name, vec3Arg(args[2]), 0, 0);
    return 0;
}

int wrapper_tqeng_TQMaterial__getVec3Uniform(const Box* args, Box&)
{
    TQMaterial material = materialArg(args[0]);
    // The material is read before the out-object is looked at, so a null object does not skip the
    // look-up of the parameter. The three floats are widened to doubles, as the script class
    // stores them.
    writeVec3(args[2], material.getVec3Uniform(nameArg(args[1]), 0, 0));
    return 0;
}

int wrapper_tqeng_TQMaterial_setVec4Uniform(const Box* args, Box&)
{
    TQMaterial material = materialArg(args[0]);
    int name = nameArg(args[1]);
    // Reads x, y, z and w as 32 bytes in one go, so the four members must lie next to each other
    // in the script class in that order.
    material.setVec4Uniform(name, vec4Arg(args[2]), 0, 0);
    return 0;
}

int wrapper_tqeng_TQMaterial__getVec4Uniform(const Box* args, Box&)
{
    TQMaterial material = materialArg(args[0]);
    // The four components are written in one block from the "x" offset, under the same layout rule
    // as the read in setVec4Uniform.
    writeVec4(args[2], material.getVec4Uniform(nameArg(args[1]), 0, 0));
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQShader

int wrapper_tqeng_TQShader_load(const Box* args, Box& result)
{
    PathArg path(args[0]);
    setHandle(result, TQShader::load(path.text));
    return 0;
}

// Fills in the class name and, through MAIN_ROW, wraps the native in the main thread guard. The
// native is a template argument there, so it must be named directly and cannot be a pointer held
// in a variable.
#define M(method, fn, boxes, isStatic) MAIN_ROW("tqeng.TQMaterial", method, fn, boxes, isStatic)
// The box count includes self for instance methods and must cover the highest index the native
// reads: setTint reads args[5], hence 6, and addPolygon reads self, array and count, hence 3.
// Static rows have no self, so load counts 1 and black__get 0. Method names must match those of
// the script classes, including the leading underscore of the vector getters.
const NativeBinding s_rows[] = {
    MAIN_ROW("tqeng.TQTexture", "width__get", wrapper_tqeng_TQTexture_width__get, 1, false),
    MAIN_ROW("tqeng.TQTexture", "height__get", wrapper_tqeng_TQTexture_height__get, 1, false),
    MAIN_ROW("tqeng.TQTexture", "load", wrapper_tqeng_TQTexture_load, 1, true),
    MAIN_ROW("tqeng.TQTexture", "black__get", wrapper_tqeng_TQTexture_black__get, 0, true),
    MAIN_ROW("tqeng.TQTexture", "blue__get", wrapper_tqeng_TQTexture_blue__get, 0, true),
    MAIN_ROW("tqeng.TQFontStyle", "point_size__get", wrapper_tqeng_TQFontStyle_point_size__get, 1, false),
    MAIN_ROW("tqeng.TQFontStyle", "ascent__get", wrapper_tqeng_TQFontStyle_ascent__get, 1, false),
    MAIN_ROW("tqeng.TQFontStyle", "descent__get", wrapper_tqeng_TQFontStyle_descent__get, 1, false),
    MAIN_ROW("tqeng.TQFontStyle", "leading__get", wrapper_tqeng_TQFontStyle_leading__get, 1, false),
    MAIN_ROW("tqeng.TQFontStyle", "texture__get", wrapper_tqeng_TQFontStyle_texture__get, 1, false),
    MAIN_ROW("tqeng.TQFontStyle", "loadGlyph", wrapper_tqeng_TQFontStyle_loadGlyph, 3, false),
    MAIN_ROW("tqeng.TQFontStyle", "load", wrapper_tqeng_TQFontStyle_load, 1, true),
#define G(method, fn, boxes, isStatic) MAIN_ROW("tqeng.TQGraphics", method, fn, boxes, isStatic)
    G("create", wrapper_tqeng_TQGraphics_create, 1, true),
    G("clear", wrapper_tqeng_TQGraphics_clear, 1, false),
    G("setTextureFromPath", wrapper_tqeng_TQGraphics_setTextureFromPath, 2, false),
    G("setTexture", wrapper_tqeng_TQGraphics_setTexture, 2, false),
    G("setTint", wrapper_tqeng_TQGraphics_setTint, 6, false),
    G("setClip", wrapper_tqeng_TQGraphics_setClip, 6, false),
    G("addPolygon", wrapper_tqeng_TQGraphics_addPolygon, 3, false),
    G("commit", wrapper_tqeng_TQGraphics_commit, 2, false),
    G("getParent", wrapper_tqeng_TQGraphics_getParent, 1, false),
    G("setMode", wrapper_tqeng_TQGraphics_setMode, 2, false),
#undef G
    M("getParent", wrapper_tqeng_TQMaterial_getParent, 1, false),
    M("create", wrapper_tqeng_TQMaterial_create, 1, true),
    M("setStencil", wrapper_tqeng_TQMaterial_setStencil, 2, false),
    M("setFlag", wrapper_tqeng_TQMaterial_setFlag, 3, false),
    M("layer__set", wrapper_tqeng_TQMaterial_layer__set, 2, false),
    M("layer_priority__set", wrapper_tqeng_TQMaterial_layer_priority__set, 2, false),
    M("blend_mode__set", wrapper_tqeng_TQMaterial_blend_mode__set, 2, false),
    M("depth_mode__set", wrapper_tqeng_TQMaterial_depth_mode__set, 2, false),
    M("layer_priority__get", wrapper_tqeng_TQMaterial_layer_priority__get, 1, false),
    M("layer__get", wrapper_tqeng_TQMaterial_layer__get, 1, false),
    M("depth_mode__get", wrapper_tqeng_TQMaterial_depth_mode__get, 1, false),
    M("blend_mode__get", wrapper_tqeng_TQMaterial_blend_mode__get, 1, false),
    M("setShaderFromPath", wrapper_tqeng_TQMaterial_setShaderFromPath, 2, false),
    M("setFeatureEnabled", wrapper_tqeng_TQMaterial_setFeatureEnabled, 3, false),
    M("hasFeature", wrapper_tqeng_TQMaterial_hasFeature, 2, false),
    M("setTextureFromPath", wrapper_tqeng_TQMaterial_setTextureFromPath, 3, false),
    M("setTexture", wrapper_tqeng_TQMaterial_setTexture, 3, false),
    M("getTexture", wrapper_tqeng_TQMaterial_getTexture, 2, false),
    M("setFloatUniform", wrapper_tqeng_TQMaterial_setFloatUniform, 3, false),
    M("getFloatUniform", wrapper_tqeng_TQMaterial_getFloatUniform, 2, false),
    M("setVec2Uniform", wrapper_tqeng_TQMaterial_setVec2Uniform, 3, false),
    M("_getVec2Uniform", wrapper_tqeng_TQMaterial__getVec2Uniform, 3, false),
    M("setVec3Uniform", wrapper_tqeng_TQMaterial_setVec3Uniform, 3, false),
    M("_getVec3Uniform", wrapper_tqeng_TQMaterial__getVec3Uniform, 3, false),
    M("setVec4Uniform", wrapper_tqeng_TQMaterial_setVec4Uniform, 3, false),
    M("_getVec4Uniform", wrapper_tqeng_TQMaterial__getVec4Uniform, 3, false),
    MAIN_ROW("tqeng.TQShader", "load", wrapper_tqeng_TQShader_load, 1, true),
};
#undef M

} // namespace

namespace bindings {
// Expands to the function the private header declares, which hands out the rows and their count.
// The count comes from sizeof, so a new row needs no other edit, but s_rows must stay a real
// array: a pointer would give a wrong count. The table has static storage, so the returned pointer
// stays valid.
TQ_NATIVE_GROUP(renderBindings, s_rows)
}

} // namespace tqvm
