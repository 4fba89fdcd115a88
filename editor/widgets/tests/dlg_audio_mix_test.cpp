// The audio mixer dialog on the editor's mixer with the recording host:
// the controls by state, the fields and the slider, deleting, the refusal to
// close while busy, the preview through a recording sound output, the WAV
// output against the mixer's own blocks, failed outputs, the information
// box and the list files through the panels.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "AudioTestFiles.h"
#include "ControllerFixture.h"
#include "DlgAudioMix.h"
#include "EditorConfig.h"
#include "EditorState.h"
#include "FifoCheck.h"
#include "FilePanels.h"
#include "LevelMeterView2.h"
#include "MixAudio.h"
#include "MixList.h"
#include "MyBaseView.h"
#include "avf_test_support.h"

using namespace zemcut;

namespace fs = std::filesystem;

namespace {

bool Spin(const std::function<bool()>& pred, int ms = 8000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

// A sound device that keeps every frame it plays, pulled by its own thread
// a little faster than real time.
class RecordingOutput : public CSoundOutput {
public:
    explicit RecordingOutput(std::shared_ptr<std::vector<int16_t>> store) : m_Store(std::move(store)) {}
    ~RecordingOutput() override { Close(); }
    bool Open(int32_t, int32_t, Render render, void* user) override
    {
        m_Stop = false;
        m_Thread = std::thread([this, render, user] {
            std::vector<uint8_t> slice(2048);
            while (!m_Stop) {
                render(user, slice.data(), static_cast<int32_t>(slice.size()));
                {
                    const std::lock_guard<std::mutex> hold(m_Lock);
                    const auto* s = reinterpret_cast<const int16_t*>(slice.data());
                    m_Store->insert(m_Store->end(), s, s + slice.size() / 2);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
            }
        });
        return true;
    }
    void Close() override
    {
        m_Stop = true;
        if (m_Thread.joinable()) m_Thread.join();
    }
    std::vector<int16_t> Take()
    {
        const std::lock_guard<std::mutex> hold(m_Lock);
        return *m_Store;
    }

private:
    std::shared_ptr<std::vector<int16_t>> m_Store;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
    std::mutex m_Lock;
};

class DlgAudioMixTest : public ControllerTest<> {
protected:
    void SetUp() override
    {
        ControllerTest::SetUp();
        dir = fs::temp_directory_path() / ("dlg_audio_mix_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        mix = dynamic_cast<CMixAudio*>(EditorState().m_MixAudio);
        ASSERT_NE(mix, nullptr);
        EditorState().m_Config.m_WavFreq = 44100;
        EditorState().m_Config.m_WavChannels = 2;
        EditorState().m_Config.m_WavBits = 16;
    }
    void TearDown() override
    {
        SetFilePanelDriverForTest(nullptr);
        if (dlg) {
            if (dlg->m_DialogStat == 1) dlg->onPlay();
            if (dlg->m_DialogStat == 2) dlg->onOut();
        }
        dlg.reset();
        fs::remove_all(dir);
        ControllerTest::TearDown();
    }
    DlgAudioMix& Open(std::unique_ptr<CSoundOutput> out = nullptr)
    {
        dlg = std::make_shared<DlgAudioMix>(mix, &host, std::move(out));
        dlg->window();
        return *dlg;
    }
    std::string Wav(const std::string& name, int32_t value, double seconds)
    {
        const std::string p = (dir / name).string();
        EXPECT_TRUE(audiotest::WriteConstWav(p, 2, 44100, 16, value, seconds));
        return p;
    }
    void PanelAnswers(const std::string& path)
    {
        SetFilePanelDriverForTest([path](QFileDialog* panel) {
            panel->selectFile(QString::fromStdString(path));
            static_cast<QDialog*>(panel)->accept();
        });
    }
    size_t MessagesWith(const std::string& text)
    {
        size_t n = 0;
        for (const auto& m : host.Messages()) n += m.first == text ? 1 : 0;
        return n;
    }
    // Runs a WAV output of the list into `path` and waits for its end.
    void RunOutput(DlgAudioMix& d, const std::string& path, int32_t format = 0, bool panel = true)
    {
        d.m_CurSel = format;
        if (panel) {
            PanelAnswers(path);
            d.onOut1();
        } else {
            d.m_OutputFormat = format;
            d.startOutput(path.c_str());
        }
        ASSERT_TRUE(Spin([&] { return d.m_DialogStat == 0; }, 20000));
    }

    fs::path dir;
    CMixAudio* mix = nullptr;
    std::shared_ptr<DlgAudioMix> dlg;
};

struct EnableRow {
    const char* state;
    bool file, add, start, pos, out, save, load;
};

}  // namespace

TEST_F(DlgAudioMixTest, ControlsFollowTheListAndTheState)
{
    DlgAudioMix& d = Open();
    EXPECT_EQ(d.outletStart->text(), "0.000");
    EXPECT_EQ(d.outletVolume->text(), "0");
    EXPECT_EQ(d.outletFile->count(), 0);
    const EnableRow rows[] = {
        {"empty", false, true, false, false, false, false, true},
        {"idle", true, true, true, true, true, true, true},
        {"preview", false, false, false, true, false, false, false},
        {"output", false, false, false, false, true, false, false},
    };
    for (const EnableRow& r : rows) {
        const std::string state = r.state;
        if (state == "idle") {
            ASSERT_TRUE(d.AddMixFile(Wav("a.wav", 1000, 0.5).c_str(), -1.0));
        }
        d.m_DialogStat = state == "preview" ? 1 : state == "output" ? 2 : 0;
        d.updateEnable();
        EXPECT_EQ(d.outletFile->isEnabled(), r.file) << r.state;
        EXPECT_EQ(d.outletDel->isEnabled(), r.file) << r.state;
        EXPECT_EQ(d.outletInfo->isEnabled(), r.file) << r.state;
        EXPECT_EQ(d.outletAdd->isEnabled(), r.add) << r.state;
        EXPECT_EQ(d.outletStart->isEnabled(), r.start) << r.state;
        EXPECT_EQ(d.outletVolume->isEnabled(), r.start) << r.state;
        EXPECT_EQ(d.outletPos->isEnabled(), r.pos) << r.state;
        EXPECT_EQ(d.outletPlay->isEnabled(), r.pos) << r.state;
        EXPECT_EQ(d.outletOut->isEnabled(), r.out) << r.state;
        EXPECT_EQ(d.outletSave->isEnabled(), r.save) << r.state;
        EXPECT_EQ(d.outletLoad->isEnabled(), r.load) << r.state;
        EXPECT_TRUE(d.outletClose->isEnabled()) << r.state;
        EXPECT_TRUE(d.outletCheckUse->isEnabled()) << r.state;
    }
    d.m_DialogStat = 0;
}

TEST_F(DlgAudioMixTest, FieldsSliderAndTimeText)
{
    const std::string a = Wav("a.wav", 1000, 1.0);
    ASSERT_TRUE(mix->AddFile(a.c_str(), -1.0));
    ASSERT_TRUE(mix->AddFile(a.c_str(), -1.0));
    ASSERT_TRUE(mix->AddFile(a.c_str(), -1.0));
    mix->SetStartSec(2, 94.35);
    mix->SetVolume(2, 70);
    DlgAudioMix& d = Open();
    EXPECT_EQ(d.outletFile->count(), 3);
    d.updateFileCombo(7);
    EXPECT_EQ(d.m_FileNo, 2);
    EXPECT_EQ(d.outletFile->currentIndex(), 2);
    EXPECT_EQ(d.outletStart->text(), "94.350");
    EXPECT_EQ(d.outletVolume->text(), "70");
    // An end of 95.35 s: 953 steps of 0.1 s.
    EXPECT_EQ(d.m_SliderLen, 953);
    EXPECT_EQ(d.outletPos->maximum(), 953);
    EXPECT_EQ(d.outletTime->text(), "(00:00:00 / 00:01:35)");
    d.setSliderSec(60.0);
    EXPECT_EQ(d.outletPos->value(), 599);
    EXPECT_DOUBLE_EQ(d.getSliderSec(), 599 * 95.35 / 953);

    // Fields go into the entry shown so far when another one is chosen.
    d.outletVolume->setText("55");
    d.outletStart->setText("2.5");
    d.outletFile->setCurrentIndex(0);
    d.onFile();
    EXPECT_EQ(mix->GetVolume(2), 55);
    EXPECT_EQ(mix->GetStartSec(2), 2.5);
    EXPECT_EQ(d.m_FileNo, 0);
    EXPECT_EQ(d.outletStart->text(), "0.000");
    EXPECT_EQ(d.outletVolume->text(), "100");
    EXPECT_EQ(d.outletTime->text(), "(00:00:00 / 00:00:03)");

    mix->DelAllFiles();
    d.updateFileCombo(-3);
    EXPECT_EQ(d.m_FileNo, 0);
    EXPECT_EQ(d.m_SliderLen, 0);
    EXPECT_EQ(d.getSliderSec(), 0.0);
}

TEST_F(DlgAudioMixTest, DeletingTheLastEntryUnchecksTheBox)
{
    const std::string a = Wav("a.wav", 1000, 1.0), b = Wav("b.wav", 2000, 1.0);
    ASSERT_TRUE(mix->AddFile(a.c_str(), -1.0));
    ASSERT_TRUE(mix->AddFile(b.c_str(), -1.0));
    DlgAudioMix& d = Open();
    d.m_CheckUse = 1;
    d.outletCheckUse->setChecked(true);
    d.updateFileCombo(1);
    d.onDel();
    ASSERT_EQ(mix->GetFileNum(), 1);
    EXPECT_STREQ(mix->GetName(0), "a.wav");
    EXPECT_EQ(d.m_CheckUse, 1);
    d.onDel();
    EXPECT_EQ(mix->GetFileNum(), 0);
    EXPECT_EQ(d.m_CheckUse, 0);
    EXPECT_FALSE(d.outletCheckUse->isChecked());
    EXPECT_EQ(d.outletFile->count(), 0);
    EXPECT_FALSE(d.outletPlay->isEnabled());

    // A file the reader cannot take is refused with its message.
    const std::string junk = (dir / "junk.wav").string();
    std::ofstream(junk) << "not a sound";
    PanelAnswers(junk);
    d.onAdd();
    EXPECT_EQ(mix->GetFileNum(), 0);
    EXPECT_EQ(MessagesWith(kMixFileUnusable), 1u);
    PanelAnswers(a);
    d.onAdd();
    EXPECT_EQ(mix->GetFileNum(), 1);
    EXPECT_TRUE(d.outletPlay->isEnabled());
}

TEST_F(DlgAudioMixTest, PreviewPlaysTheMixStopsAtTheEndAndRefusesClosing)
{
    ASSERT_TRUE(mix->AddFile(Wav("a.wav", 1000, 2.0).c_str(), -1.0));
    ASSERT_TRUE(mix->AddFile(Wav("b.wav", 2000, 1.5).c_str(), -1.0));
    mix->SetStartSec(1, 1.0);
    auto store = std::make_shared<std::vector<int16_t>>();
    DlgAudioMix& d = Open(std::make_unique<RecordingOutput>(store));
    d.doModeless(nullptr);
    d.updateFileCombo(0);
    d.onPlay();
    EXPECT_EQ(d.m_DialogStat, 1);
    EXPECT_EQ(d.outletPlay->text(), QString::fromUtf8("停止"));
    EXPECT_EQ(d.m_Sound.m_ExternalUse.load(), 1u);

    // Closing while it plays is refused and the dialog stays.
    d.cancelEnd();
    EXPECT_EQ(MessagesWith(kMixBusyClose), 1u);
    EXPECT_TRUE(d.m_MyWindow()->isVisible());

    ASSERT_TRUE(Spin([&] { return d.m_DialogStat == 0; }, 15000));
    EXPECT_EQ(d.outletPlay->text(), QString::fromUtf8("再生"));
    EXPECT_EQ(d.outletPos->value(), 0);
    EXPECT_EQ(d.outletTime->text(), "(00:00:00 / 00:00:02)");
    EXPECT_EQ(d.LevelView->levelL(), 0.0);
    const std::vector<int16_t> played = *store;
    // 1000 alone first, both (3000) after 1 s, 2000 alone once a has ended;
    // nothing else but silence.
    size_t first1000 = played.size(), first3000 = played.size();
    for (size_t i = 0; i < played.size(); ++i) {
        if (played[i] == 1000 && first1000 == played.size()) first1000 = i;
        if (played[i] == 3000 && first3000 == played.size()) first3000 = i;
        EXPECT_TRUE(played[i] == 0 || played[i] == 1000 || played[i] == 3000 || played[i] == 2000)
            << i << " " << played[i];
        if (HasFailure()) break;
    }
    ASSERT_LT(first3000, played.size());
    EXPECT_LT(first1000, first3000);
    EXPECT_NEAR(static_cast<double>(first3000 - first1000) / 88200.0, 1.0, 0.2);

    // Idle again: the dialog closes.
    d.cancelEnd();
    EXPECT_FALSE(d.m_MyWindow()->isVisible());
}

TEST_F(DlgAudioMixTest, SliderReleaseContinuesTheMixFromThere)
{
    ASSERT_TRUE(mix->AddFile(Wav("a.wav", 1000, 4.0).c_str(), -1.0));
    DlgAudioMix& d = Open(std::make_unique<RecordingOutput>(std::make_shared<std::vector<int16_t>>()));
    d.onPlay();
    // A drag: the mix stops while the knob is held, the timer leaves the
    // slider alone, and the release moves the mix there.
    emit d.outletPos->sliderPressed();
    d.outletPos->setValue(20);
    EXPECT_EQ(d.m_InThumb, 1);
    EXPECT_FALSE(mix->IsMixing());
    Spin([] { return false; }, 50);
    EXPECT_EQ(d.outletPos->value(), 20);
    emit d.outletPos->sliderReleased();
    EXPECT_EQ(d.m_InThumb, 0);
    EXPECT_TRUE(mix->IsMixing());
    EXPECT_GE(mix->GetCurSec(), 2.0);
    EXPECT_EQ(d.m_DialogStat, 1);
    d.onPlay();
    EXPECT_FALSE(mix->IsMixing());
}

TEST_F(DlgAudioMixTest, WavOutputHoldsTheWholeMix)
{
    ASSERT_TRUE(mix->AddFile(Wav("a.wav", 1000, 1.0).c_str(), -1.0));
    ASSERT_TRUE(mix->AddFile(Wav("b.wav", -3000, 1.0).c_str(), -1.0));
    mix->SetStartSec(1, 0.3);
    mix->SetVolume(1, 50);
    // The mix ends at 1.3 s: 57,330 frames, to the last one (not the
    // mixer's whole blocks only, nor 0.2 s before its end).
    constexpr size_t kFrames = 57330;
    // The mixer's own sound, read from a copy of the list that runs to the end.
    std::vector<uint8_t> model;
    {
        CMixAudio copy;
        CRingBuf ring;
        ring.AllocBuf(192000);
        copy.SetFileList(mix);
        copy.SetWaitForReaders(true);
        copy.SetOutput(&ring);
        copy.Seek(0.0);
        copy.StartMix(44100, 2, 16);
        model = audiotest::Drain(ring, kFrames * 4);
        copy.StopMix();
    }
    ASSERT_EQ(model.size(), kFrames * 4);

    DlgAudioMix& d = Open();
    for (int run = 0; run < 5; ++run) {
        const std::string out = (dir / ("out" + std::to_string(run) + ".wav")).string();
        RunOutput(d, out);
        EXPECT_EQ(d.outletOut->text(), QString::fromUtf8("出力"));
        const std::vector<int16_t> pcm = audiotest::ReadWav16(out);
        // Every run ends where the mix ends.
        ASSERT_EQ(pcm.size() * 2, model.size()) << "run " << run;
        // Every run holds the same sound: that of a copy of the list. It is
        // a whole (44,100 frames) plus half of b from the first block at or
        // past 0.3 s (0.372 s) to the mix's end, to the sample.
        EXPECT_TRUE(pcm == audiotest::AsInt16(model)) << "run " << run;
        for (size_t frame = 0; frame < pcm.size() / 2; ++frame) {
            const int16_t want = static_cast<int16_t>((frame < 44100 ? 1000 : 0) + (frame >= 16384 ? -1500 : 0));
            EXPECT_EQ(pcm[2 * frame], want) << "run " << run << " frame " << frame;
            EXPECT_EQ(pcm[2 * frame + 1], want) << "run " << run << " frame " << frame;
            if (HasFailure()) break;
        }
    }
    EXPECT_EQ(MessagesWith(kMixWriteFailed), 0u);
    EXPECT_FALSE(mix->IsMixing());
}

// A mix of one file is that file, every sample of it: a length that is
// no whole number of blocks, as a WAV at the file's own format.
TEST_F(DlgAudioMixTest, WavOutputOfOneFileIsThatFile)
{
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> noise(-12000, 12000);
    std::vector<int32_t> samples(2 * 30011);
    for (int32_t& v : samples) v = noise(rng);
    const std::string src = (dir / "noise.wav").string();
    ASSERT_TRUE(audiotest::WriteWav(src, 2, 44100, 16, samples));
    ASSERT_TRUE(mix->AddFile(src.c_str(), -1.0));
    DlgAudioMix& d = Open();
    const std::string out = (dir / "one.wav").string();
    RunOutput(d, out);
    const std::vector<int16_t> pcm = audiotest::ReadWav16(out);
    ASSERT_EQ(pcm.size(), samples.size());
    for (size_t i = 0; i < pcm.size(); ++i) {
        ASSERT_EQ(pcm[i], samples[i]) << i;
    }
}

// Saving the mix over one of its files, under its own name, through a link
// or through "..": refused with a message before anything is touched; the
// file stays byte for byte and nothing is left beside it.
TEST_F(DlgAudioMixTest, OutputOverAMixerFileIsRefusedUntouched)
{
    const std::string a = Wav("a.wav", 1000, 0.5), b = Wav("b.wav", 2000, 0.5);
    ASSERT_TRUE(mix->AddFile(a.c_str(), -1.0));
    ASSERT_TRUE(mix->AddFile(b.c_str(), -1.0));
    fs::create_directories(dir / "sub");
    fs::create_symlink(b, dir / "link.wav");
    const std::vector<uint8_t> before = avftest::ReadAll(b);
    DlgAudioMix& d = Open();
    const struct {
        std::string path;
        int32_t format;
    } cases[] = {
        {b, 0},
        {(dir / "link.wav").string(), 0},
        {(dir / "sub" / ".." / "b.wav").string(), 1},
    };
    size_t said = 0;
    for (const auto& c : cases) {
        d.m_OutputFormat = c.format;
        d.startOutput(c.path.c_str());
        EXPECT_EQ(d.m_DialogStat, 0) << c.path;
        EXPECT_EQ(MessagesWith(kExportOutputIsInput), ++said) << c.path;
        EXPECT_FALSE(mix->IsMixing());
        EXPECT_EQ(avftest::ReadAll(b), before) << c.path;
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "b.wav", "link.wav", "sub"}));
    // Another name gets the mix, written beside it and renamed at the end.
    const std::string out = (dir / "out.wav").string();
    std::ofstream(out) << "an older file";
    RunOutput(d, out, 0, false);
    EXPECT_EQ(MessagesWith(kMixWriteFailed), 0u);
    EXPECT_EQ(fs::file_size(out), 44u + 22050u * 4u);
    EXPECT_EQ(avftest::ReadAll(b), before);
}

TEST_F(DlgAudioMixTest, M4aOutputIsOneAacStreamAsAsked)
{
    if (avftest::FindTool("ffprobe").empty()) GTEST_SKIP() << "no ffprobe";
    // Noise: the encoder spends the whole bit rate on it.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int32_t> noise(-12000, 12000);
    std::vector<int32_t> samples(44100 * 2 * 2);
    for (int32_t& v : samples) v = noise(rng);
    const std::string src = (dir / "noise.wav").string();
    ASSERT_TRUE(audiotest::WriteWav(src, 2, 44100, 16, samples));
    ASSERT_TRUE(mix->AddFile(src.c_str(), -1.0));
    EditorState().m_Config.m_M4aFreq = 48000;
    EditorState().m_Config.m_M4aChannels = 1;
    EditorState().m_Config.m_M4aBitrate = 96000;
    DlgAudioMix& d = Open();
    const std::string out = (dir / "out.m4a").string();
    std::ofstream(out) << "an older file";
    RunOutput(d, out, 1, false);
    EXPECT_EQ(MessagesWith(kMixWriteFailed), 0u);
    const avftest::Probe probe = avftest::ProbeFile(out);
    ASSERT_EQ(probe.streams.size(), 1u);
    ASSERT_EQ(probe.Count("audio"), 1);
    const auto& s = *probe.First("audio");
    EXPECT_EQ(s.at("codec_name"), "aac");
    EXPECT_EQ(s.at("sample_rate"), "48000");
    EXPECT_EQ(s.at("channels"), "1");
    EXPECT_NEAR(std::atof(s.at("bit_rate").c_str()), 96000.0, 24000.0);
}

TEST_F(DlgAudioMixTest, FailedOutputsSaySoOnceAndEndIdle)
{
    ASSERT_TRUE(mix->AddFile(Wav("a.wav", 1000, 1.0).c_str(), -1.0));
    ASSERT_EQ(::mkfifo((dir / "fifo.wav").c_str(), 0600), 0);
    DlgAudioMix& d = Open();
    const struct {
        std::string path;
        int32_t format;
    } cases[] = {
        {(dir / "missing" / "out.wav").string(), 0},  // the file cannot be created
        {(dir / "fifo.wav").string(), 0},             // no file the output may replace
        {(dir / "missing" / "out.m4a").string(), 1},
    };
    size_t said = 0;
    for (const auto& c : cases) {
        RunOutput(d, c.path, c.format, false);
        Spin([] { return false; }, 30);
        EXPECT_EQ(MessagesWith(kMixWriteFailed), ++said) << c.path;
        EXPECT_EQ(d.m_DialogStat, 0);
        EXPECT_EQ(d.outletOut->text(), QString::fromUtf8("出力"));
        EXPECT_FALSE(mix->IsMixing());
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// A FIFO chosen as a sound to add, as a list to load or named in a list:
// refused with the dialog's message at once, where opening it would wait
// for a writer for good (each run has a deadline, so a hang fails).
TEST_F(DlgAudioMixTest, FifosAreRefusedWithAMessage)
{
    const std::string fifo = (dir / "named.pipe").string();
    ASSERT_TRUE(fifocheck::MakeFifo(fifo));
    const std::string list = (dir / "names.zeal").string();
    std::ofstream(list) << kMixListHeader << "\n1\n#" << fifo << "\n>0.000:100:\n";
    DlgAudioMix& d = Open();
    EXPECT_TRUE(fifocheck::EndsWithoutWaiting(fifo, [&] {
        PanelAnswers(fifo);
        d.onAdd();
    }));
    EXPECT_EQ(MessagesWith(kMixFileUnusable), 1u);
    EXPECT_TRUE(fifocheck::EndsWithoutWaiting(fifo, [&] {
        PanelAnswers(fifo);
        d.onLoad();
    }));
    EXPECT_EQ(MessagesWith(kMixListReadFailed), 1u);
    EXPECT_TRUE(fifocheck::EndsWithoutWaiting(fifo, [&] {
        PanelAnswers(list);
        d.onLoad();
    }));
    EXPECT_EQ(MessagesWith(std::string("以下のファイルの読み込みに失敗しました\n") + fifo), 1u);
    EXPECT_EQ(mix->GetFileNum(), 0);
}

TEST_F(DlgAudioMixTest, InformationOnTheShownEntry)
{
    const std::string gone = Wav("gone.wav", 1000, 1.0);
    std::vector<int16_t> pcm(static_cast<size_t>(44100 * 2 * 2), 500);
    const std::string zem = (dir / "clip.zem").string();
    ASSERT_TRUE(audiotest::WriteZemSound(zem, 2.0, pcm, false));
    const std::string wav = Wav("plain.wav", 1000, 1.5);
    ASSERT_TRUE(mix->AddFile(gone.c_str(), -1.0));
    ASSERT_TRUE(mix->AddFile(zem.c_str(), -1.0));
    ASSERT_TRUE(mix->AddFile(wav.c_str(), -1.0));
    fs::remove(gone);
    DlgAudioMix& d = Open();

    tagFileInfoInputs in;
    std::string message;
    EXPECT_FALSE(d.infoFor(0, &in, &message));
    EXPECT_EQ(message, "ファイルにアクセスできません\n(パス: " + gone + ")");
    ASSERT_TRUE(d.infoFor(1, &in, &message));
    EXPECT_EQ(in.path, zem);
    EXPECT_EQ(in.kind, 1);
    EXPECT_NEAR(in.seconds, mix->GetLengthSec(1), 1e-9);
    ASSERT_TRUE(d.infoFor(2, &in, &message));
    EXPECT_EQ(in.kind, 2);
    EXPECT_NEAR(in.seconds, 1.5, 0.01);

    // The button asks on a dialog thread and says so through the host.
    d.doModeless(nullptr);
    d.updateFileCombo(0);
    d.onInfo();
    ASSERT_TRUE(Spin([&] { return MessagesWith(message) == 1 && d.m_MyBaseView->isEnabled(); }));
    d.cancelEnd();
}

TEST_F(DlgAudioMixTest, ListFilesThroughThePanels)
{
    const std::string a = Wav("a.wav", 1000, 1.0), b = Wav("b.wav", 2000, 1.0);
    ASSERT_TRUE(mix->AddFile(a.c_str(), -1.0));
    ASSERT_TRUE(mix->AddFile(b.c_str(), -1.0));
    DlgAudioMix& d = Open();
    // The fields shown go into the list before it is written.
    d.outletStart->setText("0.3333");
    d.outletVolume->setText("80");
    const std::string saved = (dir / "list.zeal").string();
    PanelAnswers(saved);
    d.onSave();
    std::stringstream text;
    text << std::ifstream(saved).rdbuf();
    EXPECT_EQ(text.str(), std::string(kMixListHeader) + "\n2\n#" + a + "\n>0.333:80:\n#" + b + "\n>0.000:100:\n");

    const std::string missing = (dir / "nothere.wav").string();
    const struct {
        const char* name;
        std::string body;
        std::string message;  // empty: none
        int32_t entries;
    } loads[] = {
        {"ok", std::string(kMixListHeader) + "\n1\n#" + b + "\n>1.500:70.9:\n", "", 1},
        {"missing", std::string(kMixListHeader) + "\n2\n#" + a + "\n>0:100:\n#" + missing + "\n>0:1:\n",
         "以下のファイルの読み込みに失敗しました\n" + missing, 1},
        {"negative", std::string(kMixListHeader) + "\n-1\n", kMixListReadFailed, 1},
        {"cut", std::string(kMixListHeader) + "\n2\n#" + b + "\n>0:5:\n#" + a + "\n", kMixListReadFailed, 1},
        {"empty", std::string(kMixListHeader) + "\n0\n", "", 0},
    };
    for (const auto& l : loads) {
        const std::string path = (dir / (std::string(l.name) + ".zeal")).string();
        std::ofstream(path) << l.body;
        const size_t before = host.Messages().size();
        PanelAnswers(path);
        d.onLoad();
        const auto messages = host.Messages();
        if (l.message.empty()) {
            EXPECT_EQ(messages.size(), before) << l.name;
        } else {
            ASSERT_EQ(messages.size(), before + 1) << l.name;
            EXPECT_EQ(messages.back().first, l.message) << l.name;
        }
        EXPECT_EQ(mix->GetFileNum(), l.entries) << l.name;
        EXPECT_EQ(d.outletFile->count(), l.entries) << l.name;
        EXPECT_EQ(d.m_FileNo, 0) << l.name;
    }
    // The first file's values, as read from "ok" and kept by the later failures.
    PanelAnswers((dir / "ok.zeal").string());
    d.onLoad();
    EXPECT_EQ(d.outletStart->text(), "1.500");
    EXPECT_EQ(d.outletVolume->text(), "70");
    EXPECT_TRUE(d.outletSave->isEnabled());
}
