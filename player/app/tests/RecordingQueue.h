#pragma once
// A command queue whose items a test takes back in posting order, each
// with its parameter read out, and frees.

#include <cstdint>
#include <string>
#include <vector>

#include "PlayerCommands.h"
#include "Que.h"

using namespace zemplayer;

struct tagPosted {
    int32_t code = 0;
    int64_t param = 0;  // the raw parameter (a plain int, or a pointer)
    bool hasDouble = false;
    double d = 0.0;  // a NewDouble parameter
    bool hasInt = false;
    int32_t i = 0;  // a NewInt parameter
    const void* pointer = nullptr;
};

// Takes every queued item. Parameters are released as the command thread
// would, except events, which stay with the poster (set here so that no
// waiter blocks).
inline std::vector<tagPosted> TakePosted(CQue* que)
{
    std::vector<tagPosted> out;
    while (que->GetContentNum() > 0) {
        auto* item = static_cast<tagCmdQueItem*>(que->GetContent(0));
        if (item == nullptr) continue;
        tagPosted p;
        p.code = item->m_Cmd;
        p.param = item->m_Param;
        switch (GetCmdParamKind(item->m_Cmd)) {
        case CmdParamKind::NewDouble:
            p.hasDouble = true;
            p.d = *CmdParamPtr<double>(item);
            p.pointer = CmdParamPtr<double>(item);
            break;
        case CmdParamKind::NewInt:
            p.hasInt = true;
            p.i = *CmdParamPtr<int32_t>(item);
            p.pointer = CmdParamPtr<int32_t>(item);
            break;
        default: break;
        }
        out.push_back(p);
        ReleaseCmdParam(item, true);
        delete item;
    }
    return out;
}

inline std::vector<int32_t> Codes(const std::vector<tagPosted>& posted)
{
    std::vector<int32_t> codes;
    for (const tagPosted& p : posted) codes.push_back(p.code);
    return codes;
}
