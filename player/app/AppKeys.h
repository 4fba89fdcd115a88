#pragma once
// The keyboard commands of the video view (and control bar) and of the
// library view. The two tables are kept in the key codes the player's
// tables have always used (the classic virtual key codes: left arrow 123,
// space 49, ...); Qt keys are mapped to those codes in one table, so a key
// means the same thing whichever view sends it.
//
// Threads: main thread (the views call these from their key handlers).

#include <cstdint>
#include <functional>

class CQue;

namespace zemplayer {

class IControlView;

// The key codes of both tables.
enum : int32_t {
    KEY_P = 35,
    KEY_RETURN = 36,
    KEY_L = 37,
    KEY_J = 38,
    KEY_K = 40,
    KEY_COMMA = 43,
    KEY_N = 45,
    KEY_M = 46,
    KEY_PERIOD = 47,
    KEY_TAB = 48,
    KEY_SPACE = 49,
    KEY_ESCAPE = 53,
    KEY_F = 3,
    KEY_F10 = 109,
    KEY_HOME = 115,
    KEY_PAGE_UP = 116,
    KEY_END = 119,
    KEY_PAGE_DOWN = 121,
    KEY_LEFT = 123,
    KEY_RIGHT = 124,
    KEY_DOWN = 125,
    KEY_UP = 126,
    KEY_NONE = -1,
};

// The table code of a Qt::Key value; KEY_NONE for keys of neither table.
int32_t KeyCodeOfQtKey(int qtKey);
// The digit 0..9 of a table code, -1 when it is no digit key.
int DigitOfKeyCode(int32_t code);

// What a video-view key works with. Read at the key press.
struct tagKeyOpContext {
    CQue* que = nullptr;
    // The engine's position and length, read by the caller under the
    // movie lock (the key handler is not the command thread).
    double position = 0.0;
    double length = 0.0;
    IControlView* control = nullptr;  // volume shown
    bool shift = false;
    bool movieOpen = false;
    bool speedShown = false;          // the control bar offers the speed buttons
    std::function<void()> popupMenu;  // the video view's pop-up menu (shifted F10)
};

// The video view's table (volume, mute, play-all and full-screen state come
// from PlayerState().m_Config). Returns whether the key did something.
bool ExeKeyOpTable(const tagKeyOpContext& c, int32_t code);

// What a library-view key works with.
struct tagLibKeyContext {
    CQue* que = nullptr;
    int current = -1000;  // highlighted entry, negative = none
    int count = 0;        // entries of the shown folder
    int columns = 1;      // entries per row
    int depth = 0;        // folder depth below the top
    bool shift = false;   // the library view's shift flag
    bool libraryWindowOpen = false;
};

// What the library table asks of the library view; each step that moves the
// highlight ends with autoScroll and repaint there.
struct tagLibKeyActions {
    std::function<void(int current)> setCurrent;  // highlight, scroll to it, repaint
    std::function<void()> openCurrent;            // open the highlighted entry
    std::function<void(int delta)> scroll;
    std::function<void(int cursor)> setCursor;  // 3 wait, 2 normal
    std::function<void()> popupMenu;
    // Runs on the main queue later (PostToMainThread in the program).
    std::function<void(std::function<void()>)> postToMain;
};

// The new highlight for a cursor key (Home, End and the four arrows), or
// `current` unchanged for other keys. Never outside 0..count-1 when the
// folder has entries.
int LibCursorTarget(int32_t code, int current, int count, int columns);

// The library view's table. Returns whether the key did something.
bool ExeKeyOpLibTable(const tagLibKeyContext& c, const tagLibKeyActions& a, int32_t code);

}  // namespace zemplayer
