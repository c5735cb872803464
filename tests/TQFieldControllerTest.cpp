// Field controller texts and their evaluation, and the mini heap's growth.
// Texts come from the encoder in tools/fieldcontroller, except the editor's
// own examples and the damaged ones.

#include "TQFieldController.h"

#include "TQFieldControllerWriter.h"
#include "TQMemory.h"
#include "TQRandom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

// Runs encoded texts through TQFieldController::set and reads the outcome back as the parsed mode,
// the key counts and the values eval gives. The fixture owns the heap that every controller here
// stores its keys in. A controller only carries an offset into that heap, so set and eval must be
// given the same one, between SetUp and TearDown. The last test turns to the heap itself: what
// alloc adds to used, how capacity grows, and when a controller keeps its block.
class TQFieldControllerTest : public testing::Test {
protected:
    void SetUp() override
    {
        heap.init();
        // A fixed seed makes the draws behind mix -1 the same in each run, so the test that
        // expects them to differ cannot pass or fail by chance.
        TQRandom_setSeed(7);
    }
    void TearDown() override { heap.destroy(); }

    TQFieldController parse(const std::string& text)
    {
        // The controller must start zeroed: set looks at the block it already has, and offset 0 is
        // what a controller without keys shows.
        TQFieldController c = {};
        c.set(heap, text.c_str());
        return c;
    }
    float at(const TQFieldController& c, float t, float mix = 0.0f)
    {
        // No test expects -123, so an eval that returns without writing its result is caught.
        float v = -123.0f;
        c.eval(heap, t, &v, mix, false);
        return v;
    }
    vec4 colorAt(const TQFieldController& c, float t, float mix = 0.0f)
    {
        vec4 v(-1, -1, -1, -1);
        c.eval(heap, t, &v, mix, false);
        return v;
    }

    TQMiniHeap heap;
};

std::string captured(const std::function<void()>& f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

} // namespace

