// The editor's one- and two-type open panels, and its wheel events, driven
// without a person.
#include "EditorFilePanels.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <cstring>

#include "EditCmdItem.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "EditorWheel.h"
#include "FakeCommandTargets.h"
#include "FakeEditorHost.h"
#include "FilePanels.h"
#include "Que.h"

using namespace zemcut;

namespace {

// Drive's callback copies the panel's settings in here while the dialog is at hand. Each driven
// panel overwrites the values of the one before, so check them before driving the next.
struct PanelSeen {
    QStringList filters;
    QString title;
    QString prompt;
    bool readOnly = false;
    bool resolvesLinks = false;
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
};

// Drives the next panels: records what they offer, then chooses `file`
// (or cancels when it is empty).
void Drive(PanelSeen& seen, const QString& file)
{
    // The callback holds `seen` by reference but `file` by value, so the PanelSeen must live as
    // long as the driver is installed.
    SetFilePanelDriverForTest([&seen, file](QFileDialog* p) {
        seen.filters = p->nameFilters();
        seen.title = p->windowTitle();
        seen.prompt = p->labelText(QFileDialog::Accept);
        seen.readOnly = p->testOption(QFileDialog::ReadOnly);
        // Qt's option is worded the other way round, hence the negation.
        seen.resolvesLinks = !p->testOption(QFileDialog::DontResolveSymlinks);
        seen.mode = p->fileMode();
        if (file.isEmpty()) {
            p->reject();
        } else {
            p->selectFile(file);
            // QFileDialog keeps its own accept() protected. The call goes through the public one
            // of QDialog and, being virtual, still runs the file dialog's checks.
            static_cast<QDialog*>(p)->accept();
        }
    });
}

}  // namespace

TEST(EditorFilePanels, OfferOnlyTheirTypesAndLeaveTheBufferOnCancel)
{
    QTemporaryDir dir;
    const QString file = dir.path() + "/areas.zezl";
    // The file has to exist on disk, because a dialog in ExistingFile mode does not accept a name
    // it cannot find.
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();

    PanelSeen seen;
    char path[kPanelPathBytes];
    std::strcpy(path, "sentinel");
    // An empty name makes the driver reject, so the call must return 0 and leave the sentinel in
    // the buffer.
    Drive(seen, QString());
    EXPECT_EQ(OpenFilePanelType("開く", "開く", path, "zezl"), 0);
    EXPECT_STREQ(path, "sentinel");

    Drive(seen, file);
    EXPECT_EQ(OpenFilePanelType(kOpenPanelText, kOpenPanelText, path, "zezl"), 1);
    EXPECT_EQ(QString::fromUtf8(path), file);
    EXPECT_EQ(seen.filters, QStringList{"*.zezl"});
    EXPECT_EQ(seen.title, QStringLiteral("開く"));
    EXPECT_EQ(seen.prompt, QStringLiteral("開く"));
    EXPECT_EQ(seen.mode, QFileDialog::ExistingFile);  // one existing file
    EXPECT_TRUE(seen.readOnly);                       // no new folders
    EXPECT_TRUE(seen.resolvesLinks);

    Drive(seen, QString());
    EXPECT_EQ(OpenFilePanelType(kGifMaskPanelTitle, kOpenPanelText, path, "gif"), 0);
    EXPECT_EQ(seen.filters, QStringList{"*.gif"});
    EXPECT_EQ(seen.title, QStringLiteral("gifマスクの指定"));

    Drive(seen, QString());
    EXPECT_EQ(OpenFilePanelType2("解析ファイル", "選択", path, "zeaa", "zeav"), 0);
    // Two extensions make one filter entry with a space between the patterns, so both kinds are
    // listed together rather than as two choices.
    EXPECT_EQ(seen.filters, QStringList{"*.zeaa *.zeav"});
    EXPECT_EQ(seen.title, QStringLiteral("解析ファイル"));
    // The buffer still holds the path chosen in the second run, after two cancelled panels.
    EXPECT_EQ(QString::fromUtf8(path), file);
    // The driver refers to the local `seen`, so it is removed before that goes out of scope.
    SetFilePanelDriverForTest(nullptr);
}

namespace {

class EditorWheel : public EditorTestHome {};

QWheelEvent Wheel(QPoint angle)
{
    // The empty QPoint is the pixel delta, so the angle delta alone carries the movement.
    return QWheelEvent(QPointF(10, 10), QPointF(10, 10), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                       Qt::NoScrollPhase, false);
}

}  // namespace

TEST_F(EditorWheel, VerticalNotchesBecomeStepsSidewaysNothing)
{
    CallLog log;
    FakeEditorHost host;
    FakeCommandTarget target(&host, nullptr, log);
    struct Case {
        QPoint angle;
        int32_t arg;  // 0: nothing posted
    };
    const Case cases[] = {
        {{0, -120}, -120},                              // toward the user: forward
        {{0, 240}, 240},   {{0, 1}, 1}, {{120, 0}, 0},  // sideways
        {{0, 0}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle.x() * 1000 + c.angle.y());
        // Cleared for each event, so that what an earlier post left here cannot affect this case.
        target.m_GotoCmdWaitNum = 0;
        EXPECT_EQ(PostWheelEvent(target, Wheel(c.angle)), c.arg != 0);
        // GetContent has to take the item off the queue: the sideways case expects null right
        // after a case that posted one. The test then deletes what it took.
        auto* item = static_cast<tagEditCmdItem*>(EditorState().m_CmdQue->GetContent(0));
        ASSERT_EQ(item != nullptr, c.arg != 0);
        if (!item) continue;
        EXPECT_EQ(item->cmd, 300);
        EXPECT_EQ(item->arg, c.arg);
        delete item;
    }
}
