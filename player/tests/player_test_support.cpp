#include "player_test_support.h"

#include <cstdio>
#include <cstdlib>

#include "PlayerCommands.h"
#include "PlayerConfig.h"

using namespace zemplayer;

ScopedPlayerHome::ScopedPlayerHome()
{
    SetPlayerHomeFolder(m_Dir.Dir().c_str());
    setDefaultConfig();
}

ScopedPlayerHome::~ScopedPlayerHome() { SetPlayerHomeFolder(nullptr); }

CommandThreadRunner::CommandThreadRunner(CQue* que) : m_Que(que), m_Ended(CreateEvent1(nullptr, 0, 0, nullptr))
{
    if (CreateThread(nullptr, 0, Run, this, 0, nullptr) == nullptr) {
        fprintf(stderr, "the command thread did not start\n");
        std::abort();
    }
}

CommandThreadRunner::~CommandThreadRunner()
{
    m_Que->SetContent(nullptr);
    // The commands still running use objects the test is about to destroy:
    // a loop that does not end is a failure nothing can recover from.
    if (WaitForSingleObject(m_Ended, 30000) != WAIT_OBJECT_0) {
        fprintf(stderr, "the command thread did not end within 30 s\n");
        std::abort();
    }
    CloseHandle(m_Ended);
}

void* CommandThreadRunner::Run(void* self)
{
    auto* runner = static_cast<CommandThreadRunner*>(self);
    RunCommandLoop(runner->m_Que);
    SetEvent(runner->m_Ended);
    return nullptr;
}

bool PostSyncAndWait(CQue* que, uint32_t ms)
{
    HANDLE event = CreateEvent1(nullptr, 0, 0, nullptr);
    PostCmd(que, CMD_SYNC, CmdParam(event));
    if (WaitForSingleObject(event, ms) != WAIT_OBJECT_0) return false;  // the event stays queued: leave it
    CloseHandle(event);
    return true;
}