TEST_F(TQFieldControllerTest, TextsGiveModeCountsAndValues)
{
    using tqfc::CurveKey;
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char* name;
        std::string text;
        int mode, count1, count3;
        float t, want; // evaluated at t with mix 0
        // Exact standard output of the parse; an empty string means the text must be taken or
        // refused silently.
        std::string printed;
    };
    const std::string hashInPayload = "11baaaaaaipd#aaaaaaaaaaaaaaa";
    // Keys are written as value, time, tangent. The two large tangents bracket the limit for a
    // step: 200001 holds the left value 1, while 99999 is still interpolated. At the midpoint the
    // right tangent's Hermite weight is 0.125 - 0.25 = -0.125, which gives 1 - 12499.875 =
    // -12498.875.
    const Row rows[] = {
        {"the editor's constant 1", "11baaaaaaipdaaaaaaaaaaaaaaaa#aaaaaipd", 1, 1, 0, 0.7f, 1.0f, ""},
        {"another first character", "21baaaaaaipdaaaaaaaaaaaaaaaa", 9, 0, 0, 0.5f, 0.0f, ""},
        {"mode 0", "10", 0, 0, 0, 0.5f, 0.0f, ""},
        {"a lone 1", "1", 208, 0, 0, 0.5f, 0.0f, ""},
        {"count letters cut short", "11b", 9, 0, 0, 0.5f, 0.0f, ""},
        {"no keys", "12aa", 9, 0, 0, 0.5f, 0.0f, ""},
        {"mode 3 without curve B", tqfc::curve(3, {{1, 0, 0}}, {}), 9, 0, 0, 0.5f, 0.0f, ""},
        {"a '#' in the payload", hashInPayload, 9, 0, 0, 0.5f, 0.0f, "Invalid data: " + hashInPayload + "\n"},
        {"payload cut short", "11baaaaaaipd", 9, 0, 0, 0.5f, 0.0f, "Invalid data: 11baaaaaaipd\n"},
        {"one key everywhere", tqfc::curve(2, {{3, 0.5f, 7}}), 2, 1, 0, 0.9f, 3.0f, ""},
        {"before the first key", tqfc::curve(2, {{2, 0.25f, 0}, {4, 0.75f, 0}}), 2, 2, 0, 0.0f, 2.0f, ""},
        {"after the last key", tqfc::curve(2, {{2, 0.25f, 0}, {4, 0.75f, 0}}), 2, 2, 0, 1.0f, 4.0f, ""},
        // Flat tangents: the Hermite midpoint is the mean.
        {"Hermite midpoint", tqfc::curve(2, {{0, 0, 0}, {4, 1, 0}}), 2, 2, 0, 0.5f, 2.0f, ""},
        // Tangent 1 on a unit segment: the straight line.
        {"Hermite line", tqfc::curve(2, {{0, 0, 1}, {1, 1, 1}}), 2, 2, 0, 0.25f, 0.25f, ""},
        {"step by an infinite tangent", tqfc::curve(2, {{1, 0, inf}, {5, 1, 0}}), 2, 2, 0, 0.9f, 1.0f, ""},
        {"step by a large right tangent", tqfc::curve(2, {{1, 0, 0}, {5, 0.5f, 200001}}), 2, 2, 0, 0.4f, 1.0f, ""},
        {"tangent just below the step", tqfc::curve(2, {{1, 0, 0}, {1, 1, 99999}}), 2, 2, 0, 0.5f,
         1.0f - 0.125f * 99999, ""},
        {"constant reads time 0", tqfc::curve(1, {{6, 0, 0}, {8, 1, 0}}), 1, 2, 0, 1.0f, 6.0f, ""},
        {"random constants, mix 0", tqfc::curve(3, {{1, 0, 0}}, {{3, 0, 0}}), 3, 1, 1, 0.5f, 1.0f, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TQFieldController c;
        // Only the parse runs under capture, so output from the evaluations below is not compared
        // with the row's text.
        std::string out = captured([&] { c = parse(row.text); });
        EXPECT_EQ(out, row.printed);
        EXPECT_EQ(c.mode, row.mode);
        EXPECT_EQ(c.count1, row.count1);
        EXPECT_EQ(c.count3, row.count3);
        // A refused text and mode 0 must leave the controller without a block. Mode 208 is not
        // held to this.
        if (row.mode == 9 || row.mode == 0) {
            EXPECT_EQ(c.offset, 0u);
        }
        // The tolerance is 1e-4 up to magnitude 1 and relative above it: about 1.25 for the
        // expected -12498.875, where a float cannot keep 1e-4.
        EXPECT_NEAR(at(c, row.t), row.want, 1e-4f * std::fmax(1.0f, std::fabs(row.want)));
        if (row.mode == 9 || row.mode == 208) {
            vec4 v = colorAt(c, row.t);
            // colorAt starts from four times -1, so a colour left unwritten would sum to -4.
            EXPECT_EQ(v.x + v.y + v.z + v.w, 0.0f);
        }
    }
}

