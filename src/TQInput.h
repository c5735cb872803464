#pragma once

// Polled input: the state of every key and mouse button seen so far, as a
// signed frame counter that scripts read instead of reacting to events, and
// named virtual buttons that several keys can drive.
//
// Counter, the same for keys and buttons: +1 in the update in which it went
// down, then +2, +3, ... while held; -1 in the update in which it went up,
// then -2, -3, ...; both saturate at +/-1024. -1024 also stands for "never
// pressed" and is what the getters give for an unknown code or id.
//
// Events arrive at the start of an update (key codes 1, 2, 3 are the left,
// middle and right mouse buttons; other codes are the host's key symbols);
// update() advances every counter once at the end of it, so scripts running
// in between see the state of the current frame.

#include "collections/TQParallelArray.h"

class TQInput {
public:
    static constexpr int NEVER = -1024;

    // Gives both tables their initial capacity.
    static void init();

    // A key went down (nonzero) or up (0).
    static void keyEvent(int code, int down);
    // A mapped button's key went down (1) or up (0); other values do nothing.
    static void buttonEvent(int id, int down);
    // Advances every counter; once per engine update.
    static void update();

    static int getKeyState(int code);
    static int getButtonState(int id);
    // Maps a key onto a button (id 0 removes the mapping), carrying a held
    // press over from the old button to the new one. Always 0.
    static int mapKeyToButton(int code, int id);

    static void setMousePosition(int x, int y);
    static int getMouseX();
    static int getMouseY();

    // Walks both tables: every button's held-key count must equal the number
    // of its mapped keys that are down, and the button read pressed exactly
    // while that count is above 0. Null when that holds, else the broken
    // rule. For tests.
    static const char* check();

private:
    // keys: code, state, mapped button id (0: none).
    static TQParallelArray<int, int, int> s_keys;
    // buttons: id, state, number of mapped keys currently down.
    static TQParallelArray<int, int, int> s_buttons;
    static int s_mouse_x;
    static int s_mouse_y;
};
