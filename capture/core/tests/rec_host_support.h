#pragma once
// The part of the controller's host a recording does not use (dialogs,
// status item, quit), answered with nothing; the recording tests and the
// capture benchmark add the main queue, message boxes and timers, and the
// machine a recording runs on.

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "ScreenRecControl.h"
#include "ScrenvoHost.h"

using namespace screnvo;

class QuietScrenvoHost : public IScrenvoHost {
public:
    int dialogCount() const override { return 0; }
    bool runVersionDialog() override { return false; }
    void menuChanged() override {}
    void setStatusItem(const StatusItemLook&, bool) override {}
    void refreshStatusItem() override {}
    void quit() override {}
};

// The main queue, dialog threads and timers run when the test says so;
// message boxes answer 1 and are recorded.
class RecHost : public QuietScrenvoHost {
public:
    void postToMainThread(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
    int messageBox(const char* text, int) override
    {
        boxes.emplace_back(text);
        return 1;
    }
    void startDialogThread(std::function<void()> fn) override { posted.push_back(std::move(fn)); }
    int startTimer(double seconds, std::function<void()> fn) override
    {
        timers.push_back({next, seconds, std::move(fn)});
        return next++;
    }
    void cancelTimer(int id) override
    {
        std::erase_if(timers, [id](const Timer& t) { return t.id == id; });
    }

    void RunPosted()
    {
        while (!posted.empty()) {
            auto fn = std::move(posted.front());
            posted.erase(posted.begin());
            fn();
        }
    }
    void FireTimers()
    {
        auto due = std::move(timers);
        timers.clear();
        for (auto& t : due) t.fn();
        RunPosted();
    }

    struct Timer {
        int id;
        double seconds;
        std::function<void()> fn;
    };
    std::vector<Timer> timers;
    std::vector<std::function<void()>> posted;
    std::vector<std::string> boxes;
    int next = 1;
};

// The machine of a test's recordings: its displays and display table
// (entry 0 the main display, then display 0, 1...), its clock and its OS
// version, each the test's own (null: the interface's), a desktop folder,
// and a sleep that runs `sleepCommand` ("true": no test may sleep the
// computer).
class FakeRecMachine : public IRecMachine {
public:
    zem::screen::IScreenDisplays& displays() override { return screens ? *screens : IRecMachine::displays(); }
    bool displayEntry(int32_t no, tagDisplayTableItem& e) override
    {
        if (!table || no < 0 || no + 1 >= int32_t(table->size())) return false;
        e = (*table)[size_t(no) + 1];
        return true;
    }
    int osMajorVersion() override { return osMajor ? *osMajor : IRecMachine::osMajorVersion(); }
    std::string desktopFolder() override { return folder; }
    uint32_t tick() override { return clock ? clock->load() : IRecMachine::tick(); }
    std::string suspendCommand() override { return sleepCommand; }

    zem::screen::IScreenDisplays* screens = nullptr;
    const std::vector<tagDisplayTableItem>* table = nullptr;
    const std::atomic<uint32_t>* clock = nullptr;
    const int* osMajor = nullptr;
    std::string folder;
    std::string sleepCommand = "true";
};
