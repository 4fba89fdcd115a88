#pragma once
// The part of the controller's host a recording does not use (dialogs,
// status item, quit), answered with nothing; the recording tests and the
// capture benchmark add the main queue, message boxes and timers.

#include "ScrenvoHost.h"

class QuietScrenvoHost : public IScrenvoHost {
public:
    int dialogCount() const override { return 0; }
    bool runVersionDialog() override { return false; }
    void menuChanged() override {}
    void setStatusItem(const StatusItemLook&, bool) override {}
    void refreshStatusItem() override {}
    void quit() override {}
};
