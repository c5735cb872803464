// The natives of entities, handles, binary data, script components, the
// engine and colliders, called through the VM as scripts call them.

#include "TQBinaryData.h"
#include "TQCamera.h"
#include "TQCollider.h"
#include "TQEngine.h"
#include "TQScene.h"
#include "TQEntity.h"
#include "TQMesh.h"
#include "TQPipeline.h"
#include "TQScript.h"
#include "TQStringMap.h"
#include "support/TQBindingsTestSupport.h"
#include "support/TQSceneTestSupport.h"
#include "support/TQScriptTestSupport.h"
#include "support/TQWorldTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using TQScriptBindingsCore = TQScriptWorldTest;

const char* const kEntity = "tqeng.TQEntity";

// A handle crosses into the VM as its raw integer in an int box, so the tests can compare a
// native's i32 result with raw_handle(). Nothing is checked here, which lets the same route carry
// null and stale handles.
tqvm::Box handleBox(TQHandle h)
{
    return tqI32(h.raw_handle());
}

// Makes the array by calling a script method, so the VM owns it. A failed call is reported with
// EXPECT, because ASSERT can only be used in a function returning void. The expected lists further
// down show that elements nobody has written read -1.
tqvm::Box intArray(int length)
{
    tqvm::Box n = tqI32(length), a;
    EXPECT_EQ("", tqCall("test.script.Bindings", "makeInts", &n, 1, a));
    return a;
}

// Copies the elements into a vector, so the caller compares plain values and does not hold on to
// the VM's data pointer. The data is read as 32-bit integers without looking at the element type,
// so pass int arrays only.
std::vector<int32_t> ints(tqvm::Box array)
{
    tqvm::Array view;
    EXPECT_EQ(0, tqvm::VM::getArray(array, &view));
    const int32_t* d = (const int32_t*)view.data;
    return std::vector<int32_t>(d, d + view.length);
}

// Rounds each expected value as the engine's float storage does. For example 1.1 becomes about
// 1.10000002, while 0.5 and 3 stay as they are. Comparing with the plain double 1.1 would count
// that rounding as an error.
std::vector<double> narrowed(std::initializer_list<double> values)
{
    std::vector<double> out;
    for (double v : values) out.push_back((double)(float)v);
    return out;
}

// The buffer is larger than the 255 bytes a name can keep, so a name that comes back too long
// shows up as a mismatch instead of being cut again here.
std::string textOf(tqvm::Box string)
{
    char buffer[1024];
    EXPECT_EQ(0, tqvm::VM::UTF8BytesFromString(string, buffer, (int)sizeof buffer));
    return buffer;
}

// Every transform setter with its getter: what the script gives arrives as
// floats and comes back as doubles into the out-object.
TEST_F(TQScriptBindingsCore, EntityTransformsRoundTripThroughScriptObjects)
{
    // In spite of its name, none holds the root's handle: root__get fills it, and it then serves
    // as the owner of parent and, near the end of the test, as the new parent of self.
    tqvm::Box parent, self, none;
    ASSERT_EQ("", tqCall(kEntity, "root__get", nullptr, 0, none));
    ASSERT_EQ(none.i32, TQEntity::getRoot().raw_handle());
    ASSERT_EQ("", tqCall(kEntity, "create", &none, 1, parent));
    ASSERT_EQ("", tqCall(kEntity, "create", &parent, 1, self));
    // Moves the parent off the origin so that world and local translations differ. A world x of 7
    // has to be stored as a local x of 6; with the parent at the origin, a setter that ignored it
    // would pass unnoticed.
    TQEntity(TQHandle(parent.i32)).setTranslation(vec3(1, 1, 1));

    tqvm::Box vec = tqNewObject("tqeng.math.TQVec3"), quat = tqNewObject("tqeng.math.TQQuat");
    // One setter call and the getter that reads it back. The flag quaternion picks the class of
    // the out-object and the field table used to read it, and returnsOut marks the getters whose
    // result must be that same object.
    struct Case {
        const char* setter;
        std::vector<tqvm::Box> boxes; // after self
        const char* getter;
        bool quaternion;
        std::vector<double> expected;
        bool returnsOut;
    };
    // Overwrites the one shared vec object and returns its box. The box refers to the object, so
    // its numbers hold only until the next withVec call.
    auto withVec = [&](double x, double y, double z) {
        tqSetDoubles(vec, tqvm::s_mvo0, {x, y, z});
        return vec;
    };
    auto withQuat = [&](double x, double y, double z, double w) {
        tqSetDoubles(quat, tqvm::s_mvo1, {x, y, z, w});
        return quat;
    };
    // Each case is a function that is run just before its call. Built all at once, the
    // setTranslation and setScale cases would share one vec already overwritten with (2, 3, 4),
    // and setTranslation would receive the scale's numbers.
    const std::function<Case()> cases[] = {
        [&] { return Case{"setTranslation", {withVec(1.1, 2, 3)}, "getTranslation", false, narrowed({1.1, 2, 3}), false}; },
        [&] { return Case{"setTranslation3d", {tqF64(4), tqF64(5.3), tqF64(6)}, "getTranslation", false, narrowed({4, 5.3, 6}), false}; },
        [&] { return Case{"setScale", {withVec(2, 3, 4)}, "getScale", false, narrowed({2, 3, 4}), false}; },
        [&] { return Case{"setScale3d", {tqF64(0.5), tqF64(0.25), tqF64(0.1)}, "getScale", false, narrowed({0.5, 0.25, 0.1}), false}; },
        [&] { return Case{"setRotation", {withQuat(0, 0, 0.6, 0.8)}, "getRotation", true, narrowed({0, 0, 0.6, 0.8}), false}; },
        [&] { return Case{"setRotation4d", {tqF64(0.6), tqF64(0), tqF64(0), tqF64(0.8)}, "getRotation", true, narrowed({0.6, 0, 0, 0.8}), false}; },
        [&] { return Case{"setWorldTranslation", {tqF64(7), tqF64(8), tqF64(9)}, "getWorldTranslation", false, narrowed({7, 8, 9}), true}; },
        [&] { return Case{"setWorldRotation", {tqF64(0), tqF64(1), tqF64(0), tqF64(0)}, "getWorldRotation", true, narrowed({0, 1, 0, 0}), true}; },
    };
    for (const auto& make : cases) {
        Case c = make();
        std::vector<tqvm::Box> args{self};
        // Natives of an instance take the instance's handle as their first argument, so self goes
        // ahead of the case's own boxes.
        args.insert(args.end(), c.boxes.begin(), c.boxes.end());
        tqvm::Box result;
        ASSERT_EQ("", tqCall(kEntity, c.setter, args.data(), (int)args.size(), result)) << c.setter;
        // A new out-object for each case, so a getter that writes nothing cannot pass on numbers
        // left by the case before.
        tqvm::Box out = tqNewObject(c.quaternion ? "tqeng.math.TQQuat" : "tqeng.math.TQVec3");
        tqvm::Box getArgs[2] = {self, out};
        ASSERT_EQ("", tqCall(kEntity, c.getter, getArgs, 2, result)) << c.getter;
        std::vector<double> got = tqDoubles(out, c.quaternion ? tqvm::s_mvo1 : tqvm::s_mvo0, (int)c.expected.size());
        // The tolerance leaves room for float rounding on the way, as when a world value is
        // converted through the parent and back. The expected values have already been narrowed,
        // so the loss from double to float is not part of it.
        for (size_t i = 0; i < got.size(); i++) EXPECT_NEAR(got[i], c.expected[i], 1e-6) << c.setter << " " << i;
        if (c.returnsOut) {
            EXPECT_EQ(result.u32, out.u32) << c.getter << " returns its out-object";
        }
    }
    // The world setters went through the parent's translation.
    EXPECT_FLOAT_EQ(TQEntity(TQHandle(self.i32)).getTranslation().x, 6.0f);

    // Both boxes are set up at once, but getParent is called with a count of 1 and so gets self
    // alone. For setParent the second box is replaced by the root's handle and the count becomes
    // 2.
    tqvm::Box args[2] = {self, parent}, result;
    ASSERT_EQ("", tqCall(kEntity, "getParent", args, 1, result));
    EXPECT_EQ(result.i32, parent.i32);
    args[1] = none;
    ASSERT_EQ("", tqCall(kEntity, "setParent", args, 2, result));
    EXPECT_EQ(TQEntity(TQHandle(self.i32)).getDependency(), TQEntity::getRoot());

    // The world axes as of the last update: a quarter turn about y.
    tqEntityUpdate();
    tqvm::Box axes[2] = {self, tqNewObject("tqeng.math.TQVec3")};
    ASSERT_EQ("", tqCall(kEntity, "getZVector", axes, 2, result));
    vec3 z = TQEntity(TQHandle(self.i32)).getZVector();
    // Exact comparison is right here: both sides start from the same floats, and widening a float
    // to double loses nothing.
    EXPECT_EQ(tqDoubles(axes[1], tqvm::s_mvo0, 3), (std::vector<double>{z.x, z.y, z.z}));
}

