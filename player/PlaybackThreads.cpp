/*
 * Runs the two playback loops, one moving pictures from the draw queue to the video view, the
 * other moving sound from the ring through the sound chain to the output. Both threads are
 * detached, so the flag each clears at its end takes the place of a join.
 */
#include "PlaybackThreads.h"

#include <thread>

#include "IVideoView.h"
#include "PlaybackController.h"
#include "PlayerConfig.h"
#include "VideoFile.h"

void* DrawThreadFunc(void* arg)
{
    auto* app = static_cast<CPlaybackController*>(arg);
    for (;;) {
        auto* rec = static_cast<tagDrawFrame*>(app->m_DrawQue.GetContent(0x7FFFFFFF));
        if (rec == nullptr) break;
        // The keep request is read once, so that the picture handed over
        // with save on is the one whose hand-over clears it.
        const bool save = app->m_LastRawDataGetReq;
        if (IVideoView* video = app->VideoView()) video->DrawRawData(rec->pixels, rec->cx, rec->cy, save);
        if (save) app->m_LastRawDataGetReq = false;
        // Returned only after the view is done with the pixels, since the pool may hand the record
        // out again for another picture.
        if (rec->pool != nullptr) rec->pool->SetContent(rec);
    }
    app->m_DrawThreadBusy = false;
    return nullptr;
}

void* SoundThreadFunc(void* arg)
{
    auto* app = static_cast<CPlaybackController*>(arg);
    CSoundChain& chain = app->m_SoundChain;
    chain.BeginBlocks();
    double speed = app->m_Engine->GetSpeed();
    // Reading before the loop test means a block that arrives together with the stop request is
    // dropped, not played.
    int32_t n = app->m_SoundRingBuf.ReadWithBlock(chain.Input());
    while (!app->m_SoundThreadStopReq) {
        n = chain.Process(n, speed, g_PlayerConfig);
        if (IVideoView* video = app->VideoView()) {
            video->SetVolumeLevel(chain.LevelLeft(), chain.LevelRight());
            video->UpdateSpectrum(2, reinterpret_cast<const int16_t*>(chain.Output()), n);
        }
        app->m_Sound.Write(chain.Output(), n);
        speed = app->m_Engine->GetSpeed();
        n = app->m_SoundRingBuf.ReadWithBlock(chain.Input());
    }
    app->m_Sound.Close();
    chain.EndBlocks();
    app->m_SoundThreadStopReq = false;
    return nullptr;
}

bool StartPlaybackThread(void* (*fn)(void*), void* arg)
{
    try {
        std::thread(fn, arg).detach();
    } catch (...) {
        // fn has not run in this case, so it clears no flag.
        return false;
    }
    return true;
}
