// Stand-ins for the calls of ControllerCalls.h, replaced one by one as the
// recording, monitor, magnifier and menu code is added.

#include "ControllerCalls.h"

#include <cstdio>

bool screenRec_IsRecording() { return false; }

void screenRec_End() {}

bool RecMon_SelectOutDevByName(const char*) { return false; }

int RecMon_Start(const char*) { return -1; }

void RecMon_Stop() {}

void endVideoMonitor() {}

void startVideoMonitor() {}

void updateMenu() {}

std::string ScreenRec_FormatSize(int64_t bytes)
{
    char text[128];
    const double b = static_cast<double>(bytes);
    if (bytes > 999999999)
        snprintf(text, sizeof text, "%.1fGB", b / 1e9);
    else if (bytes > 999999)
        snprintf(text, sizeof text, "%.1fMB", b / 1e6);
    else
        snprintf(text, sizeof text, "%.1fkB", b / 1e3);
    return text;
}