// Handles that are null, stale or of another type, and vector arguments
// that are null, never reach the entity; getters with a null out-object do
// nothing.
TEST_F(TQScriptBindingsCore, EntityNativesRefuseBadHandlesAndNullVectors)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQEntity(e).setTranslation(vec3(1, 2, 3));
    // A valid handle of the wrong type: the camera is alive, so only a check of the type, not of
    // validity, can refuse it where an entity is expected.
    TQHandle camera = TQCamera::create(e);
    // A null reference is made by clearing all 64 bits of the box, since a box that is only
    // declared is not relied on to be null.
    tqvm::Box nullVec;
    nullVec.u64 = 0;
    // The self column is a raw integer so that it can hold 0 and a stale value as well. Adding
    // GENERATION_STEP to a live handle gives one that differs only in its generation, which is
    // refused as invalid although its slot is in use.
    struct Case {
        const char* method;
        int self;
        tqvm::Box arg;
        const char* error; // null: succeeds
    } cases[] = {
        {"setTranslation", 0, tqNewObject("tqeng.math.TQVec3"), "Null handle"},
        {"setTranslation", e.raw_handle() + (int)TQHandle::GENERATION_STEP, tqNewObject("tqeng.math.TQVec3"),
         "Invalid handle"},
        {"setTranslation", camera.raw_handle(), tqNewObject("tqeng.math.TQVec3"), "Expecting an entity handle"},
        {"setTranslation", e.raw_handle(), nullVec, "Null or dead tqeng.math.TQVec3 argument"},
        {"setRotation", e.raw_handle(), nullVec, "Null or dead tqeng.math.TQQuat argument"},
        {"setScale", e.raw_handle(), tqI32(0x7fffff), "Null or dead tqeng.math.TQVec3 argument"},
        {"getTranslation", e.raw_handle(), nullVec, nullptr},
        {"getWorldRotation", e.raw_handle(), nullVec, nullptr},
    };
    for (const Case& c : cases) {
        tqvm::Box args[2] = {tqI32(c.self), c.arg}, result;
        std::string error = tqCall(kEntity, c.method, args, 2, result);
        // The expected text is searched for within the message, so the VM may put more words
        // around it. A null error means the call must succeed with an empty message.
        if (c.error)
            EXPECT_NE(error.find(c.error), std::string::npos) << c.method << ": " << error;
        else
            EXPECT_EQ(error, "") << c.method;
    }
    // The refused setters were aimed at e, so it must still have the x of 1 given at the start
    // and, for rotation and scale, the identity values it was created with.
    EXPECT_EQ(TQEntity(e).getTranslation().x, 1.0f);
    EXPECT_EQ(TQEntity(e).getRotation().w, 1.0f);
    EXPECT_EQ(TQEntity(e).getScale().x, 1.0f);
}

