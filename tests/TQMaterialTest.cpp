// Materials without textures or shaders: creation and its errors, the
// render settings, the stencil text and the parameter array.

#include "TQMaterial.h"
#include "support/TQTestSupport.h"
#include "support/TQWorldTestSupport.h"

#include <GL/glew.h>

#include <functional>
#include <vector>

namespace {

// Fixture that gives a test a fresh world, an empty material table and one live entity to own
// materials. TearDown runs the table's own check after the test body, so a test that leaves the
// table inconsistent fails even when its own expectations hold.
class TQMaterialTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        tqWorldInit();
        TQMaterial::init();
        entity = TQEntity::create(TQEntity::getRoot());
    }
    void TearDown() override { EXPECT_EQ(nullptr, TQMaterial::check()); }

    TQMaterial material() { return TQMaterial(TQMaterial::create(entity)); }

    TQHandle entity;
};

// The six stencil values as one unit, so that a single expectation compares them all. The field
// order matches the arguments of setStencil and getStencil, and the brace initialisers below
// depend on it: {GL_EQUAL, 1, 255, ...} is function, reference, mask, then the three operations.
struct Stencil {
    unsigned function;
    int reference;
    unsigned mask, stencilFail, depthFail, depthPass;
    bool operator==(const Stencil& o) const
    {
        return function == o.function && reference == o.reference && mask == o.mask &&
               stencilFail == o.stencilFail && depthFail == o.depthFail && depthPass == o.depthPass;
    }
};

std::ostream& operator<<(std::ostream& os, const Stencil& s)
{
    return os << "{" << s.function << ", " << s.reference << ", " << s.mask << ", " << s.stencilFail << ", "
              << s.depthFail << ", " << s.depthPass << "}";
}

Stencil stencilOf(const TQMaterial& m)
{
    Stencil s;
    m.getStencil(&s.function, &s.reference, &s.mask, &s.stencilFail, &s.depthFail, &s.depthPass);
    return s;
}

// Starts of the parameters in array order.
std::vector<int> starts(const TQMaterial& m)
{
    TQMaterialImp_Parameter* p;
    int n;
    m.getParameters(&p, &n);
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back(p[i].start);
    return out;
}

} // namespace

// ---------------------------------------------------------------- creation

TEST_F(TQMaterialTest, CreationsTakeTheirDefaults)
{
    TQMaterial m = material();
    EXPECT_EQ(m.getLayer(), 2);
    EXPECT_EQ(m.getFlags(), 0);
    EXPECT_EQ(m.getBlendMode(), 0);
    EXPECT_EQ(m.getDepthMode(), 0);
    EXPECT_EQ(m.getDependency(), entity);
    EXPECT_EQ(m.getShader(), TQHandle::null);

    TQHandle system = TQHandle::alloc(TQHandle::TYPE_PARTICLE_SYSTEM, 0);
    TQMaterial p(TQMaterial::createForParticleSystem(system));
    EXPECT_EQ(p.getFlags(), TQMaterialImp::FLAG_TWO_SIDED);
    EXPECT_EQ(p.getLayer(), 6);
    EXPECT_EQ(p.getBlendMode(), 1);
    EXPECT_EQ(p.getDepthMode(), 1);
    EXPECT_EQ(p.getDependency(), system);

    // A copy may belong to any handle.
    TQHandle camera = TQHandle::alloc(TQHandle::TYPE_CAMERA, 0);
    TQMaterial c(TQMaterial::clone(camera, p.getHandle()));
    EXPECT_EQ(c.getDependency(), camera);
    // The owner is not part of the comparison: c hangs on the camera and p on the particle system,
    // yet they are identical. create refuses a camera, clone does not.
    EXPECT_TRUE(c.identical(p));
    EXPECT_EQ(TQMaterial::s_count, 3);
}

