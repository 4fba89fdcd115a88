#pragma once
// The windows whose application's sound can be recorded on its own: the
// X server's client windows (the window manager's _NET_CLIENT_LIST, or the
// root's mapped children where no window manager keeps one), named by
// _NET_WM_NAME, else WM_NAME, else the owner's WM_CLASS.

#include <cstdint>
#include <string>
#include <vector>

struct tagWindowEntry {
    char name[1024] = {};  // UTF-8
    uint32_t window = 0;   // X window id
    uint32_t pid = 0;      // owner process id (_NET_WM_PID), 0 unknown
};

// What the server says of one window.
struct tagWindowInfo {
    uint32_t window = 0;
    uint32_t pid = 0;
    int32_t width = 0;
    int32_t height = 0;
    bool mapped = false;
    bool desktopOrDock = false;  // _NET_WM_WINDOW_TYPE desktop or dock
    std::string windowName;      // _NET_WM_NAME, else WM_NAME
    std::string ownerName;       // WM_CLASS (the class part)
};

constexpr size_t kMaxWindowEntries = 1024;
constexpr int32_t kMinWindowSize = 64;

// The entry of a window for the list, or false when it is left out: not
// mapped, a desktop or dock, owned by `ownPid`, smaller than 64 x 64, or
// without a usable name.
bool MakeWindowEntry(const tagWindowInfo& info, uint32_t ownPid, tagWindowEntry* entry);

// The list of the display (NULL: $DISPLAY), at most 1024 entries; empty
// when no X server answers.
std::vector<tagWindowEntry> MakeWindowList(const char* display = nullptr);

// The process that owns window `window` (its _NET_WM_PID) on the display
// (NULL: $DISPLAY); 0 when the window is gone, says nothing or no X server
// answers.
uint32_t WindowProcessId(uint32_t window, const char* display = nullptr);
