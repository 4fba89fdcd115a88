/*
 * Supplies the settings, threads and waits that tests of the player core run on. A scoped home
 * folder gives the settings files a place of their own. The command runner starts the real loop on
 * a thread; its destructor ends the queue and waits on an event which the thread sets last. A sync
 * command posted behind others tells when they are done. A further thread keeps rewriting shared
 * settings, to run against code that reads them.
 */
#include "player_test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerState.h"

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

SetupDialogsWriting::SetupDialogsWriting(std::string libPath) : m_LibPath(std::move(libPath))
{
    m_Thread = std::thread([this] {
        tagPlayerConfig& c = PlayerState().m_Config;
        for (int i = 0; !m_Done.load(); i++) {
            {
                std::lock_guard<std::mutex> names(PlayerState().m_SharedNamesLock);
                std::memset(c.m_LibPath, 0, sizeof c.m_LibPath);
                // At most size - 1 bytes go into the zeroed field, so a path that is too long is
                // cut and still ends in a NUL.
                std::memcpy(c.m_LibPath, m_LibPath.data(), std::min(m_LibPath.size(), sizeof c.m_LibPath - 1));
            }
            c.m_ResumeMode = i % 3;
            c.m_SeekPreviewLocal = static_cast<uint8_t>(1 + i % 4);
            c.m_SeekPreviewNet = static_cast<uint8_t>(1 + (i + 1) % 4);
            c.m_OverlayButton = static_cast<uint8_t>(i % 3);
            c.m_NoRotation = static_cast<uint8_t>(i % 2);
            c.m_CnvType = i % 3;
            c.m_CnvSize = i % kCnvSizeCount;
            c.m_CnvRate = i % kCnvRateCount;
            m_Rounds = i + 1;
            std::this_thread::yield();
        }
    });
}

SetupDialogsWriting::~SetupDialogsWriting() { Stop(); }

int SetupDialogsWriting::Stop()
{
    // After the first Stop the thread is no longer joinable, so the destructor's own call does
    // nothing more.
    if (m_Thread.joinable()) {
        while (m_Rounds.load() < 2) std::this_thread::yield();
        m_Done = true;
        m_Thread.join();
    }
    // The counter holds i + 1, so one less is the number of the last round, whose values the
    // settings now have.
    return m_Rounds.load() - 1;
}
