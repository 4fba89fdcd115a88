#pragma once
// The two key-name tables: the keys a shortcut may use with the names the
// shortcut dialogs list (in that order), and the labels of every key of the
// Japanese keyboard, by virtual key code. Constant data; any thread.

#include <cstdint>

namespace screnvo {

struct tagKeyCodeName {
    char name[32];  // UTF-8
    int32_t keycode;
};

struct tagKeyCodeLabel {
    uint32_t keycode;
    const char* name;  // UTF-8
};

constexpr int kKeyCodeNameCount = 64;
constexpr int kKeyCodeLabelCount = 79;

extern const tagKeyCodeName g_KeyCodeNameTable[kKeyCodeNameCount];
extern const tagKeyCodeLabel g_KeyCodeLabelTable[kKeyCodeLabelCount];

}  // namespace screnvo
