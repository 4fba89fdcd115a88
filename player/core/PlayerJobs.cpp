// The player's background jobs: one job at a time in g_ZEMEncode, started,
// polled and aborted by the command thread.
#include "PlayerJobs.h"

#include "ZEMEncode.h"

namespace zemplayer {

CZEMEncode* g_ZEMEncode = nullptr;
int32_t g_JobFilterType = 0;
int32_t g_JobFilterStrength = 75;
int32_t g_JobFilterEdge = 75;

namespace {

// The result of the last job whose object was deleted (an aborted job's
// object goes at once), so that GetJobResult still answers.
int32_t g_LastJobResult = CPlayerJobs::kJobNone;

void DeleteJob()
{
    if (!g_ZEMEncode) return;
    g_ZEMEncode->Abort();
    g_LastJobResult = g_ZEMEncode->GetResult();
    delete g_ZEMEncode;
    g_ZEMEncode = nullptr;
}

CZEMEncode* NewJob()
{
    DeleteJob();
    g_ZEMEncode = new CZEMEncode();
    return g_ZEMEncode;
}

}  // namespace

void CPlayerJobs::StartRepairJob(const char* src, const char* out) { NewJob()->StartRepair(src, out); }

void CPlayerJobs::SetJobFilterParams(int32_t type, int32_t strength, int32_t edge)
{
    g_JobFilterType = type;
    g_JobFilterStrength = strength;
    g_JobFilterEdge = edge;
}

void CPlayerJobs::StartDCTJob(const char* src, const char* out, int32_t codec, int32_t interval, int32_t quality,
                              int32_t height, double fps)
{
    CZEMEncode* job = NewJob();
    job->SetFilterParams(g_JobFilterType, g_JobFilterStrength, g_JobFilterEdge);
    job->StartDCT(src, out, codec, interval, quality, height, fps);
}

void CPlayerJobs::StartMP4Job(const char* src, const char* out, int32_t quality, int32_t height, double fps)
{
    CZEMEncode* job = NewJob();
    job->SetFilterParams(g_JobFilterType, g_JobFilterStrength, g_JobFilterEdge);
    job->StartMP4(src, out, quality, height, fps);
}

void CPlayerJobs::StartRangeJob(const char* src, const char* out, double start, double end)
{
    NewJob()->StartRange(src, out, start, end);
}

int32_t CPlayerJobs::GetJobProgress() { return g_ZEMEncode ? g_ZEMEncode->GetProgress() : -1; }

int32_t CPlayerJobs::GetJobResult()
{
    if (g_ZEMEncode) return g_ZEMEncode->GetResult();
    return g_LastJobResult;
}

void CPlayerJobs::AbortJob() { DeleteJob(); }

}  // namespace zemplayer
