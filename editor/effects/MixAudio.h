#pragma once
// CMixAudio: builds one sound track out of several sound or movie files,
// each placed at its own start second on a common time line and played at
// its own volume. Every file is read by its own CAudioConv into a ring in
// its own format, converted where the formats differ, and a mixing thread
// writes mixed blocks of the output format into the caller's ring.
//
// Calling order: SetOutput (again after SetFileList or Clear, which forget
// the output ring), Seek to the wanted second, StartMix; StopMix before the
// list changes. A running mix is moved by StopMix, Seek, StartMix in that
// order: Seek leaves the readers stopped and StartMix does nothing while
// mixing.
//
// Threads: one caller thread drives the interface; the mixing thread reads
// the entries and writes m_CurSec (read by GetCurSec from any thread). The
// list is changed only while idle. Readers and mixer meet only through the
// entries' rings, mixer and consumer only through the output ring.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "AudioConv.h"  // tagAudioDelay
#include "AviFile.h"    // WAVEFORMATEX
#include "EditWave.h"
#include "MixAudioApi.h"
#include "winport.h"

class CRingBuf;
struct tagConvertPara;
struct tagFilterPara;

namespace zemcut {

// One entry of the list; the mixer owns its rings and reader.
struct tagAudioMixFile {
    char m_Path[1024];
    char m_Name[1024];  // the text after the last '/'
    double m_StartSec;
    double m_LengthSec;
    int32_t m_Volume;  // percent, not limited; read by the mixing thread
    // [0] decoded sound in the file's format (the reader's), [1] converted
    // to the output format.
    CRingBuf* m_RingBuf[2];
    tagConvertPara* m_ConvertPara;  // NULL when the formats are equal; StartMix to StopMix
    tagFilterPara* m_FilterPara;    // anti-alias low-pass when the file rate is above the output's
    CAudioConv* m_AudioConv;
    int32_t m_RingSize[2];  // storage of each ring
    // Formats differ but no converter exists for them: left out of the mix
    // rather than added as the wrong kind of samples.
    bool m_Unmixable;
};

class CMixAudio : public IMixAudio {
public:
    // Rings and work buffers hold at least one second of 44,100 Hz stereo
    // 16-bit sound; StartMix grows them for larger chunks.
    static constexpr int32_t kMinBufSize = 176400;

    CMixAudio();
    // Frees every entry; the owner stops the mix first.
    ~CMixAudio() override;
    CMixAudio(const CMixAudio&) = delete;
    CMixAudio& operator=(const CMixAudio&) = delete;

    // ---- list (while idle) ----
    // Appends an entry; a negative length is measured by opening the file
    // (0 when it cannot be opened). false when the path does not fit or the
    // file cannot be read (nothing is added).
    bool AddFile(const char* path, double lengthSec) override;
    // A one-entry list loses its entry whatever n is; otherwise entry n (an
    // index outside the list changes nothing). The position is pulled back
    // to the new end.
    void DelFile(int32_t n);
    void DelAllFiles() override;
    // Forgets the output ring and resets position, end and flags; entries
    // still listed are freed and a running mix is stopped first.
    void Clear() override;
    // Makes this mixer's list a copy of source's (own readers and rings).
    // The source is stopped.
    void SetFileList(CMixAudio* source);
    void SetStartSec(int32_t n, double sec) override;
    void SetVolume(int32_t n, int32_t percent) override;  // a running mix uses it from its next block
    int32_t GetFileNum() override { return static_cast<int32_t>(m_File.size()); }
    // NULL or 0 for an index outside the list.
    const char* GetPath(int32_t n) const override;
    const char* GetName(int32_t n) const;
    double GetStartSec(int32_t n) const override;
    double GetLengthSec(int32_t n) const;
    int32_t GetVolume(int32_t n) const override;