TEST_F(TQFieldControllerTest, RandomModesBlendBetweenTheirHalves)
{
    // At time 1 the curves give 2 and 12, so mix 0.5 yields 7. At time 0 they give 0 and 10, the
    // bounds for the random draws below.
    TQFieldController c = parse(tqfc::curve(4, {{0, 0, 0}, {2, 1, 0}}, {{10, 0, 0}, {12, 1, 0}}));
    ASSERT_EQ(c.mode, 4);
    EXPECT_FLOAT_EQ(at(c, 1.0f, 0.0f), 2.0f);
    EXPECT_FLOAT_EQ(at(c, 1.0f, 1.0f), 12.0f);
    EXPECT_FLOAT_EQ(at(c, 1.0f, 0.5f), 7.0f);
    float first = at(c, 0.0f, -1.0f);
    bool differs = false;
    for (int i = 0; i < 20; ++i) {
        float v = at(c, 0.0f, -1.0f);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 10.0f);
        differs |= v != first;
    }
    EXPECT_TRUE(differs) << "mix -1 draws afresh for every evaluation";

    // Gradients: the editor's opaque white, a two-key gradient, and a random
    // pair of constant gradients.
    TQFieldController white = parse("15bbaaaaaaaipdaaaaaipdaaaaaipdaaaaaaaaaaaaaaaaaaaaaipdaaaaaaaaaaaaaaaa");
    ASSERT_EQ(white.mode, 5);
    vec4 w = colorAt(white, 0.6f);
    EXPECT_EQ(std::vector<float>({w.x, w.y, w.z, w.w}), std::vector<float>({1, 1, 1, 1}));
    // Colour keys are red, green, blue, time; alpha keys are alpha, time. The two lists have their
    // own times: at 0.25 the colour is a quarter of the way to blue, while alpha is halfway to its
    // key at 0.5 and stays 1 after it.
    TQFieldController ramp = parse(tqfc::gradient(6, {{1, 0, 0, 0}, {0, 0, 1, 1}}, {{0, 0}, {1, 0.5f}}));
    ASSERT_EQ(ramp.mode, 6);
    vec4 r = colorAt(ramp, 0.25f);
    EXPECT_FLOAT_EQ(r.x, 0.75f);
    EXPECT_FLOAT_EQ(r.z, 0.25f);
    EXPECT_FLOAT_EQ(r.w, 0.5f);
    EXPECT_FLOAT_EQ(colorAt(ramp, 0.9f).w, 1.0f);
    TQFieldController pair = parse(tqfc::gradient(7, {{0, 0, 0, 0}}, {{0, 0}}, {{1, 1, 1, 0}}, {{1, 0}}));
    ASSERT_EQ(pair.mode, 7);
    EXPECT_FLOAT_EQ(colorAt(pair, 1.0f, 0.25f).y, 0.25f);
    EXPECT_EQ(parse(tqfc::gradient(6, {{1, 1, 1, 0}}, {})).mode, 9) << "no alpha keys";
    EXPECT_EQ(at(ramp, 0.5f), 0.0f) << "a gradient has no scalar value";
    EXPECT_EQ(colorAt(c, 0.5f).x, 0.0f) << "a curve has no colour";
}

TEST_F(TQFieldControllerTest, HeapGrowsByHalfAndEditsReuseTheirBlock)
{
    EXPECT_EQ(heap.used, 8u);
    EXPECT_EQ(heap.capacity, 12288u);
    EXPECT_EQ(heap.alloc(12), 16);
    // The block costs 8 bytes ahead of its data plus 12 rounded up to 16, so used goes from 8 to
    // 32 and the returned offset 16 is where the data starts.
    EXPECT_EQ(heap.used, 32u);
    while (heap.used + 1000 + 8 <= heap.capacity) heap.alloc(1000);
    uint32_t used = heap.used;
    // Twelve blocks of 1008 bytes bring used to 12128. The next would end at 13136, past 12288, so
    // capacity grows by half to 18432.
    heap.alloc(1000);
    EXPECT_EQ(heap.capacity, 18432u);
    EXPECT_EQ(heap.used, used + 1008);
    int big = heap.alloc(100000);
    EXPECT_EQ(big, (int)heap.used - 100000);
    // The need is 13136 + 8 + 100000 = 113144, far above 1.5 times 18432, so capacity becomes
    // 169716.
    EXPECT_EQ(heap.capacity, (uint32_t)((uint64_t)heap.used * 3 / 2)) << "a jump past 1.5x takes 1.5x the need";

    TQFieldController a = {};
    a.set1(heap, 2.0f);
    uint32_t first = a.offset;
    a.set1(heap, 3.0f);
    EXPECT_EQ(a.offset, first);
    EXPECT_EQ(at(a, 0.5f), 3.0f);

    // Valid texts again and again: the controller's block while it fits.
    uint32_t before = heap.used;
    std::string two = tqfc::curve(2, {{0, 0, 0}, {1, 1, 0}});
    a.set(heap, two.c_str());
    uint32_t block = a.offset;
    EXPECT_GT(heap.used, before) << "two keys do not fit the one-key block";
    // Measured again once the two-key block exists, so that the loop must not add a single byte.
    before = heap.used;
    for (int i = 0; i < 50; ++i) a.set(heap, tqfc::curve(2, {{0, 0, 0}, {(float)i, 1, 0}}).c_str());
    EXPECT_EQ(a.offset, block);
    EXPECT_EQ(heap.used, before);
    // The last pass wrote 49 at time 1, which shows that the reused block holds the new keys and
    // not the first ones.
    EXPECT_EQ(at(a, 1.0f), 49.0f);
    // Two controllers never share: each has its own block.
    TQFieldController b = {};
    b.set(heap, two.c_str());
    EXPECT_NE(b.offset, a.offset);
}