TEST_F(TQMaterialTest, CreationRefusesWrongOwnersAndAFullTable)
{
    TQHandle camera = TQHandle::alloc(TQHandle::TYPE_CAMERA, 0);
    TQHandle system = TQHandle::alloc(TQHandle::TYPE_PARTICLE_SYSTEM, 0);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMaterial::create(camera)), "Material can only be attached to entities");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMaterial::create(TQHandle::null)), "Material can only be attached to entities");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMaterial::createForParticleSystem(entity)),
              "This material should be attached to a Particle System");
    // A stale owner is refused before a record is made.
    TQHandle gone = TQEntity::create(TQEntity::getRoot());
    // DE1 asks for deletion and the three updates carry it through, so that gone is a handle whose
    // entity no longer exists. The test wants some error and leaves its text open.
    gone.setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 3; ++i) tqEntityUpdate();
    EXPECT_NE(TQ_NATIVE_ERROR_TEXT(TQMaterial::create(gone)), "<no error>");
    EXPECT_EQ(TQMaterial::s_count, 0);

    TQHandle first = TQMaterial::create(entity);
    // Starts at 1 because first already holds a record, so the table ends exactly full. The owners
    // used below are valid, which leaves the full table as the reason for each refusal.
    for (int i = 1; i < TQMaterial::MAX_MATERIALS; ++i) TQMaterial::create(entity);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMaterial::create(entity)), "Exceeded maximum material entries");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMaterial::createForParticleSystem(system)),
              "Exceeded maximum material entries");
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMaterial::clone(entity, first)), "Exceeded maximum material entries");
    EXPECT_EQ(TQMaterial::s_count, TQMaterial::MAX_MATERIALS);
}

TEST_F(TQMaterialTest, TheNullHandleNamesNoMaterial)
{
    // Record 0 is a live material: null must not reach it.
    TQMaterial::create(entity);
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMaterial{TQHandle::null}), "Expecting a material handle (0)");
    char want[64];
    snprintf(want, sizeof want, "Expecting a material handle (%x)", entity.raw_handle());
    // Braces keep this an expression: written as a statement, TQMaterial(entity) would declare a
    // new variable called entity.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMaterial{entity}), want);
}

TEST_F(TQMaterialTest, DeletedOwnersMaterialGoesWithinThreeUpdates)
{
    TQHandle doomed = TQEntity::create(TQEntity::getRoot());
    // Placed before the doomed entity's material so that the record to be removed is number 1 of
    // 0, 1, 2. Removing it has to move kept from 2 to 1, which *kept shows below.
    TQMaterial::create(entity);
    TQHandle m = TQMaterial::create(doomed);
    TQHandle kept = TQMaterial::create(entity);
    TQMaterial(m).setFloatUniform(1, 2.0f, 0, 0);
    doomed.setStateSafe(TQHandle::DE1);
    for (int i = 0; i < 3; ++i) {
        tqEntityUpdate();
        TQMaterial::update();
        EXPECT_EQ(nullptr, TQMaterial::check());
    }
    EXPECT_FALSE(m.isValid());
    EXPECT_EQ(TQMaterial::s_count, 2);
    // The survivor moved down and its handle with it.
    EXPECT_EQ(*kept, 1);
    EXPECT_EQ(TQMaterial(kept).getDependency(), entity);
}

TEST_F(TQMaterialTest, MaterialOnAnOwnerAlreadyDeletedGoesWithoutWedgingTheTable)
{
    // Between updates a script can still reach an entity in DE2; the entity
    // update releases it before the material update could see it.
    TQHandle doomed = TQEntity::create(TQEntity::getRoot());
    doomed.setStateSafe(TQHandle::DE1);
    tqEntityUpdate();
    // The rest depends on this state, hence ASSERT: one update has taken doomed from DE1 to DE2,
    // where its handle is still accepted as an owner, unlike the stale one refused above.
    ASSERT_EQ(doomed.getState(), TQHandle::DE2);
    TQHandle kept = TQMaterial::create(entity);
    TQHandle m = TQMaterial::create(doomed);
    TQHandle copy = TQMaterial::clone(doomed, kept);
    for (int i = 0; i < 3; ++i) {
        tqEntityUpdate();
        EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(TQMaterial::update()), "<no error>") << i;
    }
    EXPECT_FALSE(m.isValid());
    EXPECT_FALSE(copy.isValid());
    EXPECT_EQ(TQMaterial::s_count, 1);
    EXPECT_EQ(TQMaterial(kept).getDependency(), entity);
}

TEST_F(TQMaterialTest, InactiveOwnersMaterialStays)
{
    TQHandle m = TQMaterial::create(entity);
    entity.setStateSafe(TQHandle::D);
    tqEntityUpdate();
    TQMaterial::update();
    EXPECT_TRUE(m.isValid());
    EXPECT_EQ(TQMaterial::s_count, 1);
}

// ---------------------------------------------------------------- settings

