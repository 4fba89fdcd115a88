/*
 * Plays back scripted answers and holds queued callbacks until a test runs them, so deferred work
 * happens at a known point. Dialog threads run in line, one after another, on the caller's thread.
 * runAll drains the posted queue first and again after each of them, so what one thread posts has
 * run before the next starts.
 */
#include "FakeScrenvoHost.h"

#include <algorithm>

using namespace screnvo;

int FakeScrenvoHost::messageBox(const char* text, int)
{
    boxes.push_back(text);
    if (answers.empty()) return 1;
    const int a = answers.front();
    answers.pop_front();
    return a;
}

bool FakeScrenvoHost::runVersionDialog()
{
    ++versionRuns;
    if (versionRetries.empty()) return false;
    const bool retry = versionRetries.front();
    versionRetries.pop_front();
    return retry;
}

void FakeScrenvoHost::setStatusItem(const StatusItemLook& l, bool create)
{
    look = l;
    if (create) ++statusCreates;
}

void FakeScrenvoHost::runPosted()
{
    while (!posted.empty()) {
        auto fn = std::move(posted.front());
        posted.pop_front();
        fn();
    }
}

void FakeScrenvoHost::runAll()
{
    runPosted();
    while (!dialogThreads.empty()) {
        auto fn = std::move(dialogThreads.front());
        dialogThreads.pop_front();
        fn();
        runPosted();
    }
}

int FakeScrenvoHost::startTimer(double seconds, std::function<void()> fn)
{
    timerStarts.push_back(seconds);
    timers.push_back({nextTimerId, seconds, std::move(fn)});
    return nextTimerId++;
}

void FakeScrenvoHost::cancelTimer(int id)
{
    std::erase_if(timers, [id](const Timer& t) { return t.id == id; });
}

void FakeScrenvoHost::fireTimers()
{
    // Moved out first, so a timer started by a callback lands in the emptied list and waits for
    // the next call.
    std::vector<Timer> due = std::move(timers);
    timers.clear();
    for (Timer& t : due) t.fn();
    runPosted();
}
