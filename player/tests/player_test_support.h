#pragma once
// Shared pieces of the player core tests: a settings folder of their own,
// the command thread on a test queue, and CMD_SYNC with a deadline.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "Que.h"
#include "TestSupport.h"
using zemtest::FileExists;
using zemtest::TempDir;

// A fresh home folder for the settings files, set for the life of the
// object; the defaults are loaded into the blocks.
class ScopedPlayerHome {
public:
    ScopedPlayerHome();
    ~ScopedPlayerHome();
    ScopedPlayerHome(const ScopedPlayerHome&) = delete;
    ScopedPlayerHome& operator=(const ScopedPlayerHome&) = delete;
    std::string File(const char* name) const { return m_Dir / name; }
    const std::string& Path() const { return m_Dir.Dir(); }

private:
    TempDir m_Dir;
};

// Runs RunCommandLoop on the queue in a thread of its own; the destructor
// posts the stop item and waits (with a deadline) for the loop to return,
// so the fakes the commands use outlive it.
class CommandThreadRunner {
public:
    explicit CommandThreadRunner(CQue* que);
    ~CommandThreadRunner();
    CommandThreadRunner(const CommandThreadRunner&) = delete;
    CommandThreadRunner& operator=(const CommandThreadRunner&) = delete;

private:
    static void* Run(void* self);
    CQue* m_Que;
    HANDLE m_Ended;
};

// A double member of the packed settings blocks, by value: gtest's
// comparisons bind references, which a packed member may not take.
inline double Field(double value) { return value; }

// Posts CMD_SYNC with a new event and waits for it at most `ms`; true when
// it was set (every command posted before it has run or was discarded).
bool PostSyncAndWait(CQue* que, uint32_t ms = 10000);

// The setup dialogs' OKs writing their fields on a thread of their own, as
// the main thread does, until Stop: the library folder `libPath` under the
// shared names' lock, the rest (resume mode, seek previews, overlay
// button, rotation, conversion choices) under none. Stop waits for two
// rounds at least and returns the number of the last round written.
class SetupDialogsWriting {
public:
    explicit SetupDialogsWriting(std::string libPath);
    ~SetupDialogsWriting();
    SetupDialogsWriting(const SetupDialogsWriting&) = delete;
    SetupDialogsWriting& operator=(const SetupDialogsWriting&) = delete;
    int Stop();

private:
    std::string m_LibPath;
    std::atomic<bool> m_Done{false};
    std::atomic<int> m_Rounds{0};
    std::thread m_Thread;
};
