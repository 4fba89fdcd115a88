#pragma once
// zemcut-harness verbs that act on the controls of a dialog as a person
// would, queued before the verb that opens it. When the next dialog window
// of CLASS shows, its queued actions run at once, in order (before the
// harness's own answer or its 200 ms Cancel):
//   press CLASS CONTROL        clicks the button or check box named CONTROL
//                              (m_ButtonOk, m_ButtonDefault, m_CheckHWEncode)
//   fill CLASS CONTROL VALUE   a text field gets VALUE; a popup chooses the
//                              entry VALUE (a number; -1 none)
//   shot CLASS OUT.png         saves the window's pixels
// Event: {"ev":"dialog-actions","class":..,"done":N,"missing":[..]} once the
// actions ran (missing: controls the window does not have).

#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace zemcut;

class QTimer;
class QWidget;

class HarnessOutDialogs {
public:
    explicit HarnessOutDialogs(std::function<void(const std::string&)> emitLine,
                               std::function<std::string(const std::string&)> quote);
    ~HarnessOutDialogs();
    // Queues one of the verbs above; false on a usage error.
    bool Run(const std::vector<std::string>& words);

private:
    void Poll();

    std::function<void(const std::string&)> m_Emit;
    std::function<std::string(const std::string&)> m_Quote;
    // By window class: the queued verbs, each its words.
    std::map<std::string, std::vector<std::vector<std::string>>> m_Queued;
    QTimer* m_Timer = nullptr;
    QWidget* m_Done = nullptr;
};
