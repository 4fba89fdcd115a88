#pragma once
// A test with fresh editor globals, a sound ring and a controller on a fake
// host with the test's control bar; torn down again, commands and all.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "CommandThread.h"
#include "EditorState.h"
#include "FakeEditorHost.h"
#include "RingBuf.h"

using namespace zemcut;

// A control bar that keeps what the controller tells it.
class TimelineBar : public IControlBarModel {
public:
    double getSeekPos() override { return curPos; }
    double getCurPos() override { return curPos; }
    double getVolume() override { return 1.0; }
    int32_t getMute() override { return 0; }
    void setMute(int32_t) override {}
    double getMark(int32_t which) override { return marks[which ? 1 : 0]; }
    void setMark(int32_t which, double s) override { marks[which ? 1 : 0] = s; }
    void setAllLen(double l) override { allLen = l; }
    double getAllLen() override { return allLen; }
    void setCurPos(double s) override { curPos = s; }
    void setText(const char* t) override { text = t; }
    void setPlayStat(int32_t p) override { playStat = p; }
    void setBlockMark(int32_t n, const double* table) override { blocks.assign(table, table + n); }

    // The preview's draw thread reads it while the timer sets it (the real
    // bar holds its lock for both); a bar assigned anew copies the value.
    struct SharedPos {
        std::atomic<double> v;
        SharedPos(double d = 0.0) : v(d) {}
        SharedPos(const SharedPos& o) : v(o.v.load()) {}
        SharedPos& operator=(const SharedPos& o)
        {
            v.store(o.v.load());
            return *this;
        }
        SharedPos& operator=(double d)
        {
            v.store(d);
            return *this;
        }
        operator double() const { return v.load(); }
    };
    SharedPos curPos{0.0};
    double allLen = -1.0;
    double marks[2] = {-1.0, -1.0};
    std::string text;
    int32_t playStat = 0;
    std::vector<double> blocks;
};

template <class Bar = TimelineBar>
class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        EditorStateShutdown();
        EditorStateInit();
        EditorState().m_SoundRingBuf->AllocBuf(AppDelegate::kSoundRingBytes);
        app = std::make_unique<AppDelegate>(&host);
        app->initProperty();
        app->setControlBar(&bar);
    }
    void TearDown() override
    {
        app->playStop(false);
        host.RunPosted();
        app.reset();
        DiscardEditCmds(EditorState().m_CmdQue);
        EditorStateShutdown();
        EditorStateInit();
    }

    FakeEditorHost host;
    Bar bar;
    std::unique_ptr<AppDelegate> app;
};
