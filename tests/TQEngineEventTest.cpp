// Input dispatch end to end: real colliders on the cube fixture, the root
// camera at a 64 x 64 render size, a 2D graphic with the demo assets' shader
// (llvmpipe under Xvfb), and assembled script classes recording what they
// receive (test.script.Pointer). Transcripts: an event sequence against the
// (type, x, y, state) each script receives, in order.

#include "support/TQAudioTestSupport.h"
#include "support/TQDispatchFrame.h"
#include "support/TQScriptTestSupport.h"
#include "support/TQTextureTestSupport.h"

#include "TQCamera.h"
#include "TQCollider.h"
#include "TQEngine.h"
#include "TQEngineState.h"
#include "TQEntity.h"
#include "TQGraphics.h"
#include "TQHost.h"
#include "TQInput.h"
#include "TQMaterial.h"
#include "TQMesh.h"
#include "TQMeshRenderer.h"
#include "TQScript.h"
#include "TQShader.h"
#include "tqvm/TQNativeError.h"
#include "tqvm/TQVM.h"

#include <SDL.h>

#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// One event a script received.
struct Got {
    int type;
    // Comparing doubles exactly works because the expected values are whole pixels, wheel steps,
    // key codes or -1000, which a double holds without rounding.
    double x, y;
    int state;
    bool operator==(const Got& o) const { return type == o.type && x == o.x && y == o.y && state == o.state; }
};

Got G(int type, double x, double y, int state) { return Got{type, x, y, state}; }

std::ostream& operator<<(std::ostream& os, const Got& g)
{
    return os << "{" << g.type << ", " << g.x << ", " << g.y << ", " << g.state << "}";
}

// take() empties an entity's list, so a test compares only what has arrived since its last take.
std::map<int, std::vector<Got>> s_received; // by the receiving entity's raw handle
std::vector<bool> s_with_result;           // whether each event, in order, had a ray-cast result
std::set<int> s_failing;                    // entities whose onEvent raises
int s_within = 1;                           // what isWithin answers

// args[0] is the receiving entity's raw handle, followed by type, x, y and state; args[5] is the
// ray-cast result, which is null for key events.
int pointerEvent(const tqvm::Box* args, tqvm::Box&)
{
    // Raises before anything is recorded, so an event refused this way appears in no transcript.
    if (s_failing.count(args[0].i32)) TQ_RAISE("onEvent fails");
    s_received[args[0].i32].push_back(Got{args[1].i32, args[2].f64, args[3].f64, args[4].i32});
    s_with_result.push_back(!tqvm::VM::isNull(args[5]));
    return 0;
}

// One answer serves whichever script is asked; 0 makes a graphic's owner turn the pointer down.
int pointerWithin(const tqvm::Box*, tqvm::Box& result)
{
    result = tqvm::VM::i32Box(s_within);
    return 0;
}

const std::string kMeshes = std::string(TQ_BINARY_DIR) + "/fixtures/meshes";

// Press and release are bases to which the button's bit index is added: mask 4 is bit 2, so the
// right button gives 256 + 2 = 258 and 272 + 2 = 274.
constexpr int kMove = 352, kEnter = 368, kLeave = 384, kPress = 256, kRelease = 272;
// The x and y a script gets with a leave, and with a move or release sent while the pointer is no
// longer over it.
constexpr double kOff = -1000;

// Places cubes in front of the root camera, feeds raw events to TQEngine_processEvent and compares
// what the recording scripts received.
class TQEngineEventTest : public TQTextureTest {
protected:
    void SetUp() override
    {
        TQTextureTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function, so without this check
        // the rest would run on a half-built fixture.
        if (HasFatalFailure()) return;
        TQResourceFile::setAssetFolder(kMeshes.c_str());
        // pixelOf() has the same 64 written into it, so the two must change together.
        TQEngineState_setRenderSize(64, 64);
        TQEntity::init();
        TQCamera::init(TQEntity::getRoot());
        TQMesh::init();
        TQMesh::setUploadEnabled(false);
        m_cube = TQMesh::load("/colliders/cube.obj");
        ASSERT_NE(m_cube, TQHandle::null);
        TQEngine_configure(64, 64, 0, TQ_BINARY_DIR "/assets");
        TQMaterial::init();
        TQMeshRenderer::init();
        TQCollider::init();
        TQShader::init();
        TQGraphics::init();
        TQInput::init();
        tqServeTestScripts();
        TQScript::init();
        ASSERT_EQ(0, tqvm::VM::setNativeFunction("test.script.Pointer", "event", pointerEvent));
        ASSERT_EQ(0, tqvm::VM::setNativeFunction("test.script.Pointer", "within", pointerWithin));
        TQEngine_eventInit();
        // These statics outlive a test, so leftovers would pass for new events.
        s_received.clear();
        s_with_result.clear();
        s_failing.clear();
        s_within = 1;
    }
    void TearDown() override
    {
        // Drops the hover and press targets before the tables are checked and torn down.
        TQEngine_eventInit();
        EXPECT_EQ(nullptr, TQCollider::check());
        EXPECT_EQ(nullptr, TQGraphics::check());
        EXPECT_EQ(nullptr, TQScript::check());
        TQTextureTest::TearDown();
    }