// A handle kept across the deletion of its entity is refused once the slot
// is reused, and the entity now in that slot is not touched.
TEST_F(TQScriptBindingsCore, ANativeOnAnEntityDeletedTwoFramesEarlierFails)
{
    TQHandle old = TQEntity::create(TQEntity::getRoot());
    tqEntityUpdate();
    // Setting DE1 starts the deletion, and the two updates that follow complete it. The assertion
    // after them makes sure the handle is really dead before the next entity is created, otherwise
    // the test would not exercise a reused slot.
    old.setStateSafe(TQHandle::DE1);
    tqEntityUpdate();
    tqEntityUpdate();
    ASSERT_FALSE(old.isValid());
    // Created only after the old entity is gone, so that it can take over the freed slot. The
    // stale handle then points at a slot with a living entity, and only the generation tells the
    // two apart.
    TQHandle now = TQEntity::create(TQEntity::getRoot());
    tqEntityUpdate();
    tqvm::Box args[4] = {handleBox(old), tqF64(5), tqF64(5), tqF64(5)}, result;
    std::string error = tqCall(kEntity, "setTranslation3d", args, 4, result);
    EXPECT_NE(error.find("Invalid handle"), std::string::npos) << error;
    // The refused call tried to set 5, so an x of 0 shows that the newer entity kept its initial
    // translation.
    EXPECT_EQ(TQEntity(now).getTranslation().x, 0.0f);
}

// Names travel through the 256-byte buffer: cut at a character boundary.
TEST_F(TQScriptBindingsCore, NamesAreCutToFitAndFoundAgain)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQHandle child = TQEntity::create(e);
    std::string twoByte;
    // Each round adds one character of two UTF-8 bytes, 400 bytes in all. With 255 bytes usable,
    // 127 characters take 254, and the next would need bytes 255 and 256. It is left out whole,
    // hence the 254 expected below.
    for (int i = 0; i < 200; i++) twoByte += "\xc3\xa9";
    struct Case {
        std::string name;
        std::string arrives;
    } cases[] = {
        {"hero", "hero"},
        {std::string(300, 'a'), std::string(255, 'a')},
        {twoByte, twoByte.substr(0, 254)},
    };
    // Each case renames the same child, so a search that succeeds must be using the newest name.
    for (const Case& c : cases) {
        tqvm::Box args[2] = {handleBox(child), tqString(c.name)}, result;
        ASSERT_EQ("", tqCall(kEntity, "setName", args, 2, result));
        ASSERT_EQ("", tqCall(kEntity, "getName", args, 1, result));
        EXPECT_EQ(textOf(result), c.arrives);
        // Found from the parent, and the entity finds itself.
        tqvm::Box find[2] = {handleBox(e), tqString(c.name)};
        ASSERT_EQ("", tqCall(kEntity, "findFirstNamed", find, 2, result));
        EXPECT_EQ(result.i32, child.raw_handle());
        find[0] = handleBox(child);
        ASSERT_EQ("", tqCall(kEntity, "findFirstNamed", find, 2, result));
        EXPECT_EQ(result.i32, child.raw_handle());
    }
    tqvm::Box find[2] = {handleBox(e), tqString("nobody")}, result;
    ASSERT_EQ("", tqCall(kEntity, "findFirstNamed", find, 2, result));
    EXPECT_EQ(result.i32, 0);
    EXPECT_EQ(TQStringMap::fetch("nobody", false), nullptr) << "a search does not add its name to the map";
}

// One-byte names are looked up straight from the string, others after
// conversion: both must find what the cut UTF-8 text names, adding nothing.
TEST_F(TQScriptBindingsCore, FindFirstNamedFindsTheCutTextOnEitherPath)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    const std::string a254(254, 'a'), a255(255, 'a');
    // The children bear the boundary lengths 254 and 255, a name with a two-byte character and the
    // empty name, so each query below has a definite entity to find or to miss.
    for (const std::string& name : {std::string("hero"), std::string("h\xc3\xa9ro"), a254, a255, std::string()})
        TQEntity(TQEntity::create(e)).setName(TQStringMap::fetchId(name.c_str()));
    // Taken after the children's names have entered the map, so any growth seen at the end can
    // only come from the searches.
    const int count = TQStringMap::s_string_count;
    // Queries are cut to 255 bytes before matching. a255 plus "b" is 256 bytes and becomes a255;
    // a254 plus a two-byte character is also 256, but half a character may not stay, so it becomes
    // a254. "her" and "heroes" must miss, since a name has to match as a whole.
    struct Case {
        std::string query;
        bool found;
    } cases[] = {
        {"hero", true},          {"h\xc3\xa9ro", true},     {"her", false},
        {"heroes", false},       {"h\xc3\xa9", false},     {a254, true},
        {a255, true},            {a255 + "b", true},        {a255 + "\xc3\xa9", true},
        {a254 + "\xc3\xa9", true}, {std::string(300, 'a'), true}, {"", true},
        {"nobody", false},
    };
    for (const Case& c : cases) {
        tqvm::Box find[2] = {handleBox(e), tqString(c.query)}, result;
        ASSERT_EQ("", tqCall(kEntity, "findFirstNamed", find, 2, result));
        // Works out the answer by a second route: convert the query into a buffer of 256 bytes,
        // look the text up without adding it, and ask the entity directly. A text that is not in
        // the map cannot be any entity's name, so null is expected then.
        char text[256];
        ASSERT_EQ(0, tqvm::VM::UTF8BytesFromString(find[1], text, (int)sizeof(text)));
        const TQStringMap::Entry* entry = TQStringMap::fetch(text, false);
        TQHandle expected = entry ? TQEntity(e).findFirstNamed(entry->id) : TQHandle::null;
        EXPECT_EQ(result.i32, expected.raw_handle()) << c.query.size() << " bytes: " << c.query.substr(0, 8);
        // Checks against the hand-written column as well. Without it, a fault that made both
        // routes return null would go unnoticed.
        EXPECT_EQ(result.i32 != 0, c.found) << c.query.size() << " bytes: " << c.query.substr(0, 8);
    }
    EXPECT_EQ(TQStringMap::s_string_count, count) << "nothing added";
}

