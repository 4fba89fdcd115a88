/*
 * Turns what an open movie reports about itself into the lines of a read-only information window.
 * loadNib builds a title label and a value label for each field; awakeFromNib then gathers the
 * movie's data into a Source, lets MakeTexts turn it into strings and puts those into the value
 * labels. MakeTexts is static and works from the Source alone, so its wording does not depend on a
 * window. The movie has to be set before the dialog runs, otherwise the value labels stay empty.
 */
#include "DlgFileInfo.h"

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "AviFile.h"
#include "CFileObj.h"
#include "CnvDlgParts.h"
#include "MyBaseView.h"
#include "VideoFile.h"

namespace zemplayer {

namespace {

// AudioName takes this off any tag that reaches it before looking in the table.
constexpr uint16_t kMfMark = 0x6000;

struct Named {
    uint32_t key;
    const char* name;
};

// Indexed by the digit after "ZEM", so the order matters, and the upper limit '8' in CodecName has
// to move with the number of entries.
constexpr const char* kZemCodec[] = {"ZEM2-RGB",  "ZEM2-YV12", "ZEM2-DCT",  "ZEM2-DCT+", "ZEM3-RGB",
                                     "ZEM3-YV12", "ZEM3-DCT",  "ZEM3-DCT+", "ZEM3-RGBA"};

constexpr Named kAudioTag[] = {
    {0, "一般音声形式"},    {1, "PCM"},
    {2, "MS ADPCM"},        {6, "CCITT A-Law"},
    {7, "CCITT u-Law"},     {17, "IMA ADPCM"},
    {49, "GSM 6.10"},       {85, "MP3"},
    {0x5000, "AAC"},        {0x5001, "AAC"},
    {0x5002, "ADTS"},       {0x5003, "AMR_NB"},
    {0x5004, "AMR_WB"},     {0x5005, "AMR_WP"},
    {0x5006, "AC-3"},       {0x5007, "AC-3 SPDIF"},
    {0x5008, "DDPlus"},     {0x5009, "DRM"},
    {0x500A, "DTS"},        {0x500B, "Float"},
    {0x500C, "MP3"},        {0x500D, "MPEG-1"},
    {0x500E, "WMA9 Voice"}, {0x500F, "PCM"},
    {0x5010, "WMA9 SPDIF"}, {0x5011, "WMA9 Loss Less"},
    {0x5012, "WMA9"},       {0x5013, "WMA9 Pro"},
    {0xFFFE, "ZE-ADPCM"},
};

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The result is cut to 127 characters and still ends in a zero. That is enough for the short
// number texts made here; paths are copied as strings and do not pass through it.
std::string Format(const char* fmt, ...)
{
    char buf[128];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, args);
    va_end(args);
    return buf;
}

// A peer library's path carries the peer's address after '<' up to the
// next separator; the user sees the path without it, with '/' throughout.
std::string ShownPath(std::string path)
{
    const size_t lt = path.find('<');
    if (lt != std::string::npos) {
        const size_t sep = path.find_first_of("/\\", lt);
        // The separator itself stays: "name<addr/Movies\a.avi" ends up as "name/Movies/a.avi".
        // With no separator after the '<' nothing is removed.
        if (sep != std::string::npos) path.erase(lt, sep - lt);
    }
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

std::string CodecName(uint32_t fourcc)
{
    if (fourcc == 0) return "一般映像形式";
    // The first character sits in the lowest byte, so 0x34363248 reads "H264". The fifth byte ends
    // the string.
    char c[5] = {static_cast<char>(fourcc & 0xFF), static_cast<char>((fourcc >> 8) & 0xFF),
                 static_cast<char>((fourcc >> 16) & 0xFF), static_cast<char>(fourcc >> 24), 0};
    // "ZEM2" picks entry 2, "ZEM2-DCT". A '9' or a letter in the last place is outside the table
    // and falls through to be shown as its four characters.
    if (std::memcmp(c, "ZEM", 3) == 0 && c[3] >= '0' && c[3] <= '8') return kZemCodec[c[3] - '0'];
    // A damaged header must not cut the text short or garble it.
    for (int i = 0; i < 4; ++i)
        if (static_cast<uint8_t>(c[i]) < 0x20 || static_cast<uint8_t>(c[i]) > 0x7E) c[i] = '?';
    return c;
}

std::string AudioName(uint16_t tag)
{
    // A tag of 0x6055 becomes 0x55, which is 85 in the table, and reads "MP3". An unknown 0x6123
    // reads "0x123 (MF)", while an unknown 0x123 reads just "0x123".
    const bool mf = tag >= kMfMark;
    const uint16_t plain = mf ? static_cast<uint16_t>(tag - kMfMark) : tag;
    for (const Named& n : kAudioTag)
        if (n.key == plain) return n.name;
    return mf ? Format("0x%x (MF)", plain) : Format("0x%x", plain);
}

}  // namespace

DlgFileInfo::Texts DlgFileInfo::MakeTexts(const Source& s)
{
    Texts t;
    t.showLink = s.lnkTargetPath != nullptr;
    // For a link the stored path goes into the path field and the real path into the link field;
    // for other files the real path is the only one.
    t.path = ShownPath(t.showLink ? s.lnkTargetPath : s.realPath);
    if (t.showLink) t.linkPath = s.realPath;
    // Whole megabytes, rounded down: 1500000000 bytes show as 1430MB, and a file below 1048576
    // bytes as 0MB.
    t.size = Format("%dMB", static_cast<int>(s.fileSize / 1048576));
    const int sec = static_cast<int>(s.allSec);
    // Fractions of a second are dropped first, so 3725.9 seconds give "01:02:05 (3725秒)".
    t.time = Format("%02d:%02d:%02d (%d秒)", sec / 3600, sec / 60 % 60, sec % 60, sec);
    t.video = s.video != nullptr ? CodecName(s.video->biCompression) : "----";
    // A missing picture record always yields this text, so the branch below can read the record
    // without a null test of its own.
    if (t.video == "----") {
        t.width = t.height = t.rate = "----";
    } else {
        t.width = Format("%d", s.video->biWidth);
        t.height = Format("%d", s.video->biHeight);
        // 33367 microseconds per frame give "29.97 FPS". A zero or negative frame time has no rate
        // and must not reach the division.
        t.rate = s.microSecPerFrame > 0 ? Format("%.2f FPS", 1000000.0 / s.microSecPerFrame) : "----";
    }
    if (s.audio == nullptr) {
        t.audio = t.bits = t.freq = t.ch = "---";
        return t;
    }
    // For movie type 1 the format record alone gives the name and the bits, with 4 bits fixed for
    // ZE-ADPCM. Other types use the bit count the caller put into the Source.
    if (s.movieType == 1) {
        const bool adpcm = s.audio->wFormatTag == 0xFFFE;
        t.audio = adpcm ? "ZE-ADPCM" : "PCM";
        t.bits = adpcm ? std::string("4 Bit") : Format("%d Bit", s.audio->wBitsPerSample);
    } else {
        t.audio = AudioName(s.audio->wFormatTag);
        t.bits = Format("%d Bit", s.audioBits);
    }
    t.freq = Format("%d Hz", static_cast<int>(s.audio->nSamplesPerSec));
    t.ch = Format("%d Ch", s.audioChannels);
    return t;
}

void DlgFileInfo::loadNib(QDialog* window)
{
    QGridLayout* grid = cnvdlg::BaseGrid(this, window);
    QWidget* v = m_MyBaseView;
    int row = 0;
    // The outlets carry their names, so tests and tools find them.
    auto field = [&](const char* title, QLabel** out, const char* name) {
        // Adds one row and returns the title label, for callers that need to reach the title
        // later.
        auto* label = new QLabel(QString::fromUtf8(title), v);
        *out = new QLabel(v);
        (*out)->setObjectName(QString::fromUtf8(name));
        (*out)->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignTop);
        grid->addWidget(*out, row++, 1);
        return label;
    };
    field("パス", &m_TextPath, "m_TextPath");
    // The title is kept as well because awakeFromNib hides it together with its value when the
    // file is no link.
    m_TextLink = field("リンク先", &m_TextLinkPath, "m_TextLinkPath");
    m_TextLink->setObjectName(QStringLiteral("m_TextLink"));
    m_TextPath->setWordWrap(true);
    m_TextPath->setMinimumWidth(360);
    m_TextLinkPath->setWordWrap(true);
    field("サイズ", &m_TextSize, "m_TextSize");
    field("時間", &m_TextTime, "m_TextTime");
    field("映像形式", &m_TextVideo, "m_TextVideo");
    field("幅", &m_TextWidth, "m_TextWidth");
    field("高さ", &m_TextHeight, "m_TextHeight");
    field("フレームレート", &m_TextRate, "m_TextRate");
    field("音声形式", &m_TextAudio, "m_TextAudio");
    field("サンプリング周波数", &m_TextFreq, "m_TextFreq");
    field("チャンネル", &m_TextCh, "m_TextCh");
    field("ビット数", &m_TextBits, "m_TextBits");
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_ButtonOk = new QPushButton(QStringLiteral("OK"), v);
    m_ButtonOk->setDefault(true);
    buttons->addWidget(m_ButtonOk);
    grid->addLayout(buttons, row, 0, 1, 2);
    QObject::connect(m_ButtonOk, &QPushButton::clicked, window, [this] { onOk(); });
}

