/*
 * Lets editor tests run without a window, message boxes or file panels. Posted functions wait in a
 * queue until the test runs them, boxes and panels take their results from answers queued
 * beforehand, and the requests are recorded for comparison. One mutex covers the posted functions,
 * messages and message answers; panel answers and window state are handled without it.
 */
#include "FakeEditorHost.h"

#include <algorithm>
#include <cstring>

using namespace zemcut;

void FakeEditorHost::SetWindowFrame(const tagWindowFrame& f)
{
    // A window keeps to its minimum size, as a real one does.
    frame = {f.x, f.y, std::max(f.cx, minCx), std::max(f.cy, minCy)};
}

void FakeEditorHost::SetMinimumSize(int cx, int cy)
{
    minCx = cx;
    minCy = cy;
    // Raising the minimum grows a smaller frame at once; lowering it leaves the frame alone.
    frame.cx = std::max(frame.cx, cx);
    frame.cy = std::max(frame.cy, cy);
}

void FakeEditorHost::ToggleFullScreen()
{
    fullScreen = !fullScreen;
    log.push_back(fullScreen ? "full-on" : "full-off");
}

void FakeEditorHost::ContentSize(int& cx, int& cy)
{
    tagWindowFrame f = WindowFrame();
    cx = f.cx;
    cy = f.cy;
}

void FakeEditorHost::PointerPosition(int& x, int& y)
{
    x = pointerX;
    y = pointerY;
}

tagWindowFrame FakeEditorHost::screenFrame() const
{
    const tagScreenRect& s = screens.at(0);
    return {s.x, s.y, s.cx, s.cy};
}

void FakeEditorHost::PostToMain(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Posted.push_back(std::move(fn));
}

int FakeEditorHost::ShowMessage(const char* text, uint32_t flags)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Messages.emplace_back(text ? text : "", flags);
    // The message is recorded before this, so an unanswered one still shows up in Messages().
    if (m_Answers.empty()) return 0;
    int a = m_Answers.front();
    m_Answers.pop_front();
    return a;
}

int FakeEditorHost::RunPosted()
{
    int n = 0;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Posted.empty()) return n;
            fn = std::move(m_Posted.front());
            m_Posted.pop_front();
        }
        // Runs with the mutex released, so fn may call PostToMain itself; what it posts runs in
        // this same loop and is counted.
        fn();
        ++n;
    }
}

size_t FakeEditorHost::PostedCount()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Posted.size();
}

void FakeEditorHost::AnswerMessages(std::vector<int> answers)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Answers.assign(answers.begin(), answers.end());
}

std::vector<std::pair<std::string, uint32_t>> FakeEditorHost::Messages()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Messages;
}

namespace {

int AnswerPanel(std::deque<std::string>& answers, char* path)
{
    if (answers.empty()) return 0;
    const std::string a = answers.front();
    answers.pop_front();
    // An empty answer acts as a cancelled panel. The longest path accepted is 1023 characters plus
    // its terminator, and a refused answer is used up too.
    if (a.empty() || a.size() >= 1024) return 0;
    std::memcpy(path, a.c_str(), a.size() + 1);
    return 1;
}

}  // namespace

int FakeEditorHost::ChooseOpenFile(const char* title, const char* prompt, const char* const* types, char* path)
{
    std::string line = std::string("open ") + title + "|" + prompt + "|";
    // The list ends at a null pointer, and a null list adds nothing.
    for (const char* const* t = types; t && *t; ++t) line += std::string(t == types ? "" : ",") + *t;
    panels.push_back(line);
    return AnswerPanel(panelAnswers, path);
}

int FakeEditorHost::ChooseSaveFile(const char* name, char* path)
{
    panels.push_back(std::string("save ") + name);
    return AnswerPanel(panelAnswers, path);
}