// A script string's code units can change under the same handle (a string
// wrapping an array the script still writes): each call finds the entity of
// the text the string holds then, not the one found before.
TEST_F(TQScriptBindingsCore, FindFirstNamedFollowsTheStringsCurrentText)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQHandle hero = TQEntity::create(e), hera = TQEntity::create(e);
    TQEntity(hero).setName(TQStringMap::fetchId("hero"));
    TQEntity(hera).setName(TQStringMap::fetchId("hera"));
    tqvm::Box find[2] = {handleBox(e), tqString("hero")}, result;
    // Points at the string's own UTF-16 units, so writing through the pointer changes the text
    // while the box stays the same. The test relies on the units staying at that address during
    // the calls in the loop.
    const uint16_t* units;
    int32_t count;
    ASSERT_EQ(0, tqvm::VM::stringUnits(find[1], &units, &count));
    uint16_t* text = const_cast<uint16_t*>(units);
    // The order matters: the repeated 'o' asks again with unchanged text, 'a' and 'x' then change
    // it to "hera" and "herx", and the last 'o' returns to a text that was found earlier. A result
    // remembered by handle alone would fail at 'a'.
    struct Step {
        uint16_t last;
        TQHandle expected;
    } steps[] = {{u'o', hero}, {u'o', hero}, {u'a', hera}, {u'x', TQHandle::null}, {u'o', hero}};
    for (const Step& step : steps) {
        // Index 3 is the last letter of "hero", so the length never changes and cannot give the
        // new text away.
        text[3] = step.last;
        ASSERT_EQ("", tqCall(kEntity, "findFirstNamed", find, 2, result));
        EXPECT_EQ(result.i32, step.expected.raw_handle()) << (char)step.last;
    }
}

// The writes are bounded by the array as well as by max.
TEST_F(TQScriptBindingsCore, GetAllComponentsWritesWithinTheArray)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQHandle children[3];
    for (TQHandle& c : children) c = TQEntity::create(e);
    // A byte array is a real array of the wrong element type; it has to be refused by its type,
    // not for being null.
    tqvm::Box bytes, n = tqI32(8);
    ASSERT_EQ("", tqCall("test.script.Bindings", "makeBytes", &n, 1, bytes));
    tqvm::Box nullArray;
    nullArray.u64 = 0;
    const int c0 = children[0].raw_handle(), c1 = children[1].raw_handle(), c2 = children[2].raw_handle();
    // The column after lists the whole array following the call, so it shows both what was written
    // and that the rest still reads -1.
    struct Case {
        tqvm::Box array;
        int max;
        int returned;
        std::vector<int32_t> after;
        const char* error;
    } cases[] = {
        {intArray(3), 2, 2, {c0, c1, -1}, nullptr},
        {intArray(4), 5, 3, {c0, c1, c2, -1}, nullptr},
        {intArray(1), 3, 1, {c0}, nullptr},
        {intArray(2), 0, 0, {-1, -1}, nullptr},
        {intArray(2), -4, 0, {-1, -1}, nullptr},
        {intArray(0), 3, 0, {}, nullptr},
        {nullArray, 3, 0, {}, "Null array"},
        {bytes, 3, 0, {}, "Expecting an array of storage class 4"},
    };
    // The count returned is the smallest of the array's length, max and the three children, with a
    // negative max treated as 0. Length 4 with max 5 gives 3 and leaves the last element alone;
    // length 1 with max 3 gives 1.
    for (const Case& c : cases) {
        tqvm::Box args[5] = {handleBox(e), tqI32(TQHandle::TYPE_ENTITY), c.array, tqI32(c.max), tqI32(0)};
        tqvm::Box result;
        result.u64 = 0;
        std::string error = tqCall(kEntity, "_getAllComponents", args, 5, result);
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // After a refusal there is no result to compare, and the null array could not be read
            // by ints().
            continue;
        }
        ASSERT_EQ(error, "");
        EXPECT_EQ(result.i32, c.returned) << c.max;
        EXPECT_EQ(ints(c.array), c.after) << c.max;
    }

    tqvm::Box args[3] = {handleBox(e), tqI32(TQHandle::TYPE_ENTITY), tqI32(0)}, result;
    ASSERT_EQ("", tqCall(kEntity, "getFirstComponent", args, 3, result));
    EXPECT_EQ(result.i32, c0);
}

// Script objects found through the entity's script components.
TEST_F(TQScriptBindingsCore, ScriptObjectsAreFoundByClass)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQHandle child = TQEntity::create(e);
    tqvm::Box component, result;
    tqvm::Box owner = handleBox(child);
    ASSERT_EQ("", tqCall("tqeng.TQScript", "create", &owner, 1, component));
    // The component sits on the child, not on e, so the searches from e succeed only if they go
    // down the tree.
    tqvm::Box set[2] = {component, tqString("test.script.Recorder")};
    ASSERT_EQ("", tqCall("tqeng.TQScript", "setScript", set, 2, result));
    tqvm::Box object;
    ASSERT_EQ("", tqCall("tqeng.TQScript", "getObject", &component, 1, object));
    ASSERT_NE(object.u32, 0u);

    // The last argument asks for a recursive search: with 1 the child's object is found from e,
    // and with 0 only e itself is searched.
    tqvm::Box first[3] = {handleBox(e), tqString("test.script.Recorder"), tqI32(1)};
    ASSERT_EQ("", tqCall(kEntity, "findFirstScriptObject", first, 3, result));
    EXPECT_EQ(result.u32, object.u32);
    first[2] = tqI32(0);
    ASSERT_EQ("", tqCall(kEntity, "findFirstScriptObject", first, 3, result));
    EXPECT_EQ(result.u32, 0u) << "not recursive: the child's component is not searched";

    tqvm::Box list = tqNewObject("tqlang.Vector<tqlang.Object>");
    // The Recorder object is asked for as tqlang.Object, so the match has to accept a base class
    // and not just the exact name.
    tqvm::Box all[4] = {handleBox(e), tqString("tqlang.Object"), tqI32(1), list};
    ASSERT_EQ("", tqCall(kEntity, "findAllScriptObjects", all, 4, result));
    ASSERT_EQ("", tqCall(kEntity, "findAllActiveScriptObjects", all, 4, result));
    tqvm::Box length;
    ASSERT_EQ(0, tqvm::VM::getField("tqlang.Vector<tqlang.Object>", "m_length", list, &length));
    // Both calls append to the same list and each finds the one Recorder object, which makes 2. A
    // call that cleared the list first would leave 1.
    EXPECT_EQ(length.i32, 2);

    // A class name that would be cut is refused.
    first[1] = tqString("test.script.Recorder" + std::string(300, 'x'));
    // Names of entities are cut to fit, but a class name is refused: a cut name could stand for a
    // different class, and the search would answer a question the script did not ask.
    std::string error = tqCall(kEntity, "findFirstScriptObject", first, 3, result);
    EXPECT_NE(error.find("Text longer than 255 bytes"), std::string::npos) << error;
}

