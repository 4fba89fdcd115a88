#pragma once
// CZEMEncode: one long file job on a thread of its own, polled and aborted
// by the command thread: repairing a damaged ZEM file, converting a movie
// or sound file to ZEM with a DCT codec or to MP4, and copying the part of
// a ZEM file between two times to a new ZEM file.
//
// Threads: the owner (the command thread) starts a job, reads GetProgress
// and GetResult and calls Abort; the job thread does the work. Progress,
// the abort request and the running flag are atomics. The job thread is
// joined by Abort, by the next start and by the destructor, so it never
// outlives the object. One job per object; a start while a job runs is
// refused.

#include <atomic>
#include <cstdint>
#include <vector>

#include "NoiseFilter.h"
#include "winport.h"

namespace zemplayer {

class CZEMEncode {
public:
    // Job results (GetResult): 0 done, 1 aborted, negative a failure.
    static constexpr int32_t kResultDone = 0;
    static constexpr int32_t kResultAborted = 1;
    static constexpr int32_t kResultRunning = 2;  // no result yet
    static constexpr int32_t kFailSource = -1;    // the source cannot be opened or read
    static constexpr int32_t kFailOutput = -2;    // the output cannot be made
    static constexpr int32_t kFailWrite = -3;     // a write or the close failed (full disk, file-size limit)
    static constexpr int32_t kFailStalled = -4;   // the source delivered nothing for the stall limit
    static constexpr int32_t kFailBadRange = -5;  // end not after start, or nothing in the range
    static constexpr int32_t kFailRepair = -6;    // the repair refused the file or failed
    static constexpr int32_t kFailThread = -7;    // the job thread could not be started

    CZEMEncode();
    // Aborts a running job first (waits for it).
    virtual ~CZEMEncode();
    CZEMEncode(const CZEMEncode&) = delete;
    CZEMEncode& operator=(const CZEMEncode&) = delete;

    // Noise filter of the DCT and MP4 jobs: radius (0 off; outside 0..5 taken
    // as 0), strength, edge.
    void SetFilterParams(int32_t type, int32_t strength, int32_t edge);

    // Each start returns 1 when the job thread runs, 0 when refused (a job
    // runs, or the thread could not be started: GetResult then says so).
    int32_t StartRepair(const char* src, const char* out);
    // codec: ZEM codec number; interval below 1 = every frame a key frame;
    // quality clamped to 0..100; height 0 = the source's; fps <= 0 = the
    // source's rate.
    int32_t StartDCT(const char* src, const char* out, int32_t codec, int32_t interval, int32_t quality, int32_t height,
                     double fps);
    int32_t StartMP4(const char* src, const char* out, int32_t quality, int32_t height, double fps);
    // The part of a ZEM file from start to end seconds.
    int32_t StartRange(const char* src, const char* out, double start, double end);

    // -1 when no job runs, else min(progress, 100).
    int32_t GetProgress() const;
    // kResultRunning while the job runs (or before any start), else the result.
    int32_t GetResult() const { return m_Result.load(); }
    // When running: asks the job to stop; then waits for the job thread's end.
    void Abort();

    // Filters applied to every frame of the DCT and MP4 jobs; nothing when
    // the filter is off.
    void NoiseFilterRGB32(uint8_t* pixels, int32_t width, int32_t height);
    void NoiseFilterPlane(uint8_t* plane, int32_t width, int32_t height);

    // Test hooks (process-wide): the job sees no source data for the first
    // ms milliseconds of its loop (a starved machine), and the time without
    // any source data after which a job fails (default 30 s).
    static void SetSourceStallForTest(int32_t ms);
    static void SetStallLimitForTest(int32_t ms);

    // ---- members, in the job record's order ----
    char m_SrcPath[1024] = {};
    char m_OutPath[1024] = {};
    int32_t m_Codec = 7;
    int32_t m_KeyInterval = 30;
    int32_t m_Quality = 50;
    struct tagDctAudio {
        int32_t rate = 44100;
        int32_t channels = 2;
        int32_t bits = 16;
        int32_t adpcm = 1;
    } m_DctAudio;
    int32_t m_Height = 0;
    double m_FramePeriod = 0;  // 1 / fps; 0 = the source's
    int32_t m_MP4Quality = 90;
    struct tagMP4Audio {
        int32_t rate = 48000;
        int32_t channels = 2;
        int32_t bits = 16;
    } m_MP4Audio;

private:
    friend struct CZEMEncodeJob;
    enum class Kind { Repair, DCT, MP4, Range };
    int32_t Start(Kind kind, const char* src, const char* out);
    static void* JobThreadFunc(void* arg);
    static void* RepairThreadFunc(void* arg);
    // Bodies; each returns the job result.
    int32_t RunRepair();
    int32_t RunConvert(bool mp4);
    int32_t RunRange();
    bool AbortRequested() const { return m_Abort.load() != 0; }
    // Waits for the job thread's end (after its job ended or was aborted).
    void JoinJobThread();

    std::atomic<int32_t> m_Progress{0};
    std::atomic<int32_t> m_Abort{0};
    std::atomic<uint32_t> m_Running{0};
    HANDLE m_Thread = nullptr;  // the job thread, joined by Abort, the next Start and the destructor
    std::atomic<int32_t> m_Result{kResultRunning};
    Kind m_Kind = Kind::DCT;
    CNoiseFilter m_Filter;
    int32_t m_FilterType = 0;
    int32_t m_FilterStrength = 75;
    int32_t m_FilterEdge = 75;
    double m_StartSec = 0;
    double m_EndSec = 0;
};

// The current job object of the player (or NULL) and the noise filter
// values handed to every DCT and MP4 job (PlayerJobs.cpp); the
// command thread only.

}  // namespace zemplayer