TEST_F(TQMaterialTest, PriorityIsClamped)
{
    TQMaterial m = material();
    // Input and expected value. The range is that of a signed byte, and values outside go to the
    // nearest end: cutting 300 to eight bits would give 44, and 0x7fffffff would give -1.
    const int cases[][2] = {{300, 127}, {-1000, -128}, {127, 127}, {-128, -128}, {5, 5}, {0x7fffffff, 127}};
    for (const auto& c : cases) {
        m.setLayerPriority(c[0]);
        EXPECT_EQ(m.getLayerPriority(), c[1]) << c[0];
    }
}

TEST_F(TQMaterialTest, ScriptBlendFormSetsModeAndStippleBit)
{
    TQMaterial m = material();
    struct {
        // The mode is 0 for the values 0 and 2 and 1 for the others; bit 0 is set for the value 1
        // alone. The repeated rows of 1 set both again, so the row after must clear the bit rather
        // than find it clear.
        int value, mode, bit0;
    } cases[] = {{1, 1, 1}, {2, 0, 0}, {1, 1, 1}, {3, 1, 0}, {1, 1, 1}, {0, 0, 0}, {-7, 1, 0}};
    m.setFlag(TQMaterialImp::FLAG_CASTS_SHADOWS, 1);
    for (const auto& c : cases) {
        m.setBlendMode2(c.value);
        EXPECT_EQ(m.getBlendMode(), c.mode) << c.value;
        EXPECT_EQ(m.getFlags() & 1, c.bit0) << c.value;
        EXPECT_EQ(m.getFlags() & TQMaterialImp::FLAG_CASTS_SHADOWS, TQMaterialImp::FLAG_CASTS_SHADOWS);
    }
}

TEST_F(TQMaterialTest, SetFlagClearsThenAddsBitsTimesOn)
{
    TQMaterial m = material();
    m.setFlag(0x13, 1);
    m.setFlag(0x2, 0);
    EXPECT_EQ(m.getFlags(), 0x11);
    // Bit 0 is cleared first, 0x11 to 0x10, then 0x1 x 2 = 0x2 is added, giving 0x12: the bit that
    // ends up set is not the one named.
    m.setFlag(0x1, 2); // scripts may pass any on: bits x on
    EXPECT_EQ(m.getFlags(), 0x12);
    // 0x40000000 x 4 is 2 to the power 32, which is 0 in 32 bits, so nothing is added.
    m.setFlag(0x40000000, 4); // wraps instead of overflowing
    EXPECT_EQ(m.getFlags(), 0x12);
}

TEST_F(TQMaterialTest, StencilText)
{
    // Six different non-zero values, so a text that is ignored shows up as the preset and cannot
    // be mistaken for one that was read and gave zeros.
    const Stencil preset{1, 2, 3, 4, 5, 6};
    struct {
        // A text of seven characters or more is split at commas into six fields. An unknown word
        // gives 0, and once the text runs out the last field is read again for the rest: in
        // ALWAYS,7 the 7 serves as reference and mask, then as three operation words that are
        // unknown and so give 0.
        const char* text;
        Stencil want;
    } cases[] = {
        {"EQUAL,1,255,KEEP,KEEP,REPLACE", {GL_EQUAL, 1, 255, GL_KEEP, GL_KEEP, GL_REPLACE}},
        {"NOTEQUAL,-3,15,REPLACE,KEEP,KEEP", {GL_NOTEQUAL, -3, 15, GL_REPLACE, GL_KEEP, GL_KEEP}},
        {"OFF", preset},           // under 7 characters
        {",,,,,,", preset},        // 6 characters
        {nullptr, preset},
        {"ALWAYS,0,255,BOGUS,KEEP", {GL_ALWAYS, 0, 255, 0, GL_KEEP, GL_KEEP}}, // the last field repeats
        {"ALWAYS,7", {GL_ALWAYS, 7, 7, 0, 0, 0}},
        {"equal,1,1,keep,keep,keep", {0, 1, 1, 0, 0, 0}}, // words are case-sensitive
        {",,,,,,,", {0, 0, 0, 0, 0, 0}},
        {"KEEP,1,2,ALWAYS,EQUAL,OFF,REPLACE", {GL_KEEP, 1, 2, GL_ALWAYS, GL_EQUAL, 0}}, // a seventh is not read
    };
    for (const auto& c : cases) {
        TQMaterial m = material();
        m.setStencil(preset.function, preset.reference, preset.mask, preset.stencilFail, preset.depthFail,
                     preset.depthPass);
        m.setStencil2(c.text);
        EXPECT_EQ(stencilOf(m), c.want) << (c.text ? c.text : "(null)");
    }
}

