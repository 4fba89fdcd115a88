#pragma once
// A command to the editor's command thread: made with new by the poster,
// deleted by the command thread. A NULL item ends the thread.

#include <cstdint>

namespace zemcut {

struct tagEditCmdItem {
    int32_t cmd = 0;
    int32_t arg = 0;
    void* data = nullptr;  // owned by the command that carries it; NULL for the plain ones
};

}  // namespace zemcut