    // A top-level entity with a recording script and, on a child, a cube
    // collider of category 2, at `at`.
    TQHandle target(const vec3& at, TQHandle* collider = nullptr)
    {
        // The script sits on the top entity and the collider on its child, so a hit has to travel
        // up from the collider's entity before anything is recorded.
        TQHandle top = scripted(TQEntity::getRoot());
        TQEntity(top).setTranslation(at);
        TQHandle part = TQEntity::create(top);
        TQHandle c = TQCollider::create(part);
        TQCollider(c).setMesh(m_cube, false);
        TQCollider(c).setType(TQCollider::CATEGORY_GUI);
        if (collider) *collider = c;
        return top;
    }
    static TQHandle scripted(TQHandle parent)
    {
        TQHandle e = TQEntity::create(parent);
        TQScript(TQScript::create(e)).setScript("test.script.Pointer");
        return e;
    }
    // The updates that settle what was made and start its scripts.
    static void frame()
    {
        tqDispatchFrame();
        // Any waiting message fails the test, so a test that provokes an error has to drain the
        // messages itself before the next frame.
        for (const std::string& m : tqDrainMessages()) ADD_FAILURE() << m;
    }
    // The window pixel a world point projects to (origin top left).
    static void pixelOf(const vec3& p, int* x, int* y)
    {
        TQCamera camera(TQCamera::getActive());
        // Normalized coordinates run from -1 to 1 with y upward, while window y runs down, hence 1
        // - ndc.y. With ndc = (0, 0.5) the pixel is x = 1 * 0.5 * 64 = 32 and y = 0.5 * 0.5 * 64 =
        // 16.
        vec3 ndc = camera.getProjectionMatrix() * (camera.getViewMatrix() * p);
        *x = (int)std::floor((ndc.x + 1) * 0.5f * 64);
        *y = (int)std::floor((1 - ndc.y) * 0.5f * 64);
    }
    // Kind 0 is the pointer, 1 a key and 2 the wheel. The mask gives the buttons held now, so
    // presses and releases follow from how it differs from the previous mask.
    static void pointer(int x, int y, int mask) { TQEngine_processEvent(0, x, y, mask); }
    static std::vector<Got> take(TQHandle entity)
    {
        std::vector<Got> out;
        // Swapping with an empty list hands over the events and clears the record in one step; an
        // entity that received nothing yields an empty list.
        out.swap(s_received[entity.raw_handle()]);
        return out;
    }

    TQHandle m_cube;
};

} // namespace