TEST_F(TQMaterialTest, StencilWordsAreReadToSixtyThreeCharacters)
{
    TQMaterial m = material();
    // The word in the text is 263 characters long. Its first 63 are REPLACE and padding, which
    // does not match REPLACE, so the field gives 0. The rest has to be skipped up to the comma, or
    // the two KEEP fields would not land in their places.
    std::string longWord = "REPLACE" + std::string(56, ' '); // 63 characters: not a word
    m.setStencil2(("EQUAL,1,1," + longWord + std::string(200, 'x') + ",KEEP,KEEP").c_str());
    // The parentheses are needed because the preprocessor does not treat braces as grouping and
    // would split the macro argument at the commas.
    EXPECT_EQ(stencilOf(m), (Stencil{GL_EQUAL, 1, 1, 0, GL_KEEP, GL_KEEP}));
}

// ---------------------------------------------------------------- parameters

TEST_F(TQMaterialTest, InsertionKeepsStartOrderNewBeforeEqual)
{
    TQMaterial m = material();
    const int inserted[][2] = {{5, 1}, {0, 2}, {5, 3}, {2, 4}}; // start, value
    // The value doubles as the name, so the names tell which insertion a slot came from. In turn
    // the array reads 1; 2 1; 2 3 1; 2 4 3 1.
    for (const auto& c : inserted) m.setFloatUniform(c[1], (float)c[1], c[0], c[0] + 1);
    EXPECT_EQ(starts(m), (std::vector<int>{0, 2, 5, 5}));
    TQMaterialImp_Parameter* p;
    int n;
    ASSERT_TRUE(m.getParameters(&p, &n));
    const int names[] = {2, 4, 3, 1}; // the later start 5 first
    for (int i = 0; i < n; ++i) EXPECT_EQ(p[i].name, names[i]) << i;
    EXPECT_TRUE(m.imp()->ranged);
}

TEST_F(TQMaterialTest, SeventeenthParameterGrowsTheArrayKeepingValues)
{
    TQMaterial m = material();
    // Sixteen parameters fill the first allocation; the next one below makes it grow by half, from
    // 16 to 24.
    for (int i = 0; i < 16; ++i) m.setVec3Uniform(100 + i, vec3((float)i, 1.0f, 2.0f), 0, 0);
    EXPECT_EQ(m.imp()->parameterCapacity, 16);
    m.setFloatUniform(200, 9.0f, 0, 0);
    EXPECT_EQ(m.imp()->parameterCapacity, 24);
    EXPECT_EQ(m.imp()->parameterCount, 17);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(m.getVec3Uniform(100 + i, 0, 0).x, (float)i) << i;
    EXPECT_EQ(m.getFloatUniform(200, 0, 0), 9.0f);
    EXPECT_FALSE(m.imp()->ranged);
}

TEST_F(TQMaterialTest, RangesAreSeparateParametersAndClearLeavesTheWholeDraw)
{
    TQMaterial m = material();
    const int name = 7;
    // A parameter is found by name, start and end together. 0, 0 stands for the whole draw and is
    // the one clearRangedParameters keeps, so the three calls make three entries under one name.
    m.setFloatUniform(name, 1.0f, 0, 0);
    m.setFloatUniform(name, 2.0f, 3, 9);
    m.setFloatUniform(name, 3.0f, 0, 4); // an end alone makes a range too
    EXPECT_EQ(m.imp()->parameterCount, 3);
    EXPECT_EQ(m.getFloatUniform(name, 0, 0), 1.0f);
    EXPECT_EQ(m.getFloatUniform(name, 3, 9), 2.0f);
    EXPECT_TRUE(m.imp()->ranged);
    m.clearRangedParameters();
    EXPECT_EQ(m.imp()->parameterCount, 1);
    EXPECT_EQ(m.getFloatUniform(name, 0, 0), 1.0f);
    EXPECT_EQ(m.getFloatUniform(name, 3, 9), 0.0f);
    EXPECT_FALSE(m.imp()->ranged);
}

