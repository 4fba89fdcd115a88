#include "PlaybackThreads.h"

#include "IVideoView.h"
#include "PlaybackController.h"
#include "PlayerConfig.h"
#include "VideoFile.h"

namespace zemplayer {

void* DrawThreadFunc(void* arg)
{
    auto* app = static_cast<CPlaybackController*>(arg);
    for (;;) {
        auto* rec = static_cast<tagDrawFrame*>(app->m_DrawQue.GetContent(0x7FFFFFFF));
        if (rec == nullptr) break;
        // The keep request is read once, so that the picture handed over
        // with save on is the one whose hand-over clears it.
        const bool save = app->m_LastRawDataGetReq;
        // The view may keep the record's buffer and give another of the same
        // length back: the record then goes on with that one, and the frame
        // is never copied on its way to the screen.
        if (IVideoView* video = app->VideoView()) {
            if (rec->record != nullptr) {
                video->DrawRawDataTakeRecord(rec->record, rec->cx, rec->cy, save);
                rec->pixels = rec->record ? reinterpret_cast<uint32_t*>(rec->record->Pixels()) : nullptr;
            } else {
                video->DrawRawDataTake(rec->pixels, DrawFrameWords(rec->cx, rec->cy), rec->cx, rec->cy, save);
            }
        }
        if (save) {
            {
                auto lock = app->m_DrawWorker.Lock();  // stop waits on it for the kept picture
                app->m_LastRawDataGetReq = false;
            }
            app->m_DrawWorker.Notify();
        }
        if (rec->pool != nullptr) rec->pool->SetContent(rec);
    }
    return nullptr;
}

void* SoundThreadFunc(void* arg)
{
    auto* app = static_cast<CPlaybackController*>(arg);
    CSoundChain& chain = app->m_SoundChain;
    chain.BeginBlocks();
    double speed = app->m_Engine->GetSpeed();
    // A stop at the end of the sound waits for the ring to empty: each read
    // wakes it, the lock taken so that a check just before the read is not
    // missed.
    auto take = [app, &chain] {
        const int32_t got = app->m_SoundRingBuf.ReadWithBlock(chain.Input());
        app->m_SoundWorker.Lock().unlock();
        app->m_SoundWorker.Notify();
        return got;
    };
    int32_t n = take();
    while (!app->m_SoundThreadStopReq) {
        if (app->m_SoundTailReq && n <= 1) {
            // The wake byte at the sound's end: no sound of the movie.
            app->m_SoundTailReq = false;
            const int32_t tail = chain.FlushTail(speed, g_PlayerConfig.m_Sound);
            if (tail > 0) app->m_Sound.Write(chain.Output(), tail);
            app->m_SoundTailPending = 0;
            n = take();
            continue;
        }
        n = chain.Process(n, speed, g_PlayerConfig.m_Sound);
        if (IVideoView* video = app->VideoView()) {
            video->SetVolumeLevel(chain.LevelLeft(), chain.LevelRight());
            video->UpdateSpectrum(2, reinterpret_cast<const int16_t*>(chain.Output()), n);
        }
        app->m_Sound.Write(chain.Output(), n);
        speed = app->m_Engine->GetSpeed();
        n = take();
    }
    app->m_Sound.Close();
    chain.EndBlocks();
    return nullptr;
}

bool StartPlaybackThread(zem::CWorker& worker, void* (*fn)(void*), void* arg)
{
    return worker.Start([fn, arg](std::stop_token) { fn(arg); });
}

}  // namespace zemplayer
