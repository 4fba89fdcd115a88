// The audio change dialog driven without a person: presets and enabling,
// the slider's length, the speed check and the busy refusal, a preview
// played into a sound output the test holds, and outputs written through
// the dialog's whole path (format choice, save panel, thread, end).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "AppDelegate.h"
#include "AudioTestFiles.h"
#include "DialogThreads.h"
#include "DlgChangeAudio.h"
#include "DlgSelect.h"
#include "DlgThreads.h"
#include "EditorMainWindow.h"
#include "EditorSound.h"
#include "EditorState.h"
#include "EditorTestHome.h"
#include "ExportOutput.h"
#include "FilePanels.h"
#include "LevelMeterView2.h"
#include "MenuActions.h"
#include "QtEditorHost.h"
#include "SoundCheck.h"
#include "TestSupport.h"

using namespace zemcut;

namespace {

using soundcheck::Bytes;
using zemcut::DlgChangeAudio;

// Runs this thread's event loop until pred holds or ms has passed. pred is called once more for
// the result, so a condition met at the last moment still counts, and it must have no side effects
// that a second call would spoil.
bool Spin(const std::function<bool()>& pred, int ms = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
    return pred();
}

// Hidden windows are passed over, so a closed dialog that still exists is not taken for an open
// one. Null means that none is up at this moment.
QWidget* Shown(const QString& name)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == name) return w;
    return nullptr;
}

// Answers message boxes with OK and keeps their texts; picks an entry of
// the format choice.
class Answerer {
public:
    explicit Answerer(int choice = 0)
    {
        m_Timer.setInterval(5);
        // Timer events are delivered by whichever event loop runs on this thread, a nested one
        // too, so a dialog that blocks its caller is still answered.
        QObject::connect(&m_Timer, &QTimer::timeout, &m_Timer, [this, choice] {
            if (QWidget* m = Shown("DlgMessage")) {
                if (auto* l = m->findChild<QLabel*>("labelText1")) messages << l->text();
                m->findChild<QPushButton*>("buttonOk")->click();
            }
            if (QWidget* s = Shown("DlgSelect")) {
                title = s->windowTitle();
                auto* popup = s->findChild<QComboBox*>("m_PopupItem");
                for (int i = 0; i < popup->count(); ++i) items << popup->itemText(i);
                popup->setCurrentIndex(choice);
                s->findChild<QPushButton*>("m_ButtonOk")->click();
            }
        });
        m_Timer.start();
    }
    QStringList messages, items;
    QString title;

private:
    // Declared last and therefore destroyed first: no tick can reach the lambda after the strings
    // it fills are gone.
    QTimer m_Timer;
};

