#pragma once
// The part of the controller's host a recording does not use (dialogs,
// status item, quit), answered with nothing; the recording tests and the
// capture benchmark add the main queue, message boxes and timers.

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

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