    // ---- output and mixing ----
    // Sets the output ring (not owned); the format becomes 2 channels,
    // 44,100 Hz, 16 bits. 1.
    int32_t SetOutput(CRingBuf* ring) override;
    // Prepares every entry and starts the mixing thread. A negative rate
    // keeps the output format. Nothing while mixing. Output depths: 8 or
    // 16 bits.
    void StartMix(int32_t rate, int32_t channels, int32_t bits) override;
    // Sets the position, stops every reader and places it there, empties
    // the output ring.
    void Seek(double seconds) override;
    // Ends the thread and every reader, frees converters and filters.
    void StopMix() override;
    void GetWaveFormat(WAVEFORMATEX* out) const;
    int32_t GetFreq() override { return static_cast<int32_t>(m_OutFormat.nSamplesPerSec); }
    int32_t GetCh() override { return m_OutFormat.nChannels; }
    int32_t GetBits() override { return m_OutFormat.wBitsPerSample; }
    double GetCurSec() override { return m_CurSec.load(); }
    double GetEndSec() override { return m_EndSec; }

    // A mix that feeds an export (on) waits for a reader still decoding as
    // long as it takes, so that what is written never depends on the
    // machine's load; a player's mix (off, the default) keeps time and
    // mixes an entry whose reader lags a second as silence. An export's mix
    // runs to its end, a played one rests 0.2 s before. Set while idle.
    void SetWaitForReaders(bool wait) override { m_WaitReaders = wait; }
    // The audio delay its readers apply to ZEM sources from the next
    // StartMix on; kept by Clear and SetFileList. Without one (the editor's
    // own mixer, which the preview plays) each StartMix takes the settings
    // as they are then. An export's copy gets the delay of the settings it
    // started with, so a dialog's change does not reach a running export.
    void SetAudioDelay(std::optional<tagAudioDelay> delay) { m_AudioDelay = delay; }

    // Bytes of one mixed block in the output format (0 for an unusable one).
    int32_t GetBlockBytes() const;
    bool IsMixing() const { return m_InMix != 0; }
    // Storage of the work buffers (tests).
    int32_t GetWorkBufSize() const { return static_cast<int32_t>(m_WorkBuf[0].size()); }
    const tagAudioMixFile* GetEntry(int32_t n) const;

private:
    static void* MixThread(void* self);
    void MixThreadProc();
    // Mixes the block at the current position; gives the position after it.
    double MixBlock(uint8_t* out, int32_t len);
    // The ring the entry's block is read from; NULL leaves it out.
    CRingBuf* ChooseSource(tagAudioMixFile& e, int32_t len);
    void RecalcEndSec();
    void FreeEntry(tagAudioMixFile& e);
    void FreeConverters(tagAudioMixFile& e);
    // Grows the entry's rings and the work buffers so its chunks fit.
    void SizeBuffers(tagAudioMixFile& e, const WAVEFORMATEX& fmt, int32_t blockBytes);

    std::vector<tagAudioMixFile> m_File;
    CRingBuf* m_OutRingBuf;
    std::atomic<uint32_t> m_StopReq;
    std::atomic<uint32_t> m_InThread;
    HANDLE m_Thread = nullptr;  // the mix thread, StartMix to StopMix
    CEditWave m_Wave;
    WAVEFORMATEX m_OutFormat;
    // [0] one entry's block, [1] and [2] input and output of filter and
    // converter. Sized by the constructor and StartMix only.
    std::vector<uint8_t> m_WorkBuf[3];
    double m_EndSec;
    std::atomic<double> m_CurSec;
    uint32_t m_InMix;
    bool m_WaitReaders = false;                 // read by the mixing thread, set while idle
    std::optional<tagAudioDelay> m_AudioDelay;  // set while idle, read by StartMix
    // Guards the setting of m_StopReq by StopMix, so that the mixing
    // thread's rest on m_RestWake never misses the request.
    std::mutex m_RestLock;
    std::condition_variable m_RestWake;
};

}  // namespace zemcut
