// Shows one of the player's dialogs filled with sample settings and saves a
// picture of its window, for the screenshots in docs/. Not a test.
//   player_dialogs_demo setup|video|equalizer|fileinfo OUT.png
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "AviFile.h"
#include "DlgEqu.h"
#include "DlgFileInfo.h"
#include "DlgSetup.h"
#include "DlgVideo.h"
#include "PlayerConfig.h"
#include "PlayerState.h"

using namespace zemplayer;

namespace {

// Fills the file information dialog's fields from sample records: the
// dialog itself reads an open movie.
void FillFileInfo(QWidget* w)
{
    BITMAPINFOHEADER video = {};
    // The code is four raw bytes in a 32-bit field, so exactly four are copied and the string's
    // closing zero stays out of the next member.
    std::memcpy(&video.biCompression, "ZEM6", 4);
    video.biWidth = 1280;
    video.biHeight = 720;
    WAVEFORMATEX audio = {};
    audio.wFormatTag = 0xFFFE;
    audio.nSamplesPerSec = 48000;
    // The source refers to both headers by address, so they have to live until MakeTexts has run.
    DlgFileInfo::Source s{
        "/home/user/Movies/旅行/2026-08-15 海.zem", nullptr, 734003200, 3725.9, &video, 33366, &audio, 1, 4, 2};
    const auto t = DlgFileInfo::MakeTexts(s);
    const std::string texts[] = {t.path, t.size,  t.time, t.video, t.width, t.height,
                                 t.rate, t.audio, t.freq, t.ch,    t.bits};
    // Pairs with texts by index: the label named names[i] gets texts[i], so a new entry goes into
    // both arrays at the same place.
    const char* names[] = {"m_TextPath", "m_TextSize",  "m_TextTime", "m_TextVideo", "m_TextWidth", "m_TextHeight",
                           "m_TextRate", "m_TextAudio", "m_TextFreq", "m_TextCh",    "m_TextBits"};
    for (const char* link : {"m_TextLink", "m_TextLinkPath"})
        if (auto* l = w->findChild<QLabel*>(link)) l->hide();
    for (size_t i = 0; i < std::size(names); ++i)
        if (auto* l = w->findChild<QLabel*>(names[i])) l->setText(QString::fromStdString(texts[i]));
}

}  // namespace

// Returns 2 for a missing argument or an unknown dialog name, before any dialog opens.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) return 2;
    const std::string which = argv[1];
    const QString out = QString::fromLocal8Bit(argv[2]);
    // Zeroes the settings first, so whatever is not set below reaches the dialog as 0 or as empty
    // text.
    std::memset(&PlayerState().m_Config, 0, sizeof PlayerState().m_Config);
    std::strcpy(PlayerState().m_Config.m_LibPath, "/home/user/Movies");
    PlayerState().m_Config.m_WebPort = 8080;
    PlayerState().m_Config.m_SeekPreviewLocal = 4;
    PlayerState().m_Config.m_SeekPreviewNet = 2;
    PlayerState().m_Config.m_Continue = 1;
    PlayerState().m_Config.m_WebAudio = 0x81;
    PlayerState().m_Config.m_BrightOn = 1;
    PlayerState().m_Config.m_Bright = 25;
    PlayerState().m_Config.m_SaturationOn = 1;
    PlayerState().m_Config.m_Saturation = -30;
    PlayerState().m_Config.m_Sound.m_EqualizerOn = 1;
    std::strcpy(PlayerState().m_Config.m_Sound.m_EqualizerName, "Acoustic");
    const double acoustic[11] = {4.5, 4.5, 4, 1, 1.5, 1.5, 3, 4, 3, 1.5, 0};
    std::memcpy(PlayerState().m_Config.m_Sound.m_EqualizerGain, acoustic, sizeof acoustic);

    // Stays null when the name matches none of the four, which the check below turns into exit
    // code 2.
    std::shared_ptr<MyModalDialog> dlg;
    if (which == "setup") dlg = std::make_shared<DlgSetup>(PlayerState().m_Config);
    if (which == "video") dlg = std::make_shared<DlgVideo>(PlayerState().m_Config);
    if (which == "equalizer") dlg = std::make_shared<DlgEqu>("/nonexistent/.ZEMPlayer.equalizer", 4);
    if (which == "fileinfo") dlg = std::make_shared<DlgFileInfo>();
    if (!dlg) return 2;
    // Armed before doDialog because nothing after that call could do it: there is no app.exec(),
    // so the timers depend on the events handled while the dialog runs. Both lambdas may refer to
    // dlg, a local of main that outlives the call.
    QTimer::singleShot(500, &app, [&] {
        QWidget* w = dlg->m_MyWindow();
        if (w == nullptr) return;
        if (which == "fileinfo") FillFileInfo(w);
        // Runs after the outer lambda has returned, so its local w is captured by value. The
        // picture is taken before cancelEnd ends the dialog.
        QTimer::singleShot(300, &app, [w, out, &dlg] {
            w->grab().save(out);
            dlg->cancelEnd();
        });
    });
    dlg->doDialog(nullptr, true);
    return 0;
}
