#pragma once
// The commands waiting in the state's m_CmdQue, in posting order, taken from the queue
// (the records are freed): what a test's posters asked the command thread.

#include <cstdint>
#include <vector>

#include "EditCmdItem.h"
#include "EditorState.h"
#include "Que.h"

using namespace zemcut;

inline std::vector<int32_t> TakeQueuedEditCmds()
{
    std::vector<int32_t> cmds;
    while (EditorState().m_CmdQue->GetContentNum() > 0) {
        auto* item = static_cast<tagEditCmdItem*>(EditorState().m_CmdQue->GetContent(0));
        if (!item) continue;
        cmds.push_back(item->cmd);
        delete item;
    }
    return cmds;
}