// Script components: every handle checked, so the null handle never reaches
// record 0 and no component is made for a null or stale owner.
TEST_F(TQScriptBindingsCore, ScriptComponentNativesCheckEveryHandle)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    tqvm::Box owner = handleBox(e), component, result;
    ASSERT_EQ("", tqCall("tqeng.TQScript", "create", &owner, 1, component));
    ASSERT_EQ("", tqCall("tqeng.TQScript", "getParent", &component, 1, result));
    EXPECT_EQ(result.i32, e.raw_handle());
    // A component without a script is a normal state: getObject succeeds and returns null instead
    // of raising an error.
    ASSERT_EQ("", tqCall("tqeng.TQScript", "getObject", &component, 1, result));
    EXPECT_EQ(result.u32, 0u);
    // Read after the one legitimate create, so that any component made by a refused call below
    // would change the number.
    int components = TQScript::s_count;

    const int stale = component.i32 + (int)TQHandle::GENERATION_STEP;
    struct Case {
        const char* method;
        int handle;
        const char* error;
    } cases[] = {
        {"create", 0, "Null handle"},
        {"create", e.raw_handle() + (int)TQHandle::GENERATION_STEP, "Invalid handle"},
        {"setScript", 0, "Null handle"},
        {"setScript", stale, "Invalid handle"},
        {"setScript", e.raw_handle(), "Expecting a script handle"},
        {"getObject", 0, "Null handle"},
        {"getObject", stale, "Invalid handle"},
        {"getObject", e.raw_handle(), "Expecting a script handle"},
        {"getParent", 0, "Null handle"},
    };
    for (const Case& c : cases) {
        tqvm::Box args[2] = {tqI32(c.handle), tqString("test.script.Recorder")};
        // The args array has room for the longest call. Only setScript takes the class name too,
        // so the other methods are given the handle alone.
        int count = std::string(c.method) == "setScript" ? 2 : 1;
        std::string error = tqCall("tqeng.TQScript", c.method, args, count, result);
        EXPECT_NE(error.find(c.error), std::string::npos) << c.method << ": " << error;
    }
    EXPECT_EQ(TQScript::s_count, components);
    EXPECT_FALSE(TQScript::s_entries[0].active);
}

// Any handle, read unchecked: states, validity, and the refused state.
TEST_F(TQScriptBindingsCore, HandleNativesInspectLiveAndStaleHandles)
{
    TQHandle e = TQEntity::create(TQEntity::getRoot());
    TQHandle gone = TQEntity::create(TQEntity::getRoot());
    tqEntityUpdate();
    gone.setStateSafe(TQHandle::DE1);
    tqEntityUpdate();
    tqEntityUpdate();
    ASSERT_FALSE(gone.isValid());
    struct Case {
        const char* method;
        int handle;
        int state;
        int result; // -1: none
        const char* error;
    } cases[] = {
        {"getState", e.raw_handle(), 0, TQHandle::A, nullptr},
        {"isValid", e.raw_handle(), 0, 1, nullptr},
        {"isValid", 0, 0, 1, nullptr},
        {"isValid", gone.raw_handle(), 0, 0, nullptr},
        {"getState", gone.raw_handle(), 0, -1, "Failed to resolve handle. type: 2"},
        {"setState", e.raw_handle(), 3, -1, "Invalid parameter passed to setStateSafe"},
        {"setState", e.raw_handle(), TQHandle::I, -1, nullptr},
        {"getState", e.raw_handle(), 0, TQHandle::I, nullptr},
        {"setState", e.raw_handle(), TQHandle::DE1, -1, nullptr},
        {"getState", e.raw_handle(), 0, TQHandle::DE1, nullptr},
    };
    for (const Case& c : cases) {
        tqvm::Box args[2] = {tqI32(c.handle), tqI32(c.state)}, result;
        int count = std::string(c.method) == "setState" ? 2 : 1;
        std::string error = tqCall("tqeng.TQHandle", c.method, args, count, result);
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.method << ": " << error;
            continue;
        }
        ASSERT_EQ(error, "") << c.method;
        // A result of -1 marks a method that returns nothing, so the result box is left unread for
        // it.
        if (c.result >= 0) {
            EXPECT_EQ(result.i32, c.result) << c.method << " " << std::hex << c.handle;
        }
    }
}

