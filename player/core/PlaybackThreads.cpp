#include "PlaybackThreads.h"

#include "CPublished.h"
#include "IVideoView.h"
#include "PlaybackController.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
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

namespace {

// While the ring is empty the sound thread looks this often whether the
// engine has handed over its last block.
constexpr uint32_t kEndLookMs = 20;

}  // namespace

void* SoundThreadFunc(void* arg)
{
    auto* app = static_cast<CPlaybackController*>(arg);
    CSoundChain& chain = app->m_SoundChain;
    // The thread's own copy of the sound settings, taken anew at the start
    // of each block when a writer (the equalizer dialog, the menus, the
    // keys, the commands, the web remote) has published a change since: a
    // change is heard from the next block on, and the block in hand is
    // processed with one whole record.
    CPublishedCopy<tagSoundSettings> sound(PlayerState().m_PublishedSound);
    chain.BeginBlocks();
    double speed = app->m_Engine->GetSpeed();
    // The end of the sound is seen here, once the engine has handed over its
    // last block and the chain has taken it: what the chain still holds
    // goes out at once, and the output plays a last piece shorter than its
    // slice instead of waiting for more. Left to the stop that the pictures'
    // timer posts, the output waited for the timer's tick and the command
    // thread, which a busy desktop delayed beyond what the sound server
    // holds: a gap before the movie's last sound. The local reader and the
    // movie handles know their end exactly; a peer's stream announces its
    // end a little early, so its end stays with the stop.
    const int backEnd = app->m_Engine->GetBackEnd();
    const bool seesEnd = backEnd == 0 || backEnd == 1;
    bool endGiven = false;
    auto ended = [app] {
        return !app->m_SoundThreadStopReq && app->m_Engine->IsSoundDelivered() &&
               app->m_SoundRingBuf.GetValidSize() == 0;
    };
    // A stop at the end of the sound waits for the ring to empty: each read
    // wakes it, the lock taken so that a check just before the read is not
    // missed. 0: nothing came and the sound has ended.
    auto take = [app, &chain, &endGiven, seesEnd, &ended]() -> int32_t {
        while (seesEnd && !endGiven) {
            if (app->m_SoundRingBuf.WaitUntil([](int32_t stored) { return stored > 0; }, kEndLookMs)) break;
            if (ended()) return 0;
        }
        const int32_t got = app->m_SoundRingBuf.ReadWithBlock(chain.Input());
        app->m_SoundWorker.Lock().unlock();
        app->m_SoundWorker.Notify();
        return got;
    };
    // The chain's last piece, then the output plays what it holds to the end.
    auto giveEnd = [app, &chain, &speed, &sound] {
        sound.Refresh();
        const int32_t tail = chain.FlushTail(speed, *sound);
        if (tail > 0) app->m_Sound.Write(chain.Output(), tail);
        app->m_Sound.PlayOut();
    };
    int32_t n = take();
    while (!app->m_SoundThreadStopReq) {
        if (n == 0) {
            giveEnd();
            endGiven = true;
            n = take();
            continue;
        }
        if (app->m_SoundTailReq && n <= 1) {
            // The wake byte at the sound's end: no sound of the movie.
            app->m_SoundTailReq = false;
            if (!endGiven) giveEnd();
            endGiven = true;
            app->m_SoundTailPending = 0;
            n = take();
            continue;
        }
        // Sound after an end given (a seek back, a wake byte): the end is
        // looked for again.
        if (n > 1) endGiven = false;
        sound.Refresh();
        n = chain.Process(n, speed, *sound);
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
