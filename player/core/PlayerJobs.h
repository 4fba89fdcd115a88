// The player's background jobs (conversions, repair, range cuts): one job
// at a time in PlayerState().m_ZEMEncode (ZEMEncode.h), started, polled and aborted by the
// command thread.
#pragma once

#include <cstdint>

namespace zemplayer {

class CPlayerJobs {
public:
    // Each start deletes the previous job object (aborting it when it still
    // runs). The DCT and MP4 jobs take the filter values of
    // SetJobFilterParams.
    static void StartRepairJob(const char* src, const char* out);
    static void SetJobFilterParams(int32_t type, int32_t strength, int32_t edge);
    static void StartDCTJob(const char* src, const char* out, int32_t codec, int32_t interval, int32_t quality,
                            int32_t height, double fps);
    static void StartMP4Job(const char* src, const char* out, int32_t quality, int32_t height, double fps);
    static void StartRangeJob(const char* src, const char* out, double start, double end);
    // -1 without a running job, else 0..100.
    static int32_t GetJobProgress();
    // Once progress reads -1: 0 done, 1 aborted, negative a failure
    // (CZEMEncode::kFail*); 2 while running; kJobNone before any job.
    static constexpr int32_t kJobNone = 3;
    static int32_t GetJobResult();
    // Aborts a running job and deletes the job object; returns when the job
    // thread has let go of it.
    static void AbortJob();
};

}  // namespace zemplayer