TEST_F(TQEngineEventTest, PointerTranscripts)
{
    TQHandle a = target(vec3(-1.6f, 0, -6)), b = target(vec3(1.6f, 0, -6));
    frame();
    frame();
    int ax, ay, bx, by, ex, ey;
    pixelOf(vec3(-1.6f, 0, -6), &ax, &ay);
    pixelOf(vec3(1.6f, 0, -6), &bx, &by);
    pixelOf(vec3(0, 0, -6), &ex, &ey); // between the cubes
    // The rows need three distinct pixels with room between them, since one row also moves to ax +
    // 1.
    ASSERT_TRUE(ax > 2 && bx < 61 && ax + 2 < ex && ex + 2 < bx) << ax << " " << ex << " " << bx;

    struct Step {
        int x, y, mask;
    };
    struct Row {
        const char* what;
        std::vector<Step> steps;
        std::vector<Got> toA, toB;
    };
    // A press or release follows the move of the same event. In the drag row A was pressed, so A
    // gets the release although the pointer is over B, with -1000 coordinates and mask 0, while B
    // sees plain moves. In the last row the press hit nothing, so A gets no release.
    const Row rows[] = {
        {"nothing to A: enter then move", {{ex, ey, 0}, {ax, ay, 0}}, {G(kEnter, ax, ay, 0), G(kMove, ax, ay, 0)}, {}},
        {"moving on A: move only",
         {{ax, ay, 0}, {ax + 1, ay, 0}},
         {G(kEnter, ax, ay, 0), G(kMove, ax, ay, 0), G(kMove, ax + 1., ay, 0)},
         {}},
        {"off A: leave, then move off screen",
         {{ax, ay, 0}, {ex, ey, 0}},
         {G(kEnter, ax, ay, 0), G(kMove, ax, ay, 0), G(kLeave, kOff, kOff, 0), G(kMove, kOff, kOff, 0)},
         {}},
        // The new target hears first, in the same event.
        {"A to B",
         {{ax, ay, 0}, {bx, by, 0}},
         {G(kEnter, ax, ay, 0), G(kMove, ax, ay, 0), G(kLeave, kOff, kOff, 0), G(kMove, kOff, kOff, 0)},
         {G(kEnter, bx, by, 0), G(kMove, bx, by, 0)}},
        {"press on A, drag to B, release",
         {{ax, ay, 0}, {ax, ay, 1}, {bx, by, 1}, {bx, by, 0}},
         {G(kEnter, ax, ay, 0),
          G(kMove, ax, ay, 0),
          G(kMove, ax, ay, 1),
          G(kPress, ax, ay, 1),
          G(kLeave, kOff, kOff, 1),
          G(kMove, kOff, kOff, 1),
          G(kRelease, kOff, kOff, 0)},
         {G(kEnter, bx, by, 1), G(kMove, bx, by, 1), G(kMove, bx, by, 0)}},
        {"press and release on A, right button",
         {{ax, ay, 4}, {ax, ay, 0}},
         {G(kEnter, ax, ay, 4), G(kMove, ax, ay, 4), G(kPress + 2, ax, ay, 4), G(kMove, ax, ay, 0), G(kRelease + 2, ax, ay, 0)},
         {}},
        {"press on nothing, release over A",
         {{ex, ey, 0}, {ex, ey, 1}, {ax, ay, 1}, {ax, ay, 0}},
         {G(kEnter, ax, ay, 1), G(kMove, ax, ay, 1), G(kMove, ax, ay, 0)},
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TQEngine_eventInit();
        pointer(ex, ey, 0); // start from nothing, with the buttons up
        // Throws away what the reset and the first pointer event may have delivered, so that the
        // row starts with empty lists.
        take(a);
        take(b);
        for (const Step& s : row.steps) pointer(s.x, s.y, s.mask);
        EXPECT_EQ(take(a), row.toA);
        EXPECT_EQ(take(b), row.toB);
    }
    // Every pointer dispatch carried the search's ray-cast result.
    for (bool with : s_with_result) EXPECT_TRUE(with);

    // The wheel goes to what lies under the last pointer position.
    TQEngine_eventInit();
    TQEngine_processEvent(2, 1, 0, 0); // before any pointer event: (-1000, -1000), nothing
    pointer(bx, by, 4);
    take(b);
    TQEngine_processEvent(2, -1, 7, 0);
    // x and y carry the wheel's -1 and 7 and not a position; the state is mask 4 from the last
    // pointer event, not the 0 passed in.
    EXPECT_EQ(take(b), (std::vector<Got>{G(512, -1, 7, 4)}));
    // A's list was last emptied at the end of the rows, so this also covers the wheel event sent
    // before the pointer had a position.
    EXPECT_TRUE(take(a).empty());
}

TEST_F(TQEngineEventTest, KeysAndButtonsReachTheInputStateAndEveryScript)
{
    TQHandle a = target(vec3(-1.6f, 0, -6)), b = target(vec3(1.6f, 0, -6));
    frame();
    frame();
    s_with_result.clear();
    TQEngine_processEvent(1, 65, 0, 1);
    TQEngine_processEvent(1, 65, 0, 0);
    // The type is 1024 plus the down flag. No pointer event came first, so both scripts get the
    // key without being hovered.
    const std::vector<Got> key = {G(1025, 65, 0, 1), G(1024, 65, 0, 0)};
    EXPECT_EQ(take(a), key);
    EXPECT_EQ(take(b), key);
    for (bool with : s_with_result) EXPECT_FALSE(with);

    TQEngine_processEvent(1, 66, 0, 1);
    // Mask bits become key numbers by position: 1 | 4 = 5 sets keys 1 and 3 and leaves key 2
    // alone.
    TQEngine_processEvent(0, 10, 20, 1 | 4);
    EXPECT_EQ(TQInput::getKeyState(66), 1);
    EXPECT_EQ(TQInput::getKeyState(1), 1);
    EXPECT_EQ(TQInput::getKeyState(2), TQInput::NEVER);
    EXPECT_EQ(TQInput::getKeyState(3), 1);
    EXPECT_EQ(TQInput::getMouseX(), 10);
    EXPECT_EQ(TQInput::getMouseY(), 20);
    // Mask 4 has lost bit 1, so key 1 turns to -1, released. Key 3 is still held and stays at 1,
    // because no engine update has run in between to advance it.
    TQEngine_processEvent(0, 11, 21, 4);
    EXPECT_EQ(TQInput::getKeyState(1), -1);
    EXPECT_EQ(TQInput::getKeyState(3), 1);
}

TEST_F(TQEngineEventTest, EventsBubbleToTheNearestScriptThatTakesThem)
{
    // top (script) > mid (script) > leaf (none)
    TQHandle top = scripted(TQEntity::getRoot());
    TQHandle mid = scripted(top);
    TQHandle leaf = TQEntity::create(mid);
    frame();
    frame();
    // Mode 'g' climbs from the given entity: leaf has no script, so mid takes the event and the
    // climb ends there.
    TQEngine_sendEvent('g', leaf, kMove, 1, 2, 0, nullptr);
    EXPECT_EQ(take(mid), (std::vector<Got>{G(kMove, 1, 2, 0)}));
    EXPECT_TRUE(take(top).empty());
    s_failing.insert(mid.raw_handle());
    TQEngine_sendEvent('g', leaf, kMove, 3, 4, 0, nullptr);
    // A handler that raises counts as not having taken the event, so the climb goes on from mid to
    // top.
    EXPECT_EQ(take(top), (std::vector<Got>{G(kMove, 3, 4, 0)}));
    // Has to come before the next frame(), which fails on any message still waiting.
    tqDrainMessages(); // the failure's report
    s_failing.clear();
    // A collider's event climbs to the top-level entity first.
    TQEngine_sendEvent('c', leaf, kMove, 5, 6, 0, nullptr);
    EXPECT_EQ(take(top), (std::vector<Got>{G(kMove, 5, 6, 0)}));
    EXPECT_TRUE(take(mid).empty());
    // The root's chain never reaches the root: nothing is delivered.
    TQScript(TQScript::create(TQEntity::getRoot())).setScript("test.script.Pointer");
    // Lets the root's new script start, so that the empty list below is due to the dispatch and
    // not to a script that is not running yet.
    frame();
    TQEngine_sendEvent('c', TQEntity::getRoot(), kMove, 7, 8, 0, nullptr);
    EXPECT_TRUE(take(TQEntity::getRoot()).empty());
}

TEST_F(TQEngineEventTest, AGraphicInFrontTakesThePointerOnlyWhenItsScriptAccepts)
{
    TQHandle a = target(vec3(-1.6f, 0, -6));
    TQHandle owner = scripted(TQEntity::getRoot());
    TQHandle g = TQGraphics::create(owner);
    TQGraphics(g).clear();
    // Four corners of four numbers: the first pair spans the 64 x 64 render size and the second
    // runs from 0 to 1, so the polygon also covers A's pixel.
    const double cover[16] = {0, 0, 0, 0, 64, 0, 1, 0, 64, 64, 1, 1, 0, 64, 0, 1};
    TQGraphics(g).addDoublePolygon(cover, 4);
    frame();
    frame();
    int ax, ay;
    pixelOf(vec3(-1.6f, 0, -6), &ax, &ay);

    s_within = 1;
    pointer(ax, ay, 0);
    // The owner has no collider, so these events can only have come through its graphic.
    EXPECT_EQ(take(owner), (std::vector<Got>{G(kEnter, ax, ay, 0), G(kMove, ax, ay, 0)}));
    EXPECT_TRUE(take(a).empty());

    // Without this reset the owner would still be the hover target and would be sent a leave.
    TQEngine_eventInit();
    s_within = 0;
    pointer(ax, ay, 0);
    // s_within is 0 for A's script as well, so a collider's hit does not depend on isWithin.
    EXPECT_EQ(take(a), (std::vector<Got>{G(kEnter, ax, ay, 0), G(kMove, ax, ay, 0)}));
    EXPECT_TRUE(take(owner).empty());
}

TEST_F(TQEngineEventTest, ADeletedTargetIsForgotten)
{
    TQHandle collider;
    TQHandle a = target(vec3(-1.6f, 0, -6), &collider);
    frame();
    frame();
    int ax, ay, ex, ey;
    pixelOf(vec3(-1.6f, 0, -6), &ax, &ay);
    pixelOf(vec3(3, 3, -6), &ex, &ey);
    pointer(ax, ay, 1); // hovering and pressed
    take(a);
    a.setStateSafe(TQHandle::DE1);
    // Deletion is spread over several updates; the invalid collider below shows that it has
    // finished and reached the child's component.
    for (int k = 0; k < 4; ++k) frame();
    EXPECT_FALSE(collider.isValid());
    // Neither the hover nor the press target is left to reach.
    pointer(ex, ey, 0);
    // With targets still remembered, the event before this one would have sent a leave and, with
    // the mask back at 0, a release.
    pointer(ax, ay, 0);
    EXPECT_TRUE(take(a).empty());
}

// The desktop host's SDL events, through parseEvents and one engine update,
// reach the script of the collider under the pointer; the key reaches it too.
TEST_F(TQEngineEventTest, HostEventsReachTheScriptUnderThePointerInOneUpdate)
{
    tqAudioInit();
    TQHandle a = target(vec3(-1.6f, 0, -6));
    frame();
    frame();
    int ax, ay;
    pixelOf(vec3(-1.6f, 0, -6), &ax, &ay);
    SDL_Event events[3] = {};
    // SDL_Event is a union whose type overlaps the type of its members, so both names write the
    // same storage.
    events[0].type = events[0].motion.type = SDL_MOUSEMOTION;
    events[0].motion.x = (Uint16)ax;
    events[0].motion.y = (Uint16)ay;
    events[1].type = events[1].button.type = SDL_MOUSEBUTTONDOWN;
    events[1].button.button = SDL_BUTTON_LEFT;
    events[1].button.x = (Uint16)ax;
    events[1].button.y = (Uint16)ay;
    events[2].type = events[2].key.type = SDL_KEYDOWN;
    events[2].key.keysym.sym = SDLK_a;
    // The queue order gives the expected order: the motion brings enter and move with state 0, the
    // button a second move with state 1 and then the press, and the key comes last.
    for (SDL_Event& e : events) ASSERT_EQ(SDL_PushEvent(&e), 0);
    parseEvents();
    TQEngine_update(0.01);
    EXPECT_EQ(take(a), (std::vector<Got>{G(kEnter, ax, ay, 0), G(kMove, ax, ay, 0), G(kMove, ax, ay, 1),
                                         G(kPress, ax, ay, 1), G(1025, SDLK_a, 0, 1)}));
    EXPECT_EQ(TQInput::getKeyState(1), 2); // pressed in that update, advanced at its end
    EXPECT_EQ(TQInput::getMouseX(), ax);
}

TEST_F(TQEngineEventTest, DebugLinesUnderFlag256)
{
    TQHandle collider;
    target(vec3(-1.6f, 0, -6), &collider);
    frame();
    frame();
    int ax, ay, ex, ey;
    pixelOf(vec3(-1.6f, 0, -6), &ax, &ay);
    pixelOf(vec3(3, 3, -6), &ex, &ey);
    TQEngine_setFlag(TQENGINE_DEBUG_COLLIDERS, true);
    testing::internal::CaptureStdout();
    pointer(ax, ay, 0);
    pointer(ex, ey, 0);
    fflush(stdout);
    std::string out = testing::internal::GetCapturedStdout();
    // The flag is engine-wide, so it is switched off again for the tests that follow.
    TQEngine_setFlag(TQENGINE_DEBUG_COLLIDERS, false);
    char expected[1024];
    // The lines print the collider in decimal but the entity in hexadecimal, and that entity is
    // the child carrying the collider, not the top one with the script.
    const int c = collider.raw_handle(), part = TQCollider(collider).getDependency().raw_handle();
    // The enter and leave that go with these two events have no line of their own; only type 352
    // is reported.
    snprintf(expected, sizeof(expected),
             "current hover: %d type: 12, last-hover: 0\n"
             "\tcount: 1 [ %d type: 12,]\n"
             "\t!!!!!!!! dispatched mouse move A\n"
             "TQEngine_sendEvent mode: c entity: %x type: 352 x: %f y: %f state: 0\n"
             "current hover: NONE\n"
             "\t!!!!!!!! dispatched mouse move B\n"
             "TQEngine_sendEvent mode: c entity: %x type: 352 x: -1000.000000 y: -1000.000000 state: 0\n",
             c, c, (unsigned)part, (double)ax, (double)ay, (unsigned)part);
    EXPECT_EQ(out, expected);
}
