// A dialog thread the system refuses to start: the starter says so, runs
// nothing, and leaves neither the view nor the close button locked.

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <atomic>

#include "MyBaseView.h"
#include "MyModalDialog.h"
#include "SmallDialogs.h"
#include "winport.h"

namespace {

TEST(DialogThreadStart, RefusedThreadLeavesTheDialogUsable)
{
    auto dlg = std::make_shared<DlgAdrInput>();
    dlg->doDialog(nullptr, false);
    QDialog* w = dlg->m_MyWindow();
    auto* view = w->findChild<MyBaseView*>("baseView");
    ASSERT_NE(view, nullptr);
    const long holders = dlg.use_count();

    std::atomic<bool> ran{false};
    {
        CThreadStartRefusalForTest refusal(1);
        EXPECT_FALSE(dlg->startDlgThread(view, [&ran] { ran = true; }));
    }
    EXPECT_FALSE(view->m_DisableView());
    EXPECT_TRUE(dlg->closeButtonEnabled());
    EXPECT_EQ(dlg.use_count(), holders) << "the thread's record must not keep the dialog alive";
    QApplication::processEvents();  // anything wrongly queued for the main thread runs now
    EXPECT_FALSE(ran.load());

    // The dialog still ends by its button.
    dlg->m_TextInput->setText("typed");
    QTest::mouseClick(dlg->m_ButtonOk, Qt::LeftButton);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(dlg->m_StringEdit, QString("typed"));
    g_ModelessDlg.reset();
    EXPECT_EQ(g_DialogCount.load(), 0);
}

}  // namespace
