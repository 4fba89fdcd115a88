// The file information dialog: its fields and hidden rows for a finished
// ZEM file and a missing clip, and the repair of a recording killed
// mid-way: the rebuilt copy, a stop at once, and the refusal to write over
// the source itself.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "AviFile.h"
#include "DlgFileInfo.h"
#include "EditorTestHome.h"
#include "TestSupport.h"
#include "play_support.h"

using namespace zemcut;

namespace {

namespace fs = std::filesystem;
using zemcut::DlgFileInfo;

QWidget* Shown(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name) return w;
    return nullptr;
}

// Answers every message box with OK and keeps its text.
class MessageAnswers {
public:
    MessageAnswers()
    {
        m_Timer.setInterval(5);
        QObject::connect(&m_Timer, &QTimer::timeout, &m_Timer, [this] {
            if (QWidget* m = Shown("DlgMessage")) {
                texts.push_back(m->findChild<QLabel*>("labelText1")->text().toStdString());
                m->findChild<QPushButton*>("buttonOk")->click();
            }
        });
        m_Timer.start();
    }
    std::vector<std::string> texts;

private:
    QTimer m_Timer;
};

std::string Bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// Threads of this process that carry the program's own name: the repair's
// worker does; the toolkit's helper threads (started on first use, named
// "QThread", "gmain", "dconf worker"...) do not and are left out.
int ThreadCount()
{
    const auto comm = [](const std::string& path) {
        std::ifstream f(path);
        std::string name;
        std::getline(f, name);
        return name;
    };
    const std::string own = comm("/proc/self/comm");
    int n = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
        if (comm(task.path().string() + "/comm") == own) ++n;
    return n;
}

std::vector<uint32_t> Picture(int32_t i)
{
    std::vector<uint32_t> px(64 * 48);
    for (size_t k = 0; k < px.size(); ++k) px[k] = 0xFF000000u | static_cast<uint32_t>((k + 3 * i) * 2654435761u);
    return px;
}

// The recording of the repair tests, run in its own process and killed
// after some flushes, as a recorder that crashed leaves its file.
TEST(FileInfoRecorderChild, DISABLED_Zem)
{
    std::string path;
    int ready = -1;
    if (!playtest::RecorderChild(&path, &ready)) GTEST_SKIP();
    CAviFile w;
    ASSERT_TRUE(w.WriteOpenZEM(path.c_str(), 64, 48, 30.0, 6, 80, 44100, 2, 16, 1, 0, 1));
    std::vector<uint8_t> pcm(5880, 0);
    for (int32_t i = 0;; ++i) {
        const std::vector<uint32_t> px = Picture(i);
        w.WriteZEMVideo(px.data(), i % 10 == 0);
        w.WriteZEMAudio(pcm.data(), static_cast<int32_t>(pcm.size()));
        if (i % 30 == 29) playtest::FlushRecording(w);
        const char c = 1;
        if (i == 70) {
            ASSERT_EQ(write(ready, &c, 1), 1);
        }
        if (i >= 70) usleep(200);
    }
}

class FileInfoDialog : public EditorTestHome {
protected:
    void TearDown() override
    {
        DlgFileInfo::SetRepairStartHookForTest(nullptr);
        EditorTestHome::TearDown();
    }
    std::shared_ptr<DlgFileInfo> Open(const std::string& path, int32_t type, double sec = 1.0)
    {
        auto d = std::make_shared<DlgFileInfo>();
        d->setM_Path(path.c_str());
        d->setM_FileType(type);
        d->setM_FileSec(sec);
        d->window();
        return d;
    }
    // A recording killed mid-way, made once per test.
    std::string Killed()
    {
        const std::string rec = (home / "rec.zem").string();
        if (!playtest::KillRecorderWhenReady("FileInfoRecorderChild.DISABLED_Zem", rec)) return "";
        return rec;
    }
    std::string Finished()
    {
        const std::string path = (home / "done.zem").string();
        CAviFile w;
        if (!w.WriteOpenZEM(path.c_str(), 64, 48, 25.0, 6, 80, 0, 0, 0, 0, 0, 1)) return "";
        for (int32_t i = 0; i < 5; ++i) {
            const std::vector<uint32_t> px = Picture(i);
            w.WriteZEMVideo(px.data(), i == 0);
        }
        return w.CloseZEM() == 0 ? path : "";
    }
};