TEST_F(TQMaterialTest, GettersReadOnlyTheExactParameterOfTheirType)
{
    TQMaterial m = material();
    m.setVec4Uniform(1, vec4(1, 2, 3, 4), 0, 0);
    m.setVec2Uniform(2, vec2(5, 6), 0, 0);
    mat4a a(vec3(1, 0, 0), vec3(0, 1, 0), vec3(0, 0, 1), vec3(7, 8, 9));
    m.setMat4Uniform(3, a, 0, 0);
    EXPECT_EQ(m.getVec4Uniform(1, 0, 0).w, 4.0f);
    EXPECT_EQ(m.getVec2Uniform(2, 0, 0).y, 6.0f);
    EXPECT_EQ(m.getVec4Uniform(2, 0, 0).x, 0.0f); // another type
    EXPECT_EQ(m.getFloatUniform(1, 0, 0), 0.0f);
    EXPECT_EQ(m.getVec3Uniform(1, 0, 1).x, 0.0f); // another range
    EXPECT_EQ(m.getTexture(1, 0, 0), TQHandle::null);
    EXPECT_EQ(m.getVec2Uniform(99, 0, 0).x, 0.0f); // absent
    TQMaterialImp_Parameter* p = m.imp()->findSlot(3, 0, 0);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->type, 8);
    // Stored as 16 floats, column by column: the translation (7, 8, 9) starts at index 12, and
    // index 15 is the 1 that the twelve given numbers do not contain.
    EXPECT_EQ(p->value.floats[12], 7.0f);
    EXPECT_EQ(p->value.floats[15], 1.0f);
}

TEST_F(TQMaterialTest, RemoveParameterTakesEveryRangeOfTheName)
{
    TQMaterial m = material();
    m.setFloatUniform(1, 1.0f, 0, 0);
    m.setFloatUniform(2, 2.0f, 0, 0);
    m.setFloatUniform(1, 3.0f, 4, 8);
    m.setFloatUniform(1, 4.0f, 9, 12);
    // New entries go before equal starts, so the array is 2, 1, 1, 1 by name. The three to remove
    // are neighbours, so a loop that closed the gap and then stepped on would miss one.
    m.removeParameter(1);
    EXPECT_EQ(m.imp()->parameterCount, 1);
    EXPECT_EQ(m.getFloatUniform(2, 0, 0), 2.0f);
    m.removeParameter(42); // absent: nothing happens
    EXPECT_EQ(m.imp()->parameterCount, 1);
}

TEST_F(TQMaterialTest, IdenticalComparesEverySettingAndOnlyWhatWasSet)
{
    TQMaterial a = material();
    a.setFloatUniform(5, 1.0f, 0, 0);
    a.setStencil2("EQUAL,1,255,KEEP,KEEP,REPLACE");
    TQMaterial b(TQMaterial::clone(entity, a.getHandle()));
    EXPECT_TRUE(a.identical(b));

    // A vec4 retyped as a float under the same name keeps none of the vec4's
    // other components, so it equals a float set directly.
    TQMaterial c = material();
    c.setVec4Uniform(5, vec4(9, 9, 9, 9), 0, 0);
    c.setFloatUniform(5, 1.0f, 0, 0);
    c.setStencil2("EQUAL,1,255,KEEP,KEEP,REPLACE");
    EXPECT_TRUE(a.identical(c));

    struct Change {
        const char* what;
        void (*apply)(TQMaterial&);
    } changes[] = {
        {"float", [](TQMaterial& m) { m.setFloatUniform(5, 2.0f, 0, 0); }},
        {"new parameter", [](TQMaterial& m) { m.setFloatUniform(6, 1.0f, 0, 0); }},
        {"layer", [](TQMaterial& m) { m.setLayer(4); }},
        {"priority", [](TQMaterial& m) { m.setLayerPriority(1); }},
        {"blend", [](TQMaterial& m) { m.setBlendMode(1); }},
        {"depth", [](TQMaterial& m) { m.setDepthMode(2); }},
        {"flags", [](TQMaterial& m) { m.setFlag(0x10, 1); }},
        {"stencil", [](TQMaterial& m) { m.setStencil2("EQUAL,2,255,KEEP,KEEP,REPLACE"); }},
        {"ranged flag", [](TQMaterial& m) {
             // Adding and removing a ranged parameter leaves the parameters as they were, but
             // removeParameter does not reset ranged, unlike clearRangedParameters. That flag
             // alone must make the materials differ.
             m.setFloatUniform(9, 0.0f, 1, 1);
             m.removeParameter(9);
         }},
    };
    for (const Change& ch : changes) {
        TQMaterial d(TQMaterial::clone(entity, a.getHandle()));
        ch.apply(d);
        EXPECT_FALSE(a.identical(d)) << ch.what;
    }
}

