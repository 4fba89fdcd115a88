#pragma once
// Ends of joinable threads (the portability layer's CreateJoinableThread):
// the owner's join with a word in the log when it takes long.

#include <cstdint>
#include <functional>

#include "winport.h"

// Joins a joinable thread and clears *thread (NULL: nothing to do). When
// the thread has not ended within `warnMs`, says so on stderr, naming
// `who`, and goes on waiting: a hang shows in the log, and the thread never
// outlives what it uses.
void JoinThreadLogged(HANDLE* thread, uint32_t warnMs, const char* who);
// The same join for the main thread, whose events the thread may be waiting
// for (a message it shows, a window it changes): runs `events` each time
// `sliceMs` pass without the thread's end, and once more after it.
void JoinThreadHandlingEvents(HANDLE* thread, uint32_t sliceMs, uint32_t warnMs, const char* who,
                              const std::function<void()>& events);
// Threads started detached since the process began: lets tests show that
// an owner's start and stop leave no thread behind to end on its own.
uint64_t DetachedThreadStartsForTest();
