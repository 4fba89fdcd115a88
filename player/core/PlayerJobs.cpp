// The player's background jobs: one job at a time in PlayerState().m_ZEMEncode, started,
// polled and aborted by the command thread.
#include "PlayerJobs.h"

#include "PlayerState.h"
#include "ZEMEncode.h"

namespace zemplayer {

namespace {

// The order matters: Abort ends the work, the result is then read from the settled object, and
// only after that is the object deleted. GetJobResult answers from the saved value once the slot
// is empty.
void DeleteJob()
{
    if (!PlayerState().m_ZEMEncode) return;
    PlayerState().m_ZEMEncode->Abort();
    PlayerState().m_LastJobResult = PlayerState().m_ZEMEncode->GetResult();
    delete PlayerState().m_ZEMEncode;
    PlayerState().m_ZEMEncode = nullptr;
}

CZEMEncode* NewJob()
{
    // Emptying the slot first keeps two jobs from existing at once.
    DeleteJob();
    PlayerState().m_ZEMEncode = new CZEMEncode();
    return PlayerState().m_ZEMEncode;
}

}  // namespace

void CPlayerJobs::StartRepairJob(const char* src, const char* out) { NewJob()->StartRepair(src, out); }

// Only stores the values. A job already started is not handed them; the next DCT or MP4 start is.
void CPlayerJobs::SetJobFilterParams(int32_t type, int32_t strength, int32_t edge)
{
    PlayerState().m_JobFilterType = type;
    PlayerState().m_JobFilterStrength = strength;
    PlayerState().m_JobFilterEdge = edge;
}

void CPlayerJobs::StartDCTJob(const char* src, const char* out, int32_t codec, int32_t interval, int32_t quality,
                              int32_t height, double fps)
{
    CZEMEncode* job = NewJob();
    // Each job object is new, so the stored values must be handed over again, before the start.
    job->SetFilterParams(PlayerState().m_JobFilterType, PlayerState().m_JobFilterStrength,
                         PlayerState().m_JobFilterEdge);
    job->StartDCT(src, out, codec, interval, quality, height, fps);
}

void CPlayerJobs::StartMP4Job(const char* src, const char* out, int32_t quality, int32_t height, double fps)
{
    CZEMEncode* job = NewJob();
    job->SetFilterParams(PlayerState().m_JobFilterType, PlayerState().m_JobFilterStrength,
                         PlayerState().m_JobFilterEdge);
    job->StartMP4(src, out, quality, height, fps);
}

void CPlayerJobs::StartRangeJob(const char* src, const char* out, double start, double end)
{
    NewJob()->StartRange(src, out, start, end);
}

int32_t CPlayerJobs::GetJobProgress()
{
    // A finished job stays in the slot until the next start or AbortJob, so its own GetProgress
    // answers until then.
    return PlayerState().m_ZEMEncode ? PlayerState().m_ZEMEncode->GetProgress() : -1;
}

int32_t CPlayerJobs::GetJobResult()
{
    // The object in the slot goes first, as m_LastJobResult still describes the job before it.
    if (PlayerState().m_ZEMEncode) return PlayerState().m_ZEMEncode->GetResult();
    return PlayerState().m_LastJobResult;
}

void CPlayerJobs::AbortJob() { DeleteJob(); }

}  // namespace zemplayer
