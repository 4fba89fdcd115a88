#pragma once
// DlgFileInfo: what the player knows about a movie or sound file: its path
// (and a link file's target), size, length, video codec, picture size and
// rate, and the sound format, rate, bits and channels. Only reads; one OK
// button.
//
// Threads: set the properties, then run from any thread; the filling runs
// on the main thread while the caller keeps the movie open.

#include <string>

#include "MyModalDialog.h"

class CVideoFile;
class QLabel;
class QPushButton;
struct BITMAPINFOHEADER;
struct WAVEFORMATEX;

namespace zemplayer {

class DlgFileInfo : public MyModalDialog {
public:
    // What the fields are made of; the records are not changed.
    struct Source {
        std::string realPath;       // the file object's real path (a link's target)
        const char* lnkTargetPath;  // a link's stored path, else NULL
        int64_t fileSize;
        double allSec;
        const BITMAPINFOHEADER* video;  // NULL: no picture record
        int32_t microSecPerFrame;
        const WAVEFORMATEX* audio;  // NULL: no sound
        int movieType;              // 1 ZEM or AVI, 2 the system decoder
        int audioBits;
        int audioChannels;
    };
    // The texts of the fields, in the dialog's order.
    struct Texts {
        std::string path, linkPath, size, time, video, width, height, rate, audio, freq, ch, bits;
        bool showLink = false;
    };
    static Texts MakeTexts(const Source& s);

    // The movie shown (kept open by the caller until the dialog ends) and a
    // link file's stored path (NULL for other files).
    void setM_VideoFile(CVideoFile* file) { m_VideoFile = file; }
    void setM_LnkTargetPath(const char* path)
    {
        m_LnkTargetPath = path != nullptr ? path : "";
        m_IsLink = path != nullptr;
    }
    int64_t doModal(QWidget* parent) override { return MyModalDialog::doModal(parent, className()); }
    void onOk() { okEnd(); }

    // Outlets.
    QLabel* m_TextPath = nullptr;
    QLabel* m_TextSize = nullptr;
    QLabel* m_TextTime = nullptr;
    QLabel* m_TextVideo = nullptr;
    QLabel* m_TextWidth = nullptr;
    QLabel* m_TextHeight = nullptr;
    QLabel* m_TextRate = nullptr;
    QLabel* m_TextAudio = nullptr;
    QLabel* m_TextFreq = nullptr;
    QLabel* m_TextCh = nullptr;
    QLabel* m_TextBits = nullptr;
    QLabel* m_TextLink = nullptr;
    QLabel* m_TextLinkPath = nullptr;
    QPushButton* m_ButtonOk = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override;
    QString className() const override { return QStringLiteral("DlgFileInfo"); }

private:
    CVideoFile* m_VideoFile = nullptr;
    std::string m_LnkTargetPath;
    bool m_IsLink = false;
};

}  // namespace zemplayer