// One asset under two classes; the cached byte array stays one object.
TEST_F(TQScriptBindingsCore, BinaryDataAndViewShareTheAssetAndItsCachedArray)
{
    TQBinaryData::init();
    const char* path = "/scripts/tqeng/TQEntity.tqclass";
    // Takes the length from the file on disk, a source independent of the loader, to compare with
    // what length__get reports.
    FILE* f = fopen((std::string(TQ_BINARY_DIR) + "/assets" + path).c_str(), "rb");
    ASSERT_NE(f, nullptr);
    fseek(f, 0, SEEK_END);
    long length = ftell(f);
    fclose(f);

    tqvm::Box p = tqString(path), a, b, result;
    ASSERT_EQ("", tqCall("tqeng.TQBinaryData", "load", &p, 1, a));
    ASSERT_EQ("", tqCall("tqeng.TQView", "load", &p, 1, b));
    EXPECT_NE(a.i32, 0);
    // Both classes must return the same handle for one path, which is why the calls below can pass
    // a to the natives of either class.
    EXPECT_EQ(a.i32, b.i32);
    for (const char* cls : {"tqeng.TQBinaryData", "tqeng.TQView"}) {
        ASSERT_EQ("", tqCall(cls, "length__get", &a, 1, result));
        EXPECT_EQ(result.i32, (int)length);
    }
    tqvm::Box first, second;
    ASSERT_EQ("", tqCall("tqeng.TQView", "getCachedByteArray", &a, 1, first));
    // Moves the read position to 5 so that the next getCachedByteArray has something to undo: it
    // must return the same object, rewound to 0.
    ASSERT_EQ(0, tqvm::VM::setField("tqlang.ByteArray", "m_position", first, tqI32(5)));
    ASSERT_EQ("", tqCall("tqeng.TQBinaryData", "getCachedByteArray", &a, 1, second));
    EXPECT_EQ(first.u32, second.u32);
    tqvm::Box position;
    ASSERT_EQ(0, tqvm::VM::getField("tqlang.ByteArray", "m_position", second, &position));
    EXPECT_EQ(position.i32, 0);
    ASSERT_EQ("", tqCall("tqeng.TQBinaryData", "getByteArray", &a, 1, first));
    // The root keeps the first array reachable during the next call. Without it the VM would be
    // free to collect the array and give its reference to the second one, and the comparison of
    // the two would then fail for no good reason.
    tqvm::Root keep = tqvm::VM::allocRoot();
    tqvm::VM::setRoot(keep, first);
    ASSERT_EQ("", tqCall("tqeng.TQBinaryData", "getByteArray", &a, 1, second));
    EXPECT_NE(first.u32, second.u32);
    tqvm::VM::freeRoot(keep);

    // The path "none" is not an error; it loads nothing and returns the null handle.
    tqvm::Box none = tqString("none");
    ASSERT_EQ("", tqCall("tqeng.TQBinaryData", "load", &none, 1, result));
    EXPECT_EQ(result.i32, 0);
    tqvm::Box bad[] = {tqI32(0), handleBox(TQEntity::getRoot())};
    const char* errors[] = {"Null handle", "Expecting"};
    for (int i = 0; i < 2; i++) {
        std::string error = tqCall("tqeng.TQView", "length__get", &bad[i], 1, result);
        EXPECT_NE(error.find(errors[i]), std::string::npos) << error;
    }
    tqvm::Box longPath = tqString("/" + std::string(300, 'a'));
    std::string error = tqCall("tqeng.TQBinaryData", "load", &longPath, 1, result);
    EXPECT_NE(error.find("Text longer than 255 bytes"), std::string::npos) << error;
}

// The engine's getters, and the mode list through TQVec2.addToVector.
TEST_F(TQScriptBindingsCore, EngineNativesReadTheEngineAndListItsModes)
{
    TQEngineState_setRenderSize(320, 200);
    TQEngineState_setDeltaTimes(0.02f, 0.01f, 0.0f);
    tqvm::Box rate = tqF64(0.5), result;
    ASSERT_EQ("", tqCall("tqeng.TQEngine", "simulation_rate__set", &rate, 1, result));
    // The flag isDouble tells which member of the box holds the result. The delta times are
    // expected as floats widened to double, so 0.02 is compared as (float)0.02 and exact equality
    // is right.
    struct Case {
        const char* method;
        double expected;
        bool isDouble;
    } cases[] = {
        {"width__get", 320, false},           {"height__get", 200, false},
        {"time__get", 0, false},              {"simulation_rate__get", 0.5, true},
        {"system_dt__get", (float)0.02, true}, {"simulation_dt__get", (float)0.01, true},
        {"fullscreen__get", 0, false},
    };
    for (const Case& c : cases) {
        ASSERT_EQ("", tqCall("tqeng.TQEngine", c.method, nullptr, 0, result)) << c.method;
        if (c.isDouble)
            EXPECT_EQ(result.f64, c.expected) << c.method;
        else
            EXPECT_EQ(result.i32, (int)c.expected) << c.method;
    }

    const TQEngineScreenRect modes[] = {{false, -1, -1}, {true, 1280, 720}, {false, 800, 600}, {true, 640, 480}};
    bool full = false;
    int w = 0, h = 0;
    // This call hands the engine the four modes that getResolutions lists below. It must come
    // first, and a folder that does not exist keeps files on disk out of the test.
    ASSERT_EQ(0, TQEngine_calculateResolution(TQ_BINARY_DIR "/no-such-folder", 4, modes, 1920, 1080, &full, &w, &h));
    // Modes are picked by their fullscreen flag and keep their order, so true gives 1280x720 and
    // then 640x480. The -1, -1 entry is listed as it stands, like any other windowed mode.
    struct List {
        bool fullscreen;
        std::vector<double> sizes;
    } lists[] = {{true, {1280, 720, 640, 480}}, {false, {-1, -1, 800, 600}}};
    for (const List& l : lists) {
        // A new list for each pass, because getResolutions adds to the list it is given and the
        // first pass's modes would otherwise be counted again.
        tqvm::Box list = tqNewObject("tqlang.Vector<tqlang.Object>");
        tqvm::Box args[2] = {tqI32(l.fullscreen), list};
        ASSERT_EQ("", tqCall("tqeng.TQEngine", "getResolutions", args, 2, result));
        std::vector<double> got;
        for (int i = 0;; i++) {
            tqvm::Box at[2] = {list, tqI32(i)}, item;
            tqvm::Box length;
            tqvm::VM::getField("tqlang.Vector<tqlang.Object>", "m_length", list, &length);
            if (i >= length.i32) break;
            ASSERT_EQ("", tqCall("tqlang.Vector<tqlang.Object>", "get", at, 2, item));
            for (double d : tqDoubles(item, tqvm::s_mvo2, 2)) got.push_back(d);
        }
        EXPECT_EQ(got, l.sizes) << l.fullscreen;
    }
}

