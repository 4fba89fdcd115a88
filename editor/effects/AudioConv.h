#pragma once
// CAudioConv: the editor's sound-only source. Opens any file the editor can
// read (the clip reader first, else the ZEM reader), reports its PCM format
// and length, and decodes its sound into the caller's ring buffer.
//
// The two readers stay apart: the clip reader refuses RIFF AVI, so a ZEM
// file (whose ZE-ADPCM only our reader decodes, and to which the audio delay
// applies) always reaches the ZEM reader.
//
// One thread drives an object at a time (the mixer's thread, a dialog's
// worker or the command thread); it takes no lock. The chosen reader's
// decode thread writes into the ring while the caller reads from it.
// Positions are file seconds (the source is opened without a clip window).

#include <cstdint>
#include <optional>

#include "AviFile.h"

class CRingBuf;
struct tagAVFClipReadObj;

namespace zemcut {

struct tagEditorConfig;

// The editor's audio delay as the ZEM reader applies it to a ZEM source.
struct tagAudioDelay {
    int32_t use = 0;
    double sec = 0.0;
};

// The audio delay of a settings record.
tagAudioDelay AudioDelayOf(const tagEditorConfig& settings);

class CAudioConv {
public:
    static constexpr int32_t kTypeNone = -1;
    static constexpr int32_t kTypeAvf = 0;
    static constexpr int32_t kTypeZEM = 1;

    CAudioConv();
    // Destroys the embedded reader; the caller closes first.
    ~CAudioConv();
    CAudioConv(const CAudioConv&) = delete;
    CAudioConv& operator=(const CAudioConv&) = delete;

    // 1 when the file opened with sound; 0 for a file neither reader takes,
    // one without sound, or a path of 1024 bytes or more (never cut). The
    // ring (not owned, may be NULL when nothing is decoded) receives the PCM.
    // An object still open is closed first; after a 0 it can open another.
    int32_t Open(const char* path, CRingBuf* ring);
    // Starts decoding unless it runs. decodeOnly 1 decodes as fast as the
    // ring takes it, 0 paces it in real time. rate, channels, bits -1: the
    // source's. ratio scales the clip reader's read-ahead (-1: none). The
    // editor's audio delay applies to ZEM sources only.
    void StartDecode(int32_t decodeOnly, int32_t rate, int32_t channels, int32_t bits, double ratio);
    void StopDecode();
    // Moves the position, keeping decoding on or off. The ring is not
    // emptied: callers reset it themselves.
    void Seek(double seconds);
    double GetAllSec() const { return m_AllSec; }
    // 0 when nothing is open.
    double GetCurSec();
    // The 18 bytes of the delivered format (all 0 when nothing is open).
    void GetWaveFormat(WAVEFORMATEX* out) const;
    // Stops, closes the reader; the object can open again.
    void Close();

    int32_t GetOpenType() const { return m_OpenType; }
    bool IsDecoding() const { return m_InPlay != 0; }
    // True once the reader has delivered all of its sound (a sound track
    // shorter than the picture ends early), and while nothing decodes: no
    // more sound will come either way.
    bool IsDecodeEnd();
    // Gives a stopped object another ring (the mixer grows its rings for
    // large chunks). Nothing while decoding.
    void SetRingBuf(CRingBuf* ring);
    // The audio delay every later start of decoding applies. Without one
    // (the default, and after std::nullopt) a start takes the editor's
    // settings as they are then: what the preview plays follows the
    // settings dialog. A worker that must not see the dialog's later
    // changes gives the delay of its own copy of the settings.
    void SetAudioDelay(std::optional<tagAudioDelay> delay) { m_AudioDelay = delay; }

private:
    void StartReader(int32_t rate, int32_t channels, int32_t bits, double ratio);

    WAVEFORMATEX m_WaveFormatEx;
    CAviFile m_ZEMObj;
    tagAVFClipReadObj* m_AvfObj;
    int32_t m_OpenType;
    uint32_t m_InPlay;
    uint32_t m_RealtimeMode;
    CRingBuf* m_RingBuf;
    char m_Path[1024];
    double m_AllSec;
    std::optional<tagAudioDelay> m_AudioDelay;
};

}  // namespace zemcut
