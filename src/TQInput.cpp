#include "TQInput.h"

#include "TQMemory.h"

TQParallelArray<int, int, int> TQInput::s_keys;
TQParallelArray<int, int, int> TQInput::s_buttons;
int TQInput::s_mouse_x = 0;
int TQInput::s_mouse_y = 0;

namespace {

constexpr int SATURATION = 1024;

// A key or button is held from its press until its release; a positive
// counter is the only sign of it.
bool isHeld(int state) { return state > 0; }

// The row of `value` in the table's first column, appended as
// (value, state, 0) when absent.
typedef TQParallelArray<int, int, int> Table;

int findOrAppend(Table& table, int value, int state)
{
    int row = table.searchColumn1(value);
    if (row >= 0) return row;
    row = table.append();
    table.first[row] = value;
    table.second[row] = state;
    table.third[row] = 0;
    return row;
}

void advance(Table& table)
{
    for (int row = 0; row < table.count; ++row) {
        int s = table.second[row];
        s = s < 0 ? s - 1 : s + 1;
        if (s > SATURATION) s = SATURATION;
        if (s < -SATURATION) s = -SATURATION;
        table.second[row] = s;
    }
}

// Empty, with its first columns allocated; a second init frees the old ones.
void reset(Table& table)
{
    TQ_FREE(table.first);
    TQ_FREE(table.second);
    TQ_FREE(table.third);
    table = Table();
    table.grow();
}

} // namespace

void TQInput::init()
{
    reset(s_keys);
    reset(s_buttons);
    s_mouse_x = 0;
    s_mouse_y = 0;
}

// The button follows only real transitions of its keys: a repeated key-down
// (auto-repeat, or a down the host sent twice) must not count the key twice,
// and a key-up with no key-down before it must not count it below zero;
// either would leave the button held for good or unable to press.
void TQInput::keyEvent(int code, int down)
{
    int row = findOrAppend(s_keys, code, 0);
    bool wasHeld = isHeld(s_keys.second[row]);
    s_keys.second[row] = down ? 1 : -1;
    int button = s_keys.third[row];
    if (button == 0) return;
    if (down && !wasHeld) buttonEvent(button, 1);
    if (!down && wasHeld) buttonEvent(button, 0);
}

void TQInput::buttonEvent(int id, int down)
{
    int row = s_buttons.searchColumn1(id);
    if (row < 0) return;
    if (down == 1) {
        if (s_buttons.third[row] == 0) s_buttons.second[row] = 1;
        s_buttons.third[row] += 1;
    } else if (down == 0) {
        if (s_buttons.third[row] == 0) return;
        s_buttons.third[row] -= 1;
        if (s_buttons.third[row] == 0) s_buttons.second[row] = -1;
    }
}

void TQInput::update()
{
    advance(s_keys);
    advance(s_buttons);
}

int TQInput::getKeyState(int code)
{
    int row = s_keys.searchColumn1(code);
    return row < 0 ? NEVER : s_keys.second[row];
}

int TQInput::getButtonState(int id)
{
    int row = s_buttons.searchColumn1(id);
    return row < 0 ? NEVER : s_buttons.second[row];
}

int TQInput::mapKeyToButton(int code, int id)
{
    if (id != 0) findOrAppend(s_buttons, id, NEVER);
    int row = findOrAppend(s_keys, code, NEVER);
    bool held = isHeld(s_keys.second[row]);
    int old = s_keys.third[row];
    if (old != 0 && held) buttonEvent(old, 0);
    if (id != 0 && held) buttonEvent(id, 1);
    s_keys.third[row] = id;
    return 0;
}

void TQInput::setMousePosition(int x, int y)
{
    s_mouse_x = x;
    s_mouse_y = y;
}

int TQInput::getMouseX() { return s_mouse_x; }
int TQInput::getMouseY() { return s_mouse_y; }

const char* TQInput::check()
{
    for (int b = 0; b < s_buttons.count; ++b) {
        int id = s_buttons.first[b];
        if (id == 0) return "button id 0 in the button table";
        if (s_buttons.searchColumn1(id) != b) return "button listed twice";
        int down = 0;
        for (int k = 0; k < s_keys.count; ++k)
            if (s_keys.third[k] == id && isHeld(s_keys.second[k])) ++down;
        if (s_buttons.third[b] != down) return "button's held-key count disagrees with its keys";
        if (isHeld(s_buttons.second[b]) != (down > 0)) return "button state disagrees with its keys";
    }
    for (int k = 0; k < s_keys.count; ++k) {
        if (s_keys.searchColumn1(s_keys.first[k]) != k) return "key listed twice";
        int id = s_keys.third[k];
        if (id != 0 && s_buttons.searchColumn1(id) < 0) return "key mapped to a missing button";
    }
    return nullptr;
}
