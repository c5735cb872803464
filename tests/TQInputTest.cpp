#include "TQInput.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class TQInputTest : public ::testing::Test {
protected:
    void SetUp() override { TQInput::init(); }
    void TearDown() override { EXPECT_EQ(nullptr, TQInput::check()); }

    // One engine update: events first, then the counters advance at its end;
    // returns what a script saw in between.
    static int frame(int code, const std::vector<int>& downs, bool button = false)
    {
        for (int down : downs) TQInput::keyEvent(code, down);
        EXPECT_EQ(nullptr, TQInput::check());
        int seen = button ? TQInput::getButtonState(7) : TQInput::getKeyState(code);
        TQInput::update();
        return seen;
    }
};

TEST_F(TQInputTest, CountersRunWhileHeldAndAfterRelease)
{
    // Mouse buttons arrive as key codes 1 to 3 and count like keys.
    for (int code : {1, 2, 3, (int)'a'}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(TQInput::NEVER, TQInput::getKeyState(code));
        EXPECT_EQ(1, frame(code, {1}));
        EXPECT_EQ(2, frame(code, {}));
        EXPECT_EQ(3, frame(code, {}));
        EXPECT_EQ(-1, frame(code, {0}));
        EXPECT_EQ(-2, frame(code, {}));
        // Pressed and released within one update reads as released.
        EXPECT_EQ(-1, frame(code, {1, 0}));
    }
    frame('h', {1});
    for (int i = 1; i < 2000; ++i) TQInput::update();
    EXPECT_EQ(1024, TQInput::getKeyState('h'));
    TQInput::keyEvent('h', 0);
    for (int i = 0; i < 2000; ++i) TQInput::update();
    EXPECT_EQ(-1024, TQInput::getKeyState('h'));
    EXPECT_EQ(TQInput::NEVER, TQInput::getButtonState(99));
}

TEST_F(TQInputTest, MappedKeysShareAButton)
{
    TQInput::mapKeyToButton('x', 7);
    EXPECT_EQ(0, TQInput::mapKeyToButton('y', 7));
    // Named by the mapping but never pressed.
    EXPECT_EQ(TQInput::NEVER, TQInput::getKeyState('x'));
    EXPECT_EQ(TQInput::NEVER, TQInput::getButtonState(7));

    EXPECT_EQ(1, frame('x', {1}, true));
    EXPECT_EQ(2, frame('y', {1}, true)); // already held: keeps counting
    EXPECT_EQ(3, frame('x', {0}, true)); // y still holds it
    EXPECT_EQ(-1, frame('y', {0}, true));
    EXPECT_EQ(-2, frame('y', {}, true));
}

TEST_F(TQInputTest, RemappingAHeldKeyMovesThePress)
{
    TQInput::mapKeyToButton('k', 7);
    TQInput::keyEvent('k', 1);
    TQInput::update();
    TQInput::mapKeyToButton('k', 8);
    EXPECT_EQ(-1, TQInput::getButtonState(7));
    EXPECT_EQ(1, TQInput::getButtonState(8));
    TQInput::mapKeyToButton('k', 0);
    EXPECT_EQ(-1, TQInput::getButtonState(8));
    EXPECT_EQ(2, TQInput::getKeyState('k'));
    // Unmapped now: its release reaches no button.
    TQInput::keyEvent('k', 0);
    EXPECT_EQ(-1, TQInput::getButtonState(8));
}

// Hosts repeat key-downs (auto-repeat) and can deliver an up without a down
// (a key held while the window opened). Neither may leave the button stuck.
TEST_F(TQInputTest, UnpairedKeyEventsDoNotStickTheButton)
{
    TQInput::mapKeyToButton('r', 7);
    EXPECT_EQ(1, frame('r', {1}, true));
    // A repeat restarts the key at +1; the button keeps its one press.
    TQInput::keyEvent('r', 1);
    EXPECT_EQ(1, TQInput::getKeyState('r'));
    EXPECT_EQ(2, TQInput::getButtonState(7));
    TQInput::update();
    EXPECT_EQ(-1, frame('r', {0}, true)); // so one up releases it

    EXPECT_EQ(-2, frame('r', {0}, true)); // a second up changes nothing
    EXPECT_EQ(1, frame('r', {1}, true));  // and the next press still presses
    EXPECT_EQ(-1, frame('r', {0}, true));

    TQInput::mapKeyToButton('u', 9);
    TQInput::keyEvent('u', 0);
    EXPECT_EQ(TQInput::NEVER, TQInput::getButtonState(9));
    TQInput::keyEvent('u', 1);
    EXPECT_EQ(1, TQInput::getButtonState(9));
}

TEST_F(TQInputTest, MousePosition)
{
    EXPECT_EQ(0, TQInput::getMouseX());
    TQInput::setMousePosition(12, -3);
    EXPECT_EQ(12, TQInput::getMouseX());
    EXPECT_EQ(-3, TQInput::getMouseY());
    // Many keys grow the tables past their first capacity.
    for (int code = 100; code < 140; ++code) TQInput::keyEvent(code, 1);
    EXPECT_EQ(1, TQInput::getKeyState(100));
    EXPECT_EQ(1, TQInput::getKeyState(139));
}

} // namespace
