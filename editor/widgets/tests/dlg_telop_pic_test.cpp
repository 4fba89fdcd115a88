// The composition dialog on the controller with its recording host: adding
// pictures and movies with and without marks, refusals, the test rectangle
// and its command, file information of a vanished movie, loading lists,
// and list changes while other threads compose frames.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "AviFile.h"
#include "ControllerFixture.h"
#include "DialogThreads.h"
#include "DlgTelopPic.h"
#include "EditCmdItem.h"
#include "EditorState.h"
#include "MyBaseView.h"
#include "PictureChain.h"
#include "Que.h"
#include "ZemClipParam.h"

using namespace zemcut;

namespace {

class TelopMarkBar : public TimelineBar {
public:
    void setTelopPicMark(uint32_t n, tagTelopPicMark* m) override
    {
        // The array belongs to the bar from here on and is freed on return, after the marks are
        // copied. A null m gives an empty list whatever n says.
        std::unique_ptr<tagTelopPicMark[]> own(m);
        std::lock_guard<std::mutex> lock(mutex);
        marks.assign(m, m + (m ? n : 0));
    }
    std::mutex mutex;
    std::vector<tagTelopPicMark> marks;
};

// The {x, y} of every command 200 waiting on the queue (others dropped).
std::vector<std::pair<int32_t, int32_t>> TakeAreaCommands()
{
    // Items are taken off the queue and deleted here, so a call whose result is ignored serves to
    // clear the queue before a step whose commands are to be counted.
    std::vector<std::pair<int32_t, int32_t>> out;
    while (EditorState().m_CmdQue->GetContentNum() > 0) {
        auto* item = static_cast<tagEditCmdItem*>(EditorState().m_CmdQue->GetContent(0));
        if (!item) continue;
        if (item->cmd == kEditCmdTelopArea && item->data) {
            // The data is a pair of int32_t allocated as an array, and is freed in that form once
            // x and y are copied.
            std::unique_ptr<int32_t[]> xy(static_cast<int32_t*>(item->data));
            out.emplace_back(xy[0], xy[1]);
        }
        delete item;
    }
    return out;
}

// Keeps the event loop running while it waits. A predicate that is always false turns it into a
// pause of ms in which events are still handled.
bool WaitFor(const std::function<bool()>& pred, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

bool WriteMovie(const std::string& path, int32_t frames)
{
    CAviFile avi;
    // 8 by 6 pixels at 10 frames a second: the 300 frames the tests write make a movie of 30 s,
    // from which their expected end times follow.
    if (!avi.WriteOpenZEM(path.c_str(), 8, 6, 10.0, 1, 90, 0, 0, 0, 0, 0, 1)) return false;
    std::vector<uint32_t> f(8 * 6, 0xff336699u);
    for (int32_t i = 0; i < frames; ++i) avi.WriteZEMVideo(f.data(), i % 30 == 0);
    return avi.CloseZEM() == 0;
}

class DlgTelopPicTest : public ControllerTest<TelopMarkBar> {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        tagaddPlayListParam p = ZemClipParam(60.0);
        p.width = 640;
        p.height = 480;
        ASSERT_EQ(app->addPlayList(&p), 1);
        // The process id keeps test processes that run side by side out of each other's folder.
        dir = std::filesystem::temp_directory_path() / ("dlg_telop_pic_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        png = (dir / "logo.png").string();
        QImage img(6, 4, QImage::Format_ARGB32);
        // The first test looks for this alpha of 128 in the top byte of the loaded pixel.
        img.fill(QColor(255, 0, 0, 128));
        ASSERT_TRUE(img.save(QString::fromStdString(png)));
        movie = (dir / "clip.zem").string();
        ASSERT_TRUE(WriteMovie(movie, 300));
        TakeAreaCommands();
    }
    void TearDown() override
    {
        // The dialog refers to app, so it goes before the base class takes the controller down.
        dlg.reset();
        TakeAreaCommands();
        ControllerTest::TearDown();
        std::filesystem::remove_all(dir);
    }
    DlgTelopPic& Open()
    {
        dlg = std::make_shared<DlgTelopPic>(*app);
        dlg->window();
        return *dlg;
    }
    std::vector<std::string> Paths()
    {
        std::vector<std::string> p;
        for (int32_t i = 0; i < app->m_TelopPic.num; ++i) p.emplace_back(app->m_TelopPic.items[i].path);
        return p;
    }
    // The reference points into the list itself, so fetch it anew after items were added, moved or
    // deleted.
    const tagTelopPicItem& Item(int32_t i) { return app->m_TelopPic.items[i]; }

    std::filesystem::path dir;
    std::string png, movie;
    std::shared_ptr<DlgTelopPic> dlg;
};

}  // namespace

TEST_F(DlgTelopPicTest, AddedItemsTakeTheMarksOrTheCurrentPosition)
{
    DlgTelopPic& d = Open();
    EXPECT_EQ(d.m_TextStart->text(), "0.000");
    EXPECT_EQ(d.m_TextX->text(), "0");
    EXPECT_FALSE(d.m_ButtonDel->isEnabled());

    // With no marks set, an item starts at the current position, and a picture, having no length
    // of its own, runs to 99999.
    bar.curPos = 12.5;
    ASSERT_TRUE(d.addFile(png.c_str()));
    ASSERT_EQ(app->m_TelopPic.num, 1);
    EXPECT_EQ(Item(0).kind, 0);
    EXPECT_EQ(Item(0).start, 12.5);
    EXPECT_EQ(Item(0).end, 99999.0);
    EXPECT_EQ(Item(0).cx, 6);
    EXPECT_EQ(Item(0).cy, 4);
    EXPECT_EQ(Item(0).picture[0] >> 24, 128u);

    // The end is the second mark or the start plus the movie's 30 s, whichever comes first: marks
    // 10 and 100 give 10 + 30 = 40, marks 10 and 20 give 20.
    struct Case {
        double m0, m1, start, end;
    } cases[] = {{10, 100, 10, 40}, {10, 20, 10, 20}};
    for (const Case& c : cases) {
        bar.setMark(0, c.m0);
        bar.setMark(1, c.m1);
        ASSERT_TRUE(d.addFile(movie.c_str()));
        const tagTelopPicItem& it = Item(app->m_TelopPic.num - 1);
        EXPECT_EQ(it.kind, 1);
        EXPECT_NE(it.movie, nullptr);
        EXPECT_EQ(it.cx, 8);
        EXPECT_DOUBLE_EQ(it.start, c.start);
        EXPECT_DOUBLE_EQ(it.end, c.end);
        EXPECT_EQ(d.selectedRow(), app->m_TelopPic.num - 1);
        EXPECT_EQ(d.m_TextEnd->text(), QString::asprintf("%.3lf", c.end));
    }
    EXPECT_EQ(d.m_TableViewList->item(0, 0)->text(), "logo.png");
    {
        std::lock_guard<std::mutex> lock(bar.mutex);
        ASSERT_EQ(bar.marks.size(), 3u);
        EXPECT_EQ(bar.marks[2].m_Kind, 1);
        EXPECT_DOUBLE_EQ(bar.marks[1].m_EndSec, 40.0);
    }

    // Fields are stored when the editing ends; what does not read is 0.
    d.m_TextX->setText("-25");
    d.m_TextY->setText("abc");
    d.m_TextFadein->setText("1.5");
    // setText alone does not raise editingFinished, so it is emitted by hand. The signal of this
    // one field stores x and y along with the fade.
    emit d.m_TextFadein->editingFinished();
    EXPECT_EQ(Item(2).x, -25);
    EXPECT_EQ(Item(2).y, 0);
    EXPECT_EQ(Item(2).fadeIn, 1.5);

    // Reordering and deleting move the readers with their items.
    d.onMoveUp();
    EXPECT_EQ(d.selectedRow(), 1);
    EXPECT_EQ(Item(1).x, -25);
    // The item with x -25 has moved up to row 1 and is the one deleted. The first movie, pushed
    // down to row 2 by the move, comes back to row 1 and must still have its reader.
    d.onDel();
    EXPECT_EQ(Paths(), (std::vector<std::string>{png, movie}));
    EXPECT_EQ(d.selectedRow(), 1);
    EXPECT_NE(Item(1).movie, nullptr);
}

TEST_F(DlgTelopPicTest, FilesThatCannotBeComposedAreRefused)
{
    const std::string text = (dir / "notes.txt").string();
    std::ofstream(text) << "just text\n";
    // A ZEM file whose index is gone still passes the probe but does not open.
    const std::string broken = (dir / "broken.zem").string();
    ASSERT_TRUE(WriteMovie(broken, 300));
    // Half the file keeps the beginning, which is enough for IsZEMFile, and loses the end. The
    // probe is asserted next, so that the refusal below is known to come from opening the file.
    std::filesystem::resize_file(broken, std::filesystem::file_size(broken) / 2);
    ASSERT_TRUE(CAviFile::IsZEMFile(broken.c_str()));
    // Joining an empty name adds the closing separator; the rest is padded so that the whole path
    // is exactly 1100 characters long.
    std::string longPath = (dir / "").string();
    longPath += std::string(1100 - longPath.size(), 'a');

    DlgTelopPic& d = Open();
    ASSERT_TRUE(d.addFile(png.c_str()));
    for (const std::string& path : {text, broken, longPath, (dir / "gone.png").string()}) {
        // Counted before each try, so that a refusal with no message or with two fails, as well as
        // one that changes the list.
        const size_t asked = host.Messages().size();
        EXPECT_FALSE(d.addFile(path.c_str())) << path;
        ASSERT_EQ(host.Messages().size(), asked + 1) << path;
        EXPECT_EQ(host.Messages().back().first, kTelopNotUsable);
        EXPECT_EQ(Paths(), std::vector<std::string>{png});
    }
}

TEST_F(DlgTelopPicTest, RectangleIsPostedAndGoesWithTheSelection)
{
    DlgTelopPic& d = Open();
    ASSERT_TRUE(d.addFile(png.c_str()));
    ASSERT_TRUE(d.addFile(movie.c_str()));
    d.m_TextX->setText("30");
    d.m_TextY->setText("-4");
    emit d.m_TextX->editingFinished();
    // A value other than 0, to show that turning the rectangle on leaves the zoom test number
    // alone.
    app->m_ZoomTestNo = 3;
    TakeAreaCommands();

    d.onCheckArea();
    EXPECT_TRUE(app->m_TelopAreaReq.load());
    EXPECT_TRUE(d.m_CheckArea->isChecked());
    // The movie was added last and is therefore selected, so the rectangle has its size, 8 by 6,
    // and not the picture's 6 by 4.
    EXPECT_EQ(app->m_TelopAreaCX.load(), 8);
    EXPECT_EQ(app->m_TelopAreaCY.load(), 6);
    EXPECT_EQ(app->m_ZoomTestNo.load(), 3);
    EXPECT_EQ(TakeAreaCommands(), (std::vector<std::pair<int32_t, int32_t>>{{30, -4}}));

    // Editing a field moves it; a second click takes it down.
    d.m_TextY->setText("7");
    emit d.m_TextY->editingFinished();
    EXPECT_EQ(TakeAreaCommands(), (std::vector<std::pair<int32_t, int32_t>>{{30, 7}}));
    d.onCheckArea();
    EXPECT_FALSE(app->m_TelopAreaReq.load());
    EXPECT_TRUE(TakeAreaCommands().empty());

    // Selecting another row removes it.
    d.onCheckArea();
    d.m_TableViewList->selectRow(0);
    EXPECT_FALSE(app->m_TelopAreaReq.load());
    EXPECT_FALSE(d.m_CheckArea->isChecked());
    EXPECT_EQ(d.m_TextX->text(), "0");
}

TEST_F(DlgTelopPicTest, FileInformation)
{
    DlgTelopPic& d = Open();
    ASSERT_TRUE(d.addFile(png.c_str()));
    ASSERT_TRUE(d.addFile(movie.c_str()));
    tagFileInfoInputs in;
    std::string refusal;
    ASSERT_TRUE(DlgTelopPic::FileInfoOf(Item(0), &in, &refusal));
    EXPECT_EQ(in.kind, 1000);
    EXPECT_EQ(in.cx, 6);
    EXPECT_EQ(in.seconds, 0.0);
    ASSERT_TRUE(DlgTelopPic::FileInfoOf(Item(1), &in, &refusal));
    EXPECT_EQ(in.kind, 1);
    // 300 frames at 10 a second. The tolerance is a little over one frame, 0.1 s, so a count that
    // is off by one still passes.
    EXPECT_NEAR(in.seconds, 30.0, 0.11);

    // The movie's file removed: the access message with the path.
    std::filesystem::remove(movie);
    const size_t asked = host.Messages().size();
    d.m_TableViewList->selectRow(1);
    d.onFileInfo();
    // Both conditions are needed: the message may be recorded before the view is enabled again,
    // and the dialog is ready for the next step only after that.
    ASSERT_TRUE(WaitFor([&] { return host.Messages().size() > asked && d.m_MyBaseView->isEnabled(); }));
    EXPECT_EQ(d.m_CurIndex, 1);
    EXPECT_EQ(host.Messages().back().first, "ファイルにアクセスできません\n(パス: " + movie + ")");
    EXPECT_EQ(host.Messages().back().second, 1u);

    // A named pipe in the movie's place is refused at once; were it opened,
    // the open would wait for a writer, which the watchdog plays after 10 s.
    ASSERT_EQ(::mkfifo(movie.c_str(), 0600), 0);
    auto info = std::async(std::launch::async, [&] { return DlgTelopPic::FileInfoOf(Item(1), &in, &refusal); });
    if (info.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // O_NONBLOCK makes this open fail at once when nobody is waiting to read, so the watchdog
        // cannot get stuck itself.
        const int writer = ::open(movie.c_str(), O_WRONLY | O_NONBLOCK);
        info.wait();
        if (writer >= 0) ::close(writer);
        FAIL() << "the file information of a named pipe waited for a writer";
    }
    // get waits for the other thread to end, and only then may refusal, which that thread writes,
    // be read here.
    EXPECT_FALSE(info.get());
    EXPECT_EQ(refusal, "ファイルにアクセスできません\n(パス: " + movie + ")");
}

TEST_F(DlgTelopPicTest, LoadingListsReportsMissingFilesAndKeepsTheListOnFailure)
{
    DlgTelopPic& d = Open();
    ASSERT_TRUE(d.addFile(movie.c_str()));
    const std::string gone = (dir / "gone.png").string();
    const std::string list = (dir / "list.zeol").string();
    // An item is a # line with the path and a > line with kind, start, end, fade-in, fade-out, x
    // and y. The logo thus runs from 1 to 9 s with a fade-in of 0.5 s at (3, 4).
    std::ofstream(list) << kTelopListHeader << "\n2\n#" << gone << "\n>0:0:5:0:0:0:0:\n#" << png
                        << "\n>0:1:9:0.5:0:3:4:\n";
    const std::string bad = (dir / "bad.zeol").string();
    std::ofstream(bad) << kTelopListHeader << "\r\n0\n";

    size_t asked = host.Messages().size();
    EXPECT_FALSE(d.loadFile(bad.c_str()));
    EXPECT_EQ(host.Messages().back().first, kTelopReadFailed);
    EXPECT_EQ(Paths(), std::vector<std::string>{movie});
    EXPECT_NE(Item(0).movie, nullptr);

    asked = host.Messages().size();
    ASSERT_TRUE(d.loadFile(list.c_str()));
    ASSERT_EQ(host.Messages().size(), asked + 1);
    EXPECT_EQ(host.Messages().back().first, TelopMissingFileText(gone.c_str()));
    EXPECT_EQ(Paths(), (std::vector<std::string>{gone, png}));
    // A missing picture costs one message but keeps its place in the list, without pixels; the
    // rest of the list is loaded.
    EXPECT_EQ(Item(0).picture, nullptr);
    EXPECT_EQ(Item(1).cx, 6);
    EXPECT_EQ(d.selectedRow(), 0);
    EXPECT_EQ(d.m_TableViewList->item(1, 0)->text(), "logo.png");
    {
        std::lock_guard<std::mutex> lock(bar.mutex);
        EXPECT_EQ(bar.marks.size(), 2u);
    }
    // The vanished picture is skipped when composing, the other drawn.
    std::vector<uint32_t> frame(16 * 16, 0xff000000u);
    // At 2.0 s both items are due, 0 to 5 and 1 to 9, and the logo's fade-in ended at 1.5. The
    // vanished one would lie at (0, 0), which is frame[0]; the logo's corner (3, 4) is frame[4 *
    // 16 + 3].
    app->exeFilterWithTelop(EditorState().m_Config, frame.data(), 16, 16, kFrameRGB32TopDown, 2.0);
    EXPECT_EQ(frame[0], 0xff000000u);
    EXPECT_NE(frame[4 * 16 + 3], 0xff000000u);
}

TEST_F(DlgTelopPicTest, ListChangesWhileFramesAreComposed)
{
    DlgTelopPic& d = Open();
    const std::string list = (dir / "both.zeol").string();
    std::ofstream(list) << kTelopListHeader << "\n2\n#" << png << "\n>0:0:99999:1:1:-2:3:\n#" << movie
                        << "\n>1:0:99999:0:0:5:-1:\n";
    std::atomic<bool> stop{false};
    std::atomic<int64_t> frames{0};
    std::vector<std::thread> composers;
    for (int k = 0; k < 4; ++k)
        composers.emplace_back([&, k] {
            std::vector<uint32_t> frame(64 * 48);
            for (int i = 0; !stop; ++i) {
                std::fill(frame.begin(), frame.end(), 0xff202020u);
                // The time runs from 0 to 29.9 s and starts over, so it stays inside the 30 s of
                // the listed movie while both row orders are composed.
                app->exeFilterWithTelop(EditorState().m_Config, frame.data(), 64, 48,
                                        k & 1 ? kFrameRGB32BottomUp : kFrameRGB32TopDown, (i % 300) / 10.0);
                ++frames;
            }
        });
    for (int round = 0; round < 200; ++round) {
        switch (round % 4) {
        case 0: ASSERT_TRUE(d.addFile(movie.c_str())); break;
        case 1: ASSERT_TRUE(d.addFile(png.c_str())); break;
        case 2: d.onDel(); break;
        case 3: ASSERT_TRUE(d.loadFile(list.c_str())); break;
        }
        // Rounds 10, 30 and so on all leave 2 when divided by 4, so this follows an onDel and the
        // next round loads the list again. Round 199 is a load too, which fixes the paths expected
        // at the end.
        if (round % 20 == 10) d.onAllDel1();
    }
    // The last round loaded the list: the composers keep running on it.
    const int64_t seen = frames.load();
    // Waits for more than 8 further frames, so that the composers also work on the final list
    // before they are stopped.
    WaitFor([&] { return frames.load() > seen + 8; }, 2000);
    stop = true;
    for (std::thread& t : composers) t.join();
    EXPECT_GT(frames.load(), 0);
    EXPECT_EQ(Paths(), (std::vector<std::string>{png, movie}));
}

TEST_F(DlgTelopPicTest, SeeksAndDeleteAll)
{
    DlgTelopPic& d = Open();
    bar.setMark(0, 10.0);
    bar.setMark(1, 20.0);
    ASSERT_TRUE(d.addFile(png.c_str()));
    d.m_TextFadein->setText("2");
    d.m_TextFadeout->setText("3");
    emit d.m_TextFadeout->editingFinished();
    bar.curPos = 0.0;
    // Start <-> end, then start + fade-in <-> end - fade-out.
    const std::pair<void (DlgTelopPic::*)(), double> presses[] = {
        {&DlgTelopPic::onSeek, 10.0},  {&DlgTelopPic::onSeek, 20.0},  {&DlgTelopPic::onSeek1, 12.0},
        {&DlgTelopPic::onSeek1, 17.0}, {&DlgTelopPic::onSeek1, 12.0},
    };
    // The order matters, as a press depends on where the one before it left the position. With 10
    // to 20 s and fades of 2 and 3 s, onSeek1 swings between 10 + 2 = 12 and 20 - 3 = 17.
    for (const auto& [press, at] : presses) {
        (d.*press)();
        EXPECT_DOUBLE_EQ(bar.curPos, at);
    }
    // Fades longer than the item stay inside it.
    d.m_TextFadein->setText("50");
    emit d.m_TextFadein->editingFinished();
    // 10 + 50 would be 60, past the end, so the position stops at 20.
    d.onSeek1();
    EXPECT_DOUBLE_EQ(bar.curPos, 20.0);

    ASSERT_TRUE(d.addFile(movie.c_str()));
    // The refusal has to come first: it must leave both items for the second pass, which deletes
    // them.
    for (int answer : {0, 1}) {
        host.AnswerMessages({answer});
        const size_t asked = host.Messages().size();
        d.onAllDel();
        ASSERT_TRUE(WaitFor([&] { return host.Messages().size() > asked && d.m_MyBaseView->isEnabled(); }));
        // A further 50 ms of events lets a deletion that follows the answer finish, and gives one
        // that should not happen the time to show.
        WaitFor([] { return false; }, 50);
        EXPECT_EQ(host.Messages().back().first, kTelopAskDeleteAll);
        EXPECT_EQ(app->m_TelopPic.num, answer ? 0 : 2);
    }
    EXPECT_EQ(d.selectedRow(), -1);
    EXPECT_EQ(d.m_TextStart->text(), "0.000");
    std::lock_guard<std::mutex> lock(bar.mutex);
    EXPECT_TRUE(bar.marks.empty());
}
