#pragma once
// Running the recording dialogs modal in a test: the test's act works the
// controls once the window shows; a refused OK is answered by taking the
// message box's text, pressing its OK and cancelling the dialog.

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <cstring>
#include <functional>
#include <memory>

#include "DlgCapture.h"
#include "widgets_support.h"

using namespace screnvo;

namespace dlgcapture_test {

// A record every field of which both dialogs accept.
inline tagRecMode GoodMode()
{
    tagRecMode m{};
    m.displayno = 0;
    m.framerate = 30.0;
    m.quality = 90;
    m.audio = 0;
    std::strcpy(m.curaudioname, "----");
    m.boostratio = 1;
    m.volume = 100;
    m.outwidth = 854;
    m.outheight = 480;
    m.limitsec = 60;
    m.limitsize = 10.0;
    m.deloldfile = 1;
    m.maxfilenum = 2;
    m.cursor = 1;
    m.iconblink = 1;
    m.zemtype = 2;
    std::strcpy(m.path, "/tmp/rec/Screnvo.mp4");
    return m;
}

// The message box's text into `messages`, its OK pressed, then `after`.
inline void AnswerMessage(QStringList* messages, std::function<void()> after)
{
    widgets_test::WhenShown("DlgMessage", [messages, after](QWidget* box) {
        if (auto* label = box->findChild<QLabel*>("labelText1")) *messages << label->text();
        if (after) QTimer::singleShot(0, after);
        for (auto* b : box->findChildren<QPushButton*>())
            if (b->text() == "OK") b->click();
    });
}

// Runs `dlg` modal on the main thread; `act` runs once its window shows.
template <class Dlg>
int64_t RunModal(const std::shared_ptr<Dlg>& dlg, const QString& window, std::function<void(Dlg&)> act)
{
    widgets_test::WhenShown(window, [dlg, act](QWidget*) { act(*dlg); });
    return dlg->doModal(nullptr);
}

}  // namespace dlgcapture_test
