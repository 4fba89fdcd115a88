#pragma once
// A host for the controller in tests: the main queue and the dialog
// threads are queues the test runs on its own thread, message boxes are
// answered from a script, and every call is recorded.

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ScrenvoHost.h"
#include "StatusMenu.h"

using namespace screnvo;

class FakeScrenvoHost : public IScrenvoHost {
public:
    void postToMainThread(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
    // Answers from `answers` in order (1 when it runs out); texts recorded.
    int messageBox(const char* text, int buttons) override;
    void startDialogThread(std::function<void()> fn) override { dialogThreads.push_back(std::move(fn)); }
    int dialogCount() const override { return dialogs; }
    bool runVersionDialog() override;
    void menuChanged() override { ++menuBuilds; }
    void setStatusItem(const StatusItemLook& l, bool create) override;
    void refreshStatusItem() override { ++refreshes; }
    void quit() override { ++quits; }
    int startTimer(double seconds, std::function<void()> fn) override;
    void cancelTimer(int id) override;

    // Runs queued main-thread work (and what it queues) until none is left.
    void runPosted();
    // Runs every started dialog thread, then the main-thread work it posts,
    // until neither is left.
    void runAll();
    // Fires the pending timers (in the order they were started) and the
    // main-thread work they post; timers they start stay pending.
    void fireTimers();

    struct Timer {
        int id;
        double seconds;
        std::function<void()> fn;
    };
    std::vector<Timer> timers;        // pending
    std::vector<double> timerStarts;  // every start's delay
    int nextTimerId = 1;

    std::deque<std::function<void()>> posted;
    std::deque<std::function<void()>> dialogThreads;
    std::deque<int> answers;
    std::vector<std::string> boxes;
    std::deque<bool> versionRetries;  // what each version dialog asks
    int versionRuns = 0;
    int dialogs = 0;
    int menuBuilds = 0;
    int refreshes = 0;
    int quits = 0;
    int statusCreates = 0;
    StatusItemLook look;
};