TEST_F(TQMaterialTest, CloneIntoAMaterialWithParametersGrowsItsOwnArray)
{
    TQMaterial source = material();
    for (int i = 0; i < 3; ++i) source.setFloatUniform(i, (float)i, 0, 0);
    TQMaterial target = material();
    for (int i = 0; i < 20; ++i) target.setFloatUniform(50 + i, 1.0f, 0, 0);
    target.clone(source);
    EXPECT_EQ(target.imp()->parameterCount, 3);
    // Not the 24 that target had reached with its 20 parameters: the capacity must describe the
    // new array, since inserts rely on it to decide when to grow.
    EXPECT_EQ(target.imp()->parameterCapacity, 3);
    // The fourth insert must grow the three-entry array, not write past it.
    target.setFloatUniform(3, 3.0f, 0, 0);
    target.setFloatUniform(4, 4.0f, 0, 0);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(target.getFloatUniform(i, 0, 0), (float)i) << i;
    EXPECT_EQ(source.imp()->parameterCount, 3);
    // A copy of itself changes nothing.
    target.clone(target);
    EXPECT_EQ(target.imp()->parameterCount, 5);
}

// Whoever wrote parameters and kept the write count relies on every change
// moving it: a value set again, a parameter added, retyped or removed, the
// array copied or freed.
TEST_F(TQMaterialTest, EveryParameterChangeMovesTheWriteCount)
{
    TQMaterial m = material();
    TQMaterial source = material();
    source.setFloatUniform(9, 1.0f, 0, 0);
    mat4 ones;
    for (int c = 0; c < 4; ++c) ones.c[c] = vec4(1, 1, 1, 1);
    struct Change {
        const char* what;
        std::function<void()> run;
    };
    // The rows run in order on one material, and later rows build on earlier ones: retyping needs
    // the matrix under name 1, clearing needs the ranged float, and removal needs the vector under
    // name 3. Reordering them could leave a step with nothing to change.
    const Change changes[] = {
        {"a new matrix", [&] { m.setMat4Uniform(1, ones, 0, 0); }},
        {"the same matrix again", [&] { m.setMat4Uniform(1, ones, 0, 0); }},
        {"a float where the matrix was", [&] { m.setFloatUniform(1, 2.0f, 0, 0); }},
        {"a matrix where the float was", [&] { m.setMat4Uniform(1, ones, 0, 0); }},
        {"a ranged float", [&] { m.setFloatUniform(2, 3.0f, 4, 8); }},
        {"a vector", [&] { m.setVec4Uniform(3, vec4(1, 2, 3, 4), 0, 0); }},
        {"a null texture", [&] { m.setTexture(4, TQHandle::null, 0, 0); }},
        {"the ranged parameters cleared", [&] { m.clearRangedParameters(); }},
        {"a parameter removed", [&] { m.removeParameter(3); }},
        {"a copy of another material", [&] { m.imp()->clone(*source.imp()); }},
        {"the array freed", [&] { m.imp()->releaseParameters(); }},
    };
    for (const Change& c : changes) {
        uint32_t before = m.getParameterWrites();
        c.run();
        EXPECT_NE(m.getParameterWrites(), before) << c.what;
    }
}

TEST_F(TQMaterialTest, ShaderMustBeAShader)
{
    TQMaterial m = material();
    // Null is accepted and means no shader; the feature and uniform queries then answer 0 or false
    // instead of raising.
    m.setShader(TQHandle::null);
    EXPECT_EQ(m.setFeatureEnabled(1, true), 0);
    EXPECT_FALSE(m.hasFeature(1));
    EXPECT_EQ(m.getUniformType(1), 0);
    // rfind with position 0 tests for a prefix, so the remainder of the text is left open.
    EXPECT_EQ(TQ_NATIVE_ERROR_TEXT(m.setShader(entity)).rfind("Expecting a shader handle", 0), 0u);
    EXPECT_EQ(m.getShader(), TQHandle::null);
}
