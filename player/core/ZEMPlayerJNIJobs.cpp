// The job operations of the movie handle layer: one background job at a
// time in g_ZEMEncode, started, polled and aborted by the command thread.
#include <atomic>

#include "ZEMEncode.h"
#include "ZEMPlayerJNI.h"

namespace zemplayer {

CZEMEncode* g_ZEMEncode = nullptr;
int32_t g_JobFilterType = 0;
int32_t g_JobFilterStrength = 75;
int32_t g_JobFilterEdge = 75;

namespace {

// The result of the last job whose object was deleted (an aborted job's
// object goes at once), so that GetJobResult still answers.
int32_t g_LastJobResult = CZEMPlayerJNI::kJobNone;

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

}  // namespace zemplayer

// The movie handle layer is the shared engine's class: the player gives it
// these job methods, over its one job object.
using namespace zemplayer;

void CZEMPlayerJNI::StartRepairJob(const char* src, const char* out) { NewJob()->StartRepair(src, out); }

void CZEMPlayerJNI::SetJobFilterParams(int32_t type, int32_t strength, int32_t edge)
{
    g_JobFilterType = type;
    g_JobFilterStrength = strength;
    g_JobFilterEdge = edge;
}

void CZEMPlayerJNI::StartDCTJob(const char* src, const char* out, int32_t codec, int32_t interval, int32_t quality,
                                int32_t height, double fps)
{
    CZEMEncode* job = NewJob();
    job->SetFilterParams(g_JobFilterType, g_JobFilterStrength, g_JobFilterEdge);
    job->StartDCT(src, out, codec, interval, quality, height, fps);
}

void CZEMPlayerJNI::StartMP4Job(const char* src, const char* out, int32_t quality, int32_t height, double fps)
{
    CZEMEncode* job = NewJob();
    job->SetFilterParams(g_JobFilterType, g_JobFilterStrength, g_JobFilterEdge);
    job->StartMP4(src, out, quality, height, fps);
}

void CZEMPlayerJNI::StartRangeJob(const char* src, const char* out, double start, double end)
{
    NewJob()->StartRange(src, out, start, end);
}

int32_t CZEMPlayerJNI::GetJobProgress() { return g_ZEMEncode ? g_ZEMEncode->GetProgress() : -1; }

int32_t CZEMPlayerJNI::GetJobResult()
{
    if (g_ZEMEncode) return g_ZEMEncode->GetResult();
    return g_LastJobResult;
}

void CZEMPlayerJNI::AbortJob() { DeleteJob(); }