TEST_F(FileInfoDialog, FieldsAndRepairButton)
{
    const std::string done = Finished();
    ASSERT_FALSE(done.empty());
    auto d = Open(done, 1, 0.2);
    EXPECT_EQ(d->m_TextPath->text().toStdString(), done);
    EXPECT_EQ(d->m_TextSize->text(), "0MB");
    EXPECT_EQ(d->m_TextTime->text(), "00:00:00 (0.20秒)");
    EXPECT_EQ(d->m_TextVideoWidth->text(), "64");
    EXPECT_EQ(d->m_TextVideoFPS->text(), "25.00FPS");
    EXPECT_EQ(d->m_TextAudioType->text(), "----");
    EXPECT_TRUE(d->m_ButtonRepair->isHidden());
    EXPECT_TRUE(d->m_TextVideoBitrate->isHidden() && d->m_TextVideoBitrateTitle->isHidden());
    EXPECT_TRUE(d->m_TextAudioBitrate->isHidden() && d->m_TextAudioBitrateTitle->isHidden());

    const std::string rec = Killed();
    ASSERT_FALSE(rec.empty());
    auto k = Open(rec, 1);
    EXPECT_FALSE(k->m_ButtonRepair->isHidden());
    EXPECT_EQ(k->m_TextAudioType->text(), "ZE-ADPCM");
    EXPECT_FALSE(k->m_TextAudioBitrate->isHidden());
    EXPECT_FALSE(k->m_TextAudioBitrateTitle->isHidden());
    // The same recording given as a clip: no repair offered.
    EXPECT_TRUE(Open(rec, 2)->m_ButtonRepair->isHidden());
}

TEST_F(FileInfoDialog, RepairWritesTheRecordedFrames)
{
    const std::string rec = Killed();
    ASSERT_FALSE(rec.empty());
    const std::string before = Bytes(rec);
    const std::string fixed = (home / "修復ZEMファイル.zem").string();
    auto d = Open(rec, 1);
    MessageAnswers answers;
    EXPECT_TRUE(d->repairTo(fixed.c_str()));
    EXPECT_EQ(d->getM_RemakeSuccess(), 1);
    EXPECT_TRUE(answers.texts.empty());
    EXPECT_EQ(Bytes(rec), before);

    CAviFile r;
    ASSERT_EQ(r.ReadOpen(fixed.c_str(), 0, 0, 0), CAviFile::kOpenOk);
    const int32_t frames = r.GetIndexNum(r.GetVideoStreamNo());
    EXPECT_GE(frames, 60);  // two flushes of 30 reached the disk
    EXPECT_GE(r.GetAudioStreamNo(), 0);
    const std::string ffprobe = zemtest::FindTool("ffprobe");
    if (!ffprobe.empty()) {
        std::string out;
        ASSERT_EQ(zemtest::RunTool({ffprobe, "-v", "error", "-count_packets", "-select_streams", "v:0", "-show_entries",
                                    "stream=nb_read_packets", "-of", "csv=p=0", fixed},
                                   &out),
                  0);
        EXPECT_EQ(std::stoi(out), frames);
    }
    // The copy is a finished file: no repair offered for it.
    EXPECT_TRUE(Open(fixed, 1)->m_ButtonRepair->isHidden());
}

TEST_F(FileInfoDialog, StopAtOnceFails)
{
    const std::string rec = Killed();
    ASSERT_FALSE(rec.empty());
    auto d = Open(rec, 1);
    // The worker holds until the stop has been pressed.
    std::atomic<bool> stopped{false};
    DlgFileInfo::SetRepairStartHookForTest([&stopped] {
        for (int i = 0; i < 10000 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    QTimer stopper;
    stopper.setInterval(5);
    QObject::connect(&stopper, &QTimer::timeout, &stopper, [&] {
        if (QWidget* p = Shown("DlgProgress"); p && !stopped) {
            EXPECT_EQ(p->windowTitle(), "ZEMファイルの修復");
            p->findChild<QPushButton*>("m_ButtonStop")->click();
            stopped = true;
        }
    });
    stopper.start();
    MessageAnswers answers;
    const int threads = ThreadCount();
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(d->repairTo((home / "out.zem").c_str()));
    EXPECT_TRUE(stopped);
    EXPECT_GE(t.elapsed(), 500);  // the failure comes half a second later
    EXPECT_EQ(d->getM_RemakeSuccess(), 0);
    EXPECT_EQ(answers.texts, std::vector<std::string>{"修復は失敗しました"});
    EXPECT_LE(ThreadCount(), threads);
}

TEST_F(FileInfoDialog, RefusesTheSourceAsDestination)
{
    const std::string rec = Killed();
    ASSERT_FALSE(rec.empty());
    const std::string before = Bytes(rec);
    const std::string hard = (home / "hard.zem").string();
    ASSERT_EQ(link(rec.c_str(), hard.c_str()), 0);
    const std::string dotted = (home / "." / "rec.zem").string();
    auto d = Open(rec, 1);
    for (const std::string& dst : {rec, hard, dotted}) {
        SCOPED_TRACE(dst);
        MessageAnswers answers;
        EXPECT_FALSE(d->repairTo(dst.c_str()));
        EXPECT_EQ(answers.texts, std::vector<std::string>{"修復元と同じファイルは指定できません"});
        EXPECT_FALSE(Shown("DlgProgress"));
        EXPECT_EQ(Bytes(rec), before);
    }
}

}  // namespace