// The engine's settings for the frame: what the script gives arrives as
// floats in the pipeline's settings; the cursor keeps its hot spot.
TEST_F(TQScriptBindingsCore, EngineSettersReachThePipeline)
{
    struct Case {
        const char* method;
        std::vector<tqvm::Box> boxes;
        // Run after the call, so it reads the settings as the native left them. The values are
        // compared with float literals: 0.1 sent as a double has to arrive as exactly 0.1f.
        std::function<bool()> holds;
    } cases[] = {
        {"setOutlineColor", {tqF64(0.25), tqF64(0.5), tqF64(0.1)},
         [] { return TQPipeline_settings().outlineColor.z == 0.1f && TQPipeline_settings().outlineColor.x == 0.25f; }},
        {"setFogHeightEnabled", {tqI32(7)}, [] { return TQPipeline_settings().fogEnabled; }},
        {"setFogHeightMinY", {tqF64(-3.5)}, [] { return TQPipeline_settings().fogMinY == -3.5f; }},
        {"setFogHeightMaxY", {tqF64(12.1)}, [] { return TQPipeline_settings().fogMaxY == 12.1f; }},
        {"setFogHeightColor", {tqF64(0.3), tqF64(0.2), tqF64(0.1)},
         [] { return TQPipeline_settings().fogColor.x == 0.3f && TQPipeline_settings().fogColor.z == 0.1f; }},
        {"setFogHeightEnabled", {tqI32(0)}, [] { return !TQPipeline_settings().fogEnabled; }},
        {"setCursor", {tqString("none"), tqI32(3), tqI32(4)},
         [] { return s_cursor.hotX == 3 && s_cursor.hotY == 4 && s_cursor.texture == TQHandle::null; }},
    };
    // The rows run in order: fog is switched on with 7, showing that a nonzero value other than 1
    // counts as true, and is switched off again by a later row.
    for (const Case& c : cases) {
        tqvm::Box result;
        ASSERT_EQ("", tqCall("tqeng.TQEngine", c.method, c.boxes.data(), (int)c.boxes.size(), result)) << c.method;
        EXPECT_TRUE(c.holds()) << c.method;
    }
    tqvm::Box cursor[3] = {tqString("/" + std::string(300, 'c')), tqI32(9), tqI32(9)}, result;
    std::string error = tqCall("tqeng.TQEngine", "setCursor", cursor, 3, result);
    EXPECT_NE(error.find("Text longer than 255 bytes"), std::string::npos) << error;
    // The refused call asked for a hot spot of 9, so a value still at 3 shows that the path is
    // checked before the cursor is changed.
    EXPECT_EQ(s_cursor.hotX, 3);
}

// Colliders from script: creation, meshes by path and handle, types, and
// both casts against real colliders.
class TQScriptBindingsColliders : public TQScriptWorldTest {
protected:
    void SetUp() override
    {
        TQScriptWorldTest::SetUp();
        // Needs the world made by the base SetUp, so it comes second. The handle is kept to show
        // later that loading the cube by its path gives the same mesh.
        m_cube = tqCollidersWithFixtureCube();
    }
    TQHandle m_cube;
};

TEST_F(TQScriptBindingsColliders, CollidersAreBuiltAndCastFromScript)
{
    tqvm::Box result;
    TQHandle made[2];
    for (int i = 0; i < 2; i++) {
        TQHandle e = TQEntity::create(TQEntity::getRoot());
        // Puts the colliders one behind the other along z, at 0 and -4, so that a ray looking down
        // -z from z = 10 reaches the first one before the second.
        TQEntity(e).setTranslation(vec3(0, 0, -4.0f * (float)i));
        tqvm::Box owner = handleBox(e), collider;
        ASSERT_EQ("", tqCall("tqeng.TQCollider", "create", &owner, 1, collider));
        made[i] = TQHandle(collider.i32);
        tqvm::Box mesh[2] = {collider, tqString("/colliders/cube.obj")};
        ASSERT_EQ("", tqCall("tqeng.TQCollider", "setMeshFromPath", mesh, 2, result));
        // Gives the two colliders separate type bits, 2 and 4, so that a cast's mask can select
        // either one alone.
        tqvm::Box type[2] = {collider, tqI32(2 << i)};
        ASSERT_EQ("", tqCall("tqeng.TQCollider", "setType", type, 2, result));
        ASSERT_EQ("", tqCall("tqeng.TQCollider", "getParent", &collider, 1, result));
        EXPECT_EQ(result.i32, e.raw_handle());
    }
    EXPECT_EQ(TQCollider::s_meshes[0], m_cube);
    // Entities are updated before colliders, so that the translations set in the loop are in the
    // world transforms by the time the colliders use them.
    tqEntityUpdate();
    TQCollider::update();

    // The handle array can be longer than the number of hits, and only its first m_count elements
    // belong to the cast, so the rest is dropped before comparing.
    auto hits = [&](tqvm::Box r, std::vector<int32_t>* handles) {
        tqvm::Box count, array;
        tqvm::VM::getField("tqeng.TQColliderResult", "m_count", r, &count);
        tqvm::VM::getField("tqeng.TQColliderResult", "m_handles", r, &array);
        std::vector<int32_t> all = ints(array);
        handles->assign(all.begin(), all.begin() + count.i32);
        return count.i32;
    };
    // A collider is hit when its type bit is in the mask: 127 contains 2 and 4, 4 selects the
    // second alone, and 1 matches neither. 255 adds bit 128 to 127, which reduces the two hits to
    // the nearer one.
    struct Case {
        int mask;
        std::vector<int32_t> expected;
    } cases[] = {
        {127, {made[0].raw_handle(), made[1].raw_handle()}},
        {255, {made[0].raw_handle()}}, // with the nearest-only bit
        {4, {made[1].raw_handle()}},
        {1, {}},
    };
    for (const Case& c : cases) {
        // The result object carries the ray, its origin first and then its direction. A new one
        // for each case means no hits are left over from the previous mask.
        tqvm::Box ray[6] = {tqF64(0.5), tqF64(0.5), tqF64(10), tqF64(0), tqF64(0), tqF64(-1)}, r;
        ASSERT_EQ("", tqCall("tqeng.TQColliderResult", "alloc", ray, 6, r));
        tqvm::Box args[2] = {tqI32(c.mask), r};
        ASSERT_EQ("", tqCall("tqeng.TQCollider", "_rayCast", args, 2, result));
        std::vector<int32_t> got;
        hits(r, &got);
        EXPECT_EQ(got, c.expected) << c.mask;
    }

    // Through the pixel at the centre of the root camera, looking down -z
    // from the origin: the screen cast resets the count first.
    TQEngineState_setRenderSize(100, 100);
    TQCamera(TQCamera::getActive()).setPerspectiveFrustum(1.0f, 0.1f, 100.0f, 1.0f);
    TQEntity(TQCamera(TQCamera::getActive()).getDependency()).setTranslation(vec3(0.5f, 0.5f, 10));
    // The camera has just been moved; the update brings its world transform up to date before the
    // screen cast builds a ray from it.
    tqEntityUpdate();
    // This ray deliberately starts at the origin and points along +z, away from where the camera
    // looks. The expected hits depend on the native replacing it with the ray through the pixel.
    tqvm::Box ray[6] = {tqF64(0), tqF64(0), tqF64(0), tqF64(0), tqF64(0), tqF64(1)}, r;
    ASSERT_EQ("", tqCall("tqeng.TQColliderResult", "alloc", ray, 6, r));
    // Pretends that three hits are already stored. If the cast did not reset the count, its hits
    // would be added after them and the count read below would not be 2.
    ASSERT_EQ(0, tqvm::VM::setField("tqeng.TQColliderResult", "m_count", r, tqI32(3)));
    tqvm::Box args[4] = {tqI32(127), tqI32(50), tqI32(50), r};
    ASSERT_EQ("", tqCall("tqeng.TQCollider", "_screenRayCast", args, 4, result));
    std::vector<int32_t> got;
    hits(r, &got);
    EXPECT_EQ(got, (std::vector<int32_t>{made[0].raw_handle(), made[1].raw_handle()}));

    // "none" clears the mesh; the null mesh handle is refused.
    tqvm::Box mesh[3] = {handleBox(made[0]), tqString("none"), tqI32(0)};
    ASSERT_EQ("", tqCall("tqeng.TQCollider", "setMeshFromPath", mesh, 2, result));
    EXPECT_EQ(TQCollider::s_meshes[0], TQHandle::null);
    mesh[1] = tqI32(0);
    std::string error = tqCall("tqeng.TQCollider", "setMesh", mesh, 3, result);
    EXPECT_NE(error.find("Null handle"), std::string::npos) << error;
    tqvm::Box owner = tqI32(0);
    error = tqCall("tqeng.TQCollider", "create", &owner, 1, result);
    EXPECT_NE(error.find("Null handle"), std::string::npos) << error;
}

} // namespace

