#pragma once
// zemcut-harness verb of the settings dialogs:
//   fill CLASS CODE NAME=VALUE ...  the next dialog of that class (window
//                      name: DlgAspect, DlgNew, ...) gets its controls set
//                      as it shows (a line edit takes the text, a check box
//                      is clicked when its state differs from VALUE 0/1, a
//                      popup takes the index as the user would choose it, a
//                      slider the value), then ends with CODE: 1 OK (its
//                      default button), 0 Cancel. It acts before the dialog
//                      verbs' unanswered time runs out.
// Event: {"ev":"fill","class":..,"code":..,"set":N,"missing":[names]}.

#include <functional>
#include <string>
#include <vector>

using namespace zemcut;

class QTimer;

class HarnessSettings {
public:
    HarnessSettings(std::function<void(const std::string&)> emitLine,
                    std::function<std::string(const std::string&)> quote);
    ~HarnessSettings();
    // Runs the verb above; false on a usage error.
    bool Run(const std::vector<std::string>& words);

private:
    struct Fill {
        std::string cls;
        int code = 0;
        std::vector<std::pair<std::string, std::string>> values;
    };
    void Poll();

    std::function<void(const std::string&)> m_Emit;
    std::function<std::string(const std::string&)> m_Quote;
    std::vector<Fill> m_Fills;
    QTimer* m_Timer = nullptr;
};