void DlgFileInfo::awakeFromNib()
{
    if (m_VideoFile == nullptr || m_VideoFile->GetFileObj() == nullptr) return;
    CFileObj* file = m_VideoFile->GetFileObj();
    Source s{};
    s.realPath = file->GetRealPath() != nullptr ? file->GetRealPath() : "";
    // Points into this dialog's own string, which outlives the MakeTexts call below. The null case
    // is what tells MakeTexts that there is no link.
    s.lnkTargetPath = m_IsLink ? m_LnkTargetPath.c_str() : nullptr;
    s.fileSize = m_VideoFile->GetFileSize();
    s.allSec = m_VideoFile->GetAllSec();
    s.video = m_VideoFile->GetVideoFormat();
    s.microSecPerFrame = m_VideoFile->GetMicroSecPerFrame();
    s.audio = m_VideoFile->GetAudioFormat();
    s.movieType = file->GetMovieType();
    // Bits and channels are asked for only when there is a sound format; MakeTexts does not read
    // them otherwise.
    s.audioBits = s.audio != nullptr ? m_VideoFile->GetAudioBits() : 0;
    s.audioChannels = s.audio != nullptr ? m_VideoFile->GetAudioChannels() : 0;
    const Texts t = MakeTexts(s);
    auto set = [](QLabel* l, const std::string& text) { l->setText(QString::fromStdString(text)); };
    set(m_TextPath, t.path);
    set(m_TextLinkPath, t.linkPath);
    m_TextLink->setVisible(t.showLink);
    m_TextLinkPath->setVisible(t.showLink);
    set(m_TextSize, t.size);
    set(m_TextTime, t.time);
    set(m_TextVideo, t.video);
    set(m_TextWidth, t.width);
    set(m_TextHeight, t.height);
    set(m_TextRate, t.rate);
    set(m_TextAudio, t.audio);
    set(m_TextFreq, t.freq);
    set(m_TextCh, t.ch);
    set(m_TextBits, t.bits);
}

}  // namespace zemplayer