namespace {

// Adds nothing to its base; it only gives the scene tests a suite name of their own. The members
// serve, m_parent and preloadCallback are inherited.
class TQScriptBindingsScenes : public TQSceneWorldTest {};

// Scenes from script: instancing under a checked parent, preloading, the
// callback, the switch; paths that would be cut are refused.
TEST_F(TQScriptBindingsScenes, SceneNativesInstancePreloadAndSwap)
{
    // Registers the scene's text under a path, so the natives below can load it by that path. It
    // has to be in place before the first instance call.
    serve("/one.scene", "version 2\ncreate Entity a\nproperty name one\n");
    const char* const kScene = "tqeng.TQScene";
    tqvm::Box result;
    tqvm::Box args[2] = {tqString("/one.scene"), handleBox(m_parent)};
    ASSERT_EQ("", tqCall(kScene, "instance", args, 2, result));
    TQHandle first(result.i32);
    ASSERT_TRUE(first.isValid());
    EXPECT_EQ(TQEntity(first).getDependency(), m_parent);
    // Counts the parent's list after the one good instance. The refused calls must leave this
    // number alone, which shows that nothing was created before the error was raised.
    const size_t made = tqListOf(m_parent).size();

    struct Bad {
        std::string path;
        int parent;
        const char* error;
    } bad[] = {
        {"/one.scene", 0, "Null handle"},
        {"/one.scene", m_parent.raw_handle() + (int)TQHandle::GENERATION_STEP, "Invalid handle"},
        {"/" + std::string(300, 'a') + ".scene", m_parent.raw_handle(), "Text longer than 255 bytes"},
    };
    for (const Bad& b : bad) {
        tqvm::Box a[2] = {tqString(b.path), tqI32(b.parent)};
        std::string error = tqCall(kScene, "instance", a, 2, result);
        EXPECT_NE(error.find(b.error), std::string::npos) << error;
    }
    EXPECT_EQ(tqListOf(m_parent).size(), made);

    tqvm::Box path = tqString("/one.scene");
    ASSERT_EQ("", tqCall(kScene, "preload", &path, 1, result));
    int queued = result.i32;
    ASSERT_EQ("", tqCall(kScene, "preload_progress__get", nullptr, 0, result));
    EXPECT_EQ(result.i32, TQScene::getPreloadProgress());
    // The progress must be at least what this preload reported, not equal to it, so the check
    // allows for work that was already outstanding.
    EXPECT_GE(result.i32, queued);

    tqvm::Box callback[3] = {tqString("test.script.PreloadHook"), tqString("onType"), preloadCallback()};
    ASSERT_EQ("", tqCall(kScene, "setPreloadCallback", callback, 3, result));
    // Compares all 64 bits, so the callback has to arrive as the whole box and not just its low
    // half.
    EXPECT_EQ(TQScene::getPreloadCallback().u64, callback[2].u64);

    ASSERT_EQ("", tqCall(kScene, "swapMark", nullptr, 0, result));
    tqvm::Box missing = tqString("/missing.scene");
    // A scene that cannot be found must fail at the call itself and leave no swap pending, so the
    // engine does not later switch to a scene that is not there.
    EXPECT_NE(tqCall(kScene, "swap", &missing, 1, result), "");
    EXPECT_FALSE(TQEngine_isSwapPending());
    // Fills the box with a value whose low 32 bits are 7, so the 0 expected after the swap must
    // have been written by the call and cannot be left from an earlier one.
    result.u64 = 0xffffffff00000007ull;
    ASSERT_EQ("", tqCall(kScene, "swap", &path, 1, result));
    EXPECT_EQ(result.i32, 0);
    EXPECT_TRUE(TQEngine_isSwapPending());
}

} // namespace
