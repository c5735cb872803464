// The natives of tqeng.TQLight and TQLightProbe. None may run on the worker
// script's thread: the light and probe tables belong to the main thread,
// which renders from them while the worker runs.

#include "TQScriptBindings_private.h"

#include "TQLight.h"
#include "TQLightProbe.h"

namespace tqvm {
namespace {

using namespace bindings;

// ---------------------------------------------------------------------------
// tqeng.TQLight (the light view refuses a handle of another type). Colours
// cross scaled: the engine keeps them 3.14 times what scripts give.

TQLight lightArg(const Box& box)
{
    // Each light native except create gets self through here, so the type check runs before any
    // getter or setter touches the light.
    return TQLight(handleArg(box));
}

// A static native: box 0 is the owner, not a light, so it goes through ownerArg and not lightArg.
int wrapper_tqeng_TQLight_create(const Box* args, Box& result)
{
    TQHandle owner = ownerArg(args[0]);
    // Any nonzero second box makes a key light, the same property getCastsShadows reads and
    // setCastsShadows changes later.
    setHandle(result, args[1].i32 != 0 ? TQLight::createKey(owner) : TQLight::create(owner));
    return 0;
}

int wrapper_tqeng_TQLight_getType(const Box* args, Box& result)
{
    setInt(result, lightArg(args[0]).getType());
    return 0;
}

// The type number is passed on as it comes; no range is checked here.
int wrapper_tqeng_TQLight_setType(const Box* args, Box&)
{
    lightArg(args[0]).setType(args[1].i32);
    return 0;
}

int wrapper_tqeng_TQLight_getShadowPriority(const Box* args, Box& result)
{
    setInt(result, lightArg(args[0]).getShadowPriority());
    return 0;
}

int wrapper_tqeng_TQLight_setShadowPriority(const Box* args, Box&)
{
    lightArg(args[0]).setShadowPriority(args[1].i32);
    return 0;
}

// What scripts call casting shadows is the engine's key flag, so this reports isKey and there is
// no separate shadow setting behind it.
int wrapper_tqeng_TQLight_getCastsShadows(const Box* args, Box& result)
{
    setBool(result, lightArg(args[0]).isKey());
    return 0;
}

// Sets the flag that create chooses with its second box; any nonzero value counts as true.
int wrapper_tqeng_TQLight_setCastsShadows(const Box* args, Box&)
{
    lightArg(args[0]).setKey(args[1].i32 != 0);
    return 0;
}

int wrapper_tqeng_TQLight_getParent(const Box* args, Box& result)
{
    setHandle(result, lightArg(args[0]).getDependency());
    return 0;
}

// In single precision: (float)value x 3.14f, not pi.
int wrapper_tqeng_TQLight_setColor(const Box* args, Box&)
{
    TQLight light = lightArg(args[0]);
    double d[3];
    readMath(args[1], VEC3, 3, d);
    light.setColor(vec3((float)d[0] * 3.14f, (float)d[1] * 3.14f, (float)d[2] * 3.14f));
    return 0;
}

// Undoes the scale of setColor: 0.3184713 is 1 / 3.14, so a script's 0.5 is kept as 1.57 and comes
// back as about 0.5. The two factors must change together. The colour is written into the script's
// vector in box 1, not into the result box.
int wrapper_tqeng_TQLight__getColor(const Box* args, Box&)
{
    // c is read after the temporary light view is gone, so this relies on getColor pointing at
    // storage outside the view.
    const vec3& c = *lightArg(args[0]).getColor();
    writeVec3(args[1], vec3(c.x * 0.3184713f, c.y * 0.3184713f, c.z * 0.3184713f));
    return 0;
}

int wrapper_tqeng_TQLight_getIntensity(const Box* args, Box& result)
{
    setDouble(result, lightArg(args[0]).getIntensity());
    return 0;
}

// Script numbers are doubles and the light takes single precision, so 0.1 goes in as about
// 0.100000001 and a script should not expect an exact match on reading back.
int wrapper_tqeng_TQLight_setIntensity(const Box* args, Box&)
{
    lightArg(args[0]).setIntensity((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQLight_getRadius(const Box* args, Box& result)
{
    setDouble(result, lightArg(args[0]).getRadius());
    return 0;
}

int wrapper_tqeng_TQLight_setRadius(const Box* args, Box&)
{
    lightArg(args[0]).setRadius((float)args[1].f64);
    return 0;
}

int wrapper_tqeng_TQLight_getSpotAngle(const Box* args, Box& result)
{
    setDouble(result, lightArg(args[0]).getSpotAngle());
    return 0;
}

// The angle is only narrowed, with no conversion between degrees and radians here or in
// getSpotAngle.
int wrapper_tqeng_TQLight_setSpotAngle(const Box* args, Box&)
{
    lightArg(args[0]).setSpotAngle((float)args[1].f64);
    return 0;
}

// The vector's offset is looked up at each call, and the colour set as given.
int wrapper_tqeng_TQLight_setAmbientColor(const Box* args, Box&)
{
    TQLight light = lightArg(args[0]);
    double d[3];
    // Only the offset of x is looked up; the three doubles are read in a row from there, so y and
    // z must follow x directly in the script class. A 0.5 stays 0.5 here, where setColor would
    // make it 1.57.
    readDoubles(args[1], memberOffset("tqeng.math.TQVec3", "x"), 3, d, "tqeng.math.TQVec3");
    light.setAmbientColor(vec3(d));
    return 0;
}

int wrapper_tqeng_TQLight_setCookieTexture(const Box* args, Box&)
{
    // Self is converted in its own statement, so a wrong light handle is refused before the
    // texture argument is looked at.
    TQLight light = lightArg(args[0]);
    light.setCookieTexture(textureArg(args[1]));
    return 0;
}

int wrapper_tqeng_TQLight_setIESTexture(const Box* args, Box&)
{
    TQLight light = lightArg(args[0]);
    light.setIESTexture(textureArg(args[1]));
    return 0;
}

// ---------------------------------------------------------------------------
// tqeng.TQLightProbe (the probe view refuses a handle of another type)

TQLightProbe probeArg(const Box& box)
{
    return TQLightProbe(handleArg(box));
}

int wrapper_tqeng_TQLightProbe_getParent(const Box* args, Box& result)
{
    setHandle(result, probeArg(args[0]).getDependency());
    return 0;
}

// Marks the probe for capture at the next render.
int wrapper_tqeng_TQLightProbe_generate(const Box* args, Box&)
{
    probeArg(args[0]).generate();
    return 0;
}

// Static like the light's create, but with the owner as its one box.
int wrapper_tqeng_TQLightProbe_create(const Box* args, Box& result)
{
    setHandle(result, TQLightProbe::create(ownerArg(args[0])));
    return 0;
}

// The number in each row counts the boxes the native reads, self included: getType has 1, setType
// 2. It must cover the highest args index used in the function. _getColor has 2 because its output
// vector is an argument, and the static create has 2 for the owner and the key flag.
const NativeBinding s_rows[] = {
#define L(method, fn, boxes, isStatic) MAIN_ROW("tqeng.TQLight", method, fn, boxes, isStatic)
    L("create", wrapper_tqeng_TQLight_create, 2, true),
    L("getType", wrapper_tqeng_TQLight_getType, 1, false),
    L("setType", wrapper_tqeng_TQLight_setType, 2, false),
    L("getShadowPriority", wrapper_tqeng_TQLight_getShadowPriority, 1, false),
    L("setShadowPriority", wrapper_tqeng_TQLight_setShadowPriority, 2, false),
    L("getCastsShadows", wrapper_tqeng_TQLight_getCastsShadows, 1, false),
    L("setCastsShadows", wrapper_tqeng_TQLight_setCastsShadows, 2, false),
    L("getParent", wrapper_tqeng_TQLight_getParent, 1, false),
    L("setColor", wrapper_tqeng_TQLight_setColor, 2, false),
    L("_getColor", wrapper_tqeng_TQLight__getColor, 2, false),
    L("getIntensity", wrapper_tqeng_TQLight_getIntensity, 1, false),
    L("setIntensity", wrapper_tqeng_TQLight_setIntensity, 2, false),
    L("getRadius", wrapper_tqeng_TQLight_getRadius, 1, false),
    L("setRadius", wrapper_tqeng_TQLight_setRadius, 2, false),
    L("getSpotAngle", wrapper_tqeng_TQLight_getSpotAngle, 1, false),
    L("setSpotAngle", wrapper_tqeng_TQLight_setSpotAngle, 2, false),
    L("setAmbientColor", wrapper_tqeng_TQLight_setAmbientColor, 2, false),
    L("setCookieTexture", wrapper_tqeng_TQLight_setCookieTexture, 2, false),
    L("setIESTexture", wrapper_tqeng_TQLight_setIESTexture, 2, false),
#undef L
    MAIN_ROW("tqeng.TQLightProbe", "getParent", wrapper_tqeng_TQLightProbe_getParent, 1, false),
    MAIN_ROW("tqeng.TQLightProbe", "generate", wrapper_tqeng_TQLightProbe_generate, 1, false),
    MAIN_ROW("tqeng.TQLightProbe", "create", wrapper_tqeng_TQLightProbe_create, 1, true),
};

} // namespace

namespace bindings {
// The rows sit in the unnamed namespace, so this group is how they are reached from outside, under
// the name lightBindings.
TQ_NATIVE_GROUP(lightBindings, s_rows)
}

} // namespace tqvm