// A sound output that pulls the stream faster than real time and keeps it.
struct Captured {
    std::mutex lock;
    Bytes bytes;
};
class CaptureOutput : public CSoundOutput {
public:
    explicit CaptureOutput(std::shared_ptr<Captured> c) : m_C(std::move(c)) {}
    // Joins the thread before the members go; destroying a std::thread that is still joinable
    // would end the program.
    ~CaptureOutput() override { Close(); }
    bool Open(int32_t channels, int32_t /*rate*/, Render render, void* user) override
    {
        // Reset here so that an output closed once can be opened again. A Close must lie between
        // two Opens, because assigning to a joinable std::thread ends the program.
        m_Stop = false;
        m_Thread = std::thread([this, channels, render, user] {
            Bytes slice(kSoundDeviceFrames * channels * 2);
            while (!m_Stop) {
                render(user, slice.data(), static_cast<int32_t>(slice.size()));
                {
                    std::lock_guard<std::mutex> g(m_C->lock);
                    m_C->bytes.insert(m_C->bytes.end(), slice.begin(), slice.end());
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
        return true;
    }
    void Close() override
    {
        m_Stop = true;
        // Close runs again from the destructor and may come without an Open, hence the check. Once
        // it returns, render is no longer called and the object behind user may go.
        if (m_Thread.joinable()) m_Thread.join();
    }

private:
    std::shared_ptr<Captured> m_C;
    std::atomic<bool> m_Stop{false};
    std::thread m_Thread;
};

class DlgChangeAudioTest : public EditorTestHome {
protected:
    // The WAV output gets the format of the 16-bit stereo sources, 44100 Hz, so an unchanged sound
    // can be compared byte for byte.
    void SetUp() override
    {
        EditorTestHome::SetUp();
        EditorState().m_Config.m_WavFreq = 44100;
        EditorState().m_Config.m_WavChannels = 2;
        EditorState().m_Config.m_WavBits = 16;
        EditorState().m_Config.m_M4aFreq = 44100;
        EditorState().m_Config.m_M4aChannels = 2;
        EditorState().m_Config.m_M4aBitrate = 128000;
    }
    void TearDown() override
    {
        if (m_Dlg) {
            // A test that left early on a failed ASSERT may still be playing or writing. Both
            // buttons are toggles, so pressing them again stops the work; closing is refused
            // during a preview.
            if (m_Dlg->m_DialogStat == 1) m_Dlg->onPlay();
            if (m_Dlg->m_DialogStat == 2) m_Dlg->onOut();
            m_Dlg->onCancel();
            Spin([] { return g_DialogCount.load() == 0; }, 2000);
        }
        m_Dlg.reset();
        SetFilePanelDriverForTest(nullptr);
        EXPECT_EQ(g_DialogCount.load(), 0);
        EditorTestHome::TearDown();
    }

    std::string Wav(const std::string& name, int ch, int rate, int bits, const Bytes& pcm)
    {
        const std::string p = m_Dir / name;
        std::vector<int32_t> samples;
        if (bits == 8) {
            samples.assign(pcm.begin(), pcm.end());
        } else {
            // The low byte comes first, the shift binds before the or, and the cast restores the
            // sign: the bytes 0x18 0xFC give 0xFC18, which is -1000. An odd byte at the end is
            // dropped.
            for (size_t i = 0; i + 1 < pcm.size(); i += 2) samples.push_back(int16_t(pcm[i] | pcm[i + 1] << 8));
        }
        EXPECT_TRUE(audiotest::WriteWav(p, ch, rate, bits, samples));
        return p;
    }

    // Opens the dialog modeless on this thread over `path`.
    DlgChangeAudio& Open(const std::string& path)
    {
        // The output and the path are in place before the dialog starts. The reference returned is
        // good only until the next Open or TearDown lets the dialog go.
        m_Dlg = std::make_shared<DlgChangeAudio>();
        m_Dlg->m_SoundOutputForTest = std::make_unique<CaptureOutput>(m_Captured);
        m_Dlg->setM_Path(path.c_str());
        m_Dlg->doDialog(nullptr, false);
        EXPECT_TRUE(Spin([&] { return Shown("DlgChangeAudio") != nullptr; }));
        return *m_Dlg;
    }

    zemtest::TempDir m_Dir;
    std::shared_ptr<Captured> m_Captured = std::make_shared<Captured>();
    std::shared_ptr<DlgChangeAudio> m_Dlg;
};

TEST_F(DlgChangeAudioTest, PresetsAndEnablingFollowThePopupsAndBoxes)
{
    // 95.35 s of 8 kHz mono 8-bit sound: 953 slider steps.
    DlgChangeAudio& d = Open(Wav("long.wav", 1, 8000, 8, Bytes(762800, 128)));
    // A step is a tenth of a second: 762800 bytes at 8000 a second are 95.35 s, or 953.5 steps,
    // and the half step is cut. The label drops the fraction too, 95 s being 1:35.
    EXPECT_EQ(d.outletSliderPos->maximum(), 953);
    EXPECT_EQ(d.outletTime->text(), "(00:00:00 / 00:01:35)");

    // Defaults.
    EXPECT_EQ(d.outletVolL->text(), "100");
    EXPECT_EQ(d.outletFadeInSec->text(), "5");
    EXPECT_EQ(d.outletLowPass->text(), "100000");
    EXPECT_EQ(d.outletHiPass->text(), "1");
    EXPECT_EQ(d.outletSpeed->text(), "1");
    EXPECT_TRUE(d.outletCheckSpeed->isChecked());
    EXPECT_EQ(d.outletPopupPitch->currentText(), QString::fromUtf8("無変更"));
    EXPECT_EQ(d.outletFreq->text(), "0.1");

    const char* pitch[] = {"-200", "-100", "0", "100", "200"};
    for (int i = 0; i < 5; ++i) {
        d.outletPopupPitch->setCurrentIndex(i);
        d.onPitch();
        EXPECT_EQ(d.outletPitch->text(), pitch[i]);
        EXPECT_FALSE(d.outletPitch->isEnabled());
    }
    // Text can be set from code even while the field is disabled. The last entry must leave it
    // alone and enable it, where the five before it overwrite it.
    d.outletPitch->setText("37");
    d.outletPopupPitch->setCurrentIndex(5);
    d.onPitch();
    EXPECT_EQ(d.outletPitch->text(), "37");
    EXPECT_TRUE(d.outletPitch->isEnabled());

    // Row i belongs to popup entry i. A side that sits at its default, 1 or 100000, is closed to
    // typing; the last row has the high-pass above the low-pass, and both stay editable.
    struct FilterRow {
        const char* hi;
        const char* lo;
        bool hiOn, loOn;
    } filters[] = {{"1", "100000", false, false},
                   {"100", "100000", true, false},
                   {"1", "3000", false, true},
                   {"100", "3000", true, true},
                   {"3000", "100", true, true}};
    for (int i = 0; i < 5; ++i) {
        d.outletPopUpFilter->setCurrentIndex(i);
        d.onFilter();
        EXPECT_EQ(d.outletHiPass->text(), filters[i].hi) << i;
        EXPECT_EQ(d.outletLowPass->text(), filters[i].lo) << i;
        EXPECT_EQ(d.outletHiPass->isEnabled(), filters[i].hiOn) << i;
        EXPECT_EQ(d.outletLowPass->isEnabled(), filters[i].loOn) << i;
    }

    const QStringList effects[] = {{"0", "0", "0", "0.1", "0", "0", "正弦波"},
                                   {"200", "0", "0", "0.1", "50", "50", "正弦波"},
                                   {"25", "5", "0", "0.1", "50", "50", "正弦波"},
                                   {"20", "0", "20", "0.5", "40", "0", "三角波"},
                                   {"2.5", "0", "2.5", "0.2", "60", "50", "正弦波"}};
    auto effectFields = [&] {
        return QStringList{d.outletDelayB->text(),
                           d.outletDelayR->text(),
                           d.outletAmp->text(),
                           d.outletFreq->text(),
                           d.outletOutput->text(),
                           d.outletFeedBack->text(),
                           d.outletPopupWave->currentText()};
    };
    for (int i = 0; i < 5; ++i) {
        d.outletPopupEffect->setCurrentIndex(i);
        d.onEffect();
        EXPECT_EQ(effectFields(), effects[i]) << i;
        EXPECT_FALSE(d.outletDelayB->isEnabled());
        EXPECT_FALSE(d.outletPopupWave->isEnabled());
    }
    // The chorus, then free values: kept and editable.
    d.outletPopupEffect->setCurrentIndex(3);
    d.onEffect();
    // Row 3 differs from the other rows in frequency and wave, so a reset by the free entry would
    // show here. The record check further down relies on the same 0.5 and wave.
    d.outletPopupEffect->setCurrentIndex(5);
    d.onEffect();
    EXPECT_EQ(effectFields(), effects[3]);
    for (QWidget* w : std::initializer_list<QWidget*>{d.outletDelayB, d.outletDelayR, d.outletAmp, d.outletFreq,
                                                      d.outletOutput, d.outletFeedBack, d.outletPopupWave})
        EXPECT_TRUE(w->isEnabled());

    // Fade boxes.
    d.outletFadeInRatio->setText("33");
    EXPECT_FALSE(d.outletFadeInRatio->isEnabled());
    EXPECT_FALSE(d.outletFadeInSec->isEnabled());
    d.outletFadeIn->click();
    EXPECT_TRUE(d.outletFadeInRatio->isEnabled());
    EXPECT_TRUE(d.outletFadeInSec->isEnabled());
    EXPECT_FALSE(d.outletFadeOutSec->isEnabled());

    // Settings reach the record.
    d.updateData();
    EXPECT_EQ(d.m_Change.m_Set.m_FadeInRatio, 33);
    EXPECT_EQ(d.m_Change.m_Set.m_BoolFadeIn, 1);
    EXPECT_EQ(d.m_Change.m_Set.m_PitchVal, 37);
    EXPECT_EQ(d.m_Change.m_Set.m_ComboEffectWave, 1);
    EXPECT_DOUBLE_EQ(d.m_Change.m_Set.m_EffectFreq, 0.5);
}

TEST_F(DlgChangeAudioTest, BadSpeedsAndClosingWhileBusyAreRefused)
{
    DlgChangeAudio& d = Open(Wav("tone.wav", 2, 44100, 16,
                                 soundcheck::Tone16(2, 44100 * 3, 1000, 44100, {8000, 8000})));
    Answerer answer;
    // "nan" reads as a number, yet every comparison with it except != is false, so a check for too
    // low or too high lets it pass unless it asks whether the value lies inside the range.
    for (const char* bad : {"0", "150", "nan", "-1"}) {
        d.outletSpeed->setText(bad);
        d.onPlay();
        EXPECT_EQ(d.m_DialogStat, 0) << bad;
        d.onOut();
        EXPECT_EQ(d.m_DialogStat, 0) << bad;
    }
    // Four speeds times two buttons. There is no Spin before the count, so each message has to be
    // shown and answered before onPlay or onOut returns.
    ASSERT_EQ(answer.messages.size(), 8);
    for (const QString& m : answer.messages) EXPECT_EQ(m, QString::fromUtf8(zemcut::kSpeedRangeMessage));
    EXPECT_TRUE(answer.items.isEmpty());  // no format was asked

    d.outletSpeed->setText("1");
    d.onPlay();
    ASSERT_EQ(d.m_DialogStat, 1);
    EXPECT_EQ(d.outletPlay->text(), QString::fromUtf8("停止"));
    EXPECT_FALSE(d.outletVolL->isEnabled());
    EXPECT_FALSE(d.outletOut->isEnabled());
    EXPECT_TRUE(d.outletSliderPos->isEnabled());
    EXPECT_TRUE(d.outletClose->isEnabled());
    d.outletClose->click();
    EXPECT_TRUE(Spin([&] { return answer.messages.size() == 9; }));
    EXPECT_EQ(answer.messages.back(), QString::fromUtf8(zemcut::kChangeAudioBusyMessage));
    EXPECT_NE(Shown("DlgChangeAudio"), nullptr);
    d.onPlay();
    EXPECT_EQ(d.m_DialogStat, 0);
    EXPECT_EQ(d.outletPlay->text(), QString::fromUtf8("再生"));
    EXPECT_TRUE(d.outletOut->isEnabled());
}

TEST_F(DlgChangeAudioTest, PreviewPlaysTheChangedSoundAndFollowsTheSlider)
{
    // A tone for the pitch; then steps (second s holds 1000 x (s + 1)) for
    // the slider.
    DlgChangeAudio& d = Open(Wav("tone.wav", 2, 44100, 16,
                                 soundcheck::Tone16(2, 44100 * 3, 1000, 44100, {8000, 8000})));
    d.outletPopupPitch->setCurrentIndex(3);  // +100
    d.onPitch();
    double peakL = 0;
    QTimer meter;
    // The level is back at 0 once the preview has ended, so the highest value is gathered while it
    // plays. The lambda refers to d, so the timer has to stop before this dialog is replaced
    // further down.
    QObject::connect(&meter, &QTimer::timeout, &meter, [&] { peakL = std::max(peakL, d.levelView->levelL()); });
    meter.start(5);
    d.onPlay();
    ASSERT_EQ(d.m_DialogStat, 1);
    // It stops by itself near the end and goes back to the start.
    ASSERT_TRUE(Spin([&] { return d.m_DialogStat == 0; }, 20000));
    meter.stop();
    EXPECT_EQ(d.outletSliderPos->value(), 0);
    EXPECT_GT(peakL, 0.2);
    EXPECT_EQ(d.levelView->levelL(), 0.0);
    Bytes got;
    {
        std::lock_guard<std::mutex> g(m_Captured->lock);
        got = m_Captured->bytes;
    }
    // Skip the silent start; the played tone is 1000 x 2^(1/12).
    size_t first = 0;
    const auto s = soundcheck::Samples16(got);
    while (first < s.size() && std::abs(s[first]) < 1000) ++first;
    // first counts the samples of both channels, so first / 2 is the frame. The window starts 4096
    // frames later and spans 16384, at 4 bytes a frame; a shorter record could not fill it.
    ASSERT_GT(got.size(), (first / 2 + 4096 + 16384) * 4);
    const auto x = soundcheck::Channel16(got, 2, 0, static_cast<int64_t>(first / 2) + 4096, 16384);
    EXPECT_NEAR(soundcheck::PeakHz(x, 44100), 1083, 15);

    // Slider: a drag holds the decoding; the release continues there.
    Bytes steps;
    // Each second holds one constant value in both channels, so any single captured sample tells
    // which second it came from.
    for (int sec = 0; sec < 8; ++sec) {
        const Bytes one(44100 * 4, 0);
        Bytes v = one;
        for (size_t i = 0; i < v.size(); i += 2) {
            const auto val = static_cast<int16_t>(1000 * (sec + 1));
            std::memcpy(&v[i], &val, 2);
        }
        steps.insert(steps.end(), v.begin(), v.end());
    }
    m_Dlg->onCancel();
    Spin([] { return g_DialogCount.load() == 0; }, 2000);
    // A fresh record keeps the steps apart from the tone. The Open that follows replaces the first
    // dialog, after which d must not be used.
    m_Captured = std::make_shared<Captured>();
    DlgChangeAudio& e = Open(Wav("steps.wav", 2, 44100, 16, steps));
    e.onPlay();
    ASSERT_EQ(e.m_DialogStat, 1);
    ASSERT_TRUE(Spin([&] { return e.m_Change.m_EncodeCurSec.load() > 0.3; }));
    // With the slider down, setting its position raises sliderMoved as a drag by hand does;
    // letting it up raises sliderReleased. Position 40 is 4.0 s at a tenth of a second a step.
    e.outletSliderPos->setSliderDown(true);
    e.outletSliderPos->setSliderPosition(40);
    EXPECT_EQ(e.m_InThumb, 1);
    EXPECT_EQ(e.outletTime->text(), "(00:00:04 / 00:00:08)");
    e.outletSliderPos->setSliderDown(false);
    EXPECT_EQ(e.m_InThumb, 0);
    EXPECT_DOUBLE_EQ(e.m_Change.m_EncodeStartSec.load(), 4.0);
    ASSERT_TRUE(Spin([&] { return e.m_Change.m_EncodeCurSec.load() > 4.2; }));
    // What plays next is the sound of second 4 (value 5000), never second 1.
    ASSERT_TRUE(Spin([&] {
        std::lock_guard<std::mutex> g(m_Captured->lock);
        // Polled, since sound from before the jump may still come first. An exact 5000 can be
        // asked for because this dialog keeps its default settings, with volume and pitch
        // unchanged.
        const auto all = soundcheck::Samples16(m_Captured->bytes);
        return !all.empty() && all.back() == 5000;
    }));
    e.onPlay();
    EXPECT_EQ(e.m_DialogStat, 0);
}

TEST_F(DlgChangeAudioTest, OutputsThroughTheDialogEndByThemselves)
{
    const Bytes src = [] {
        Bytes b(44100 * 4 * 10);
        // A fixed seed gives the same noise on each run, and the unsigned product may wrap. The
        // upper 16 bits modulo 12000, less 6000, give -6000 to 5999; a lost or shifted block would
        // show in the comparison below.
        uint32_t x = 11;
        for (size_t i = 0; i + 1 < b.size(); i += 2) {
            x = x * 1664525u + 1013904223u;
            const auto v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) % 12000 - 6000);
            std::memcpy(&b[i], &v, 2);
        }
        return b;
    }();
    DlgChangeAudio& d = Open(Wav("src.wav", 2, 44100, 16, src));
    std::string target = m_Dir / "out.wav";
    // The lambda refers to target, so giving target a new value steers the next panel. TearDown
    // removes the driver.
    SetFilePanelDriverForTest([&](QFileDialog* p) {
        // The user has already said yes to replacing an existing file.
        p->setOption(QFileDialog::DontConfirmOverwrite);
        p->selectFile(QString::fromStdString(target));
        // accept is protected in QFileDialog but public in QDialog; the call is virtual, so the
        // file dialog's own version still runs.
        static_cast<QDialog*>(p)->accept();
    });
    Answerer answer(0);
    d.onOut();
    ASSERT_TRUE(Spin([&] { return d.m_DialogStat == 2; }));
    EXPECT_EQ(answer.title, QString::fromUtf8("音声ファイルの加工"));
    EXPECT_EQ(answer.items, (QStringList{"WAV形式", "M4A形式"}));
    EXPECT_EQ(d.outletOut->text(), QString::fromUtf8("中止"));
    EXPECT_FALSE(d.outletPlay->isEnabled());
    ASSERT_TRUE(Spin([&] { return d.m_DialogStat == 0; }, 30000));
    EXPECT_EQ(d.outletOut->text(), QString::fromUtf8("出力"));
    EXPECT_TRUE(answer.messages.isEmpty());
    const Bytes file = zemtest::ReadFileBytes(target);
    // A plain PCM WAV header takes 44 bytes: 12 for RIFF, 24 for the format chunk and 8 for the
    // head of the data chunk. The settings are at their defaults, so the rest has to equal the
    // source.
    ASSERT_GT(file.size(), 44u);
    // The whole source, to its last sample.
    const Bytes data(file.begin() + 44, file.end());
    EXPECT_TRUE(data == src);

    // Into a folder that does not exist: one message, then idle.
    target = m_Dir / "missing/out.wav";
    d.onOut();
    ASSERT_TRUE(Spin([&] { return answer.messages.size() == 1; }, 30000));
    EXPECT_TRUE(Spin([&] { return d.m_DialogStat == 0; }));
    QApplication::processEvents();
    EXPECT_EQ(answer.messages, QStringList{QString::fromUtf8(zemcut::kChangeAudioWriteFailed)});

    // Over the source through "..": refused with a message, the source
    // untouched.
    const std::string source = m_Dir / "src.wav";
    const Bytes before = zemtest::ReadFileBytes(source);
    // The system resolves sub/.. only when sub exists. The path then names the source in another
    // spelling, which a comparison of the two strings would miss.
    std::filesystem::create_directories(m_Dir / "sub");
    target = m_Dir / "sub/../src.wav";
    d.onOut();
    ASSERT_TRUE(Spin([&] { return answer.messages.size() == 2; }, 30000));
    QApplication::processEvents();
    EXPECT_EQ(answer.messages.back(), QString::fromUtf8(kExportOutputIsInput));
    EXPECT_EQ(d.m_DialogStat, 0);
    EXPECT_EQ(zemtest::ReadFileBytes(source), before);
}

TEST_F(DlgChangeAudioTest, TheFileMenuOpensTheToolOnTheChosenFile)
{
    const std::string file = Wav("menu.wav", 2, 44100, 16, Bytes(44100 * 4 * 3, 0));
    auto window = std::make_unique<EditorMainWindow>();
    auto host = std::make_unique<QtEditorHost>(window.get());
    auto app = std::make_unique<AppDelegate>(host.get());
    window->setDelegate(app.get());
    app->initProperty();
    app->loadOrDefaultConfig();
    auto threads = std::make_unique<DialogThreads>(*app);
    auto actions = std::make_unique<MenuActions>(*app, threads.get());
    EXPECT_FALSE(actions->validateMenuItem(MenuItem::FileChangeAudio).enabled);
    InstallEditorDialogThreads(*threads, window.get());
    window->setMenuActions(actions.get());
    EXPECT_TRUE(actions->validateMenuItem(MenuItem::FileChangeAudio).enabled);

    SetFilePanelDriverForTest([&](QFileDialog* p) {
        p->selectFile(QString::fromStdString(file));
        static_cast<QDialog*>(p)->accept();
    });
    QString time;
    QTimer close;
    // The label is read before the click, since the dialog may be gone after it. A non-empty time
    // proves that the dialog was seen, which a dialog count of zero alone would not.
    QObject::connect(&close, &QTimer::timeout, &close, [&] {
        if (QWidget* w = Shown("DlgChangeAudio")) {
            time = w->findChild<QLabel*>("outletTime")->text();
            w->findChild<QPushButton*>("outletClose")->click();
        }
    });
    close.start(5);
    ASSERT_TRUE(actions->perform(MenuItem::FileChangeAudio));
    EXPECT_TRUE(Spin([&] { return !time.isEmpty() && g_DialogCount.load() == 0 && !app->m_ModelessDlgExist; }));
    close.stop();
    EXPECT_EQ(time, "(00:00:00 / 00:00:03)");
    // Taken down by hand: the window first, cut off from its delegate, then actions, which was
    // built on threads and app, then threads, app and host, each before what it was built on.
    window->setDelegate(nullptr);
    window.reset();
    actions.reset();
    threads.reset();
    app.reset();
    host.reset();
}

}  // namespace
