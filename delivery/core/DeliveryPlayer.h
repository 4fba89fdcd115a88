#pragma once
// The web player's slot: what one browser's player needs besides its user
// record. Each of the 16 slots is made with the server and reused by the
// next user that gets it.
//
// Threads: the command that opens or starts the player (under the slot's
// own lock, so one user's commands never hold up another's state polls),
// the player's video and effects threads while it plays, and the sound and
// picture replies. The rings and the queue lock themselves; the picture is
// under the picture lock; the numbers are atomic.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Adpcm.h"
#include "DeliveryLinks.h"
#include "Que.h"
#include "RingBuf.h"
#include "SoundBands.h"
#include "SoundChain.h"
#include "WebAudioBlock.h"
#include "Worker.h"

namespace screnvo {

// The user's ten options, in the order of the settings keys.
enum DeliveryPlayerOption {
    kOptSpeed = 0,
    kOptResolution,
    kOptFrameRate,
    kOptAspect,
    kOptPlayNext,
    kOptAudioEffect,
    kOptAutoVolume,
    kOptStereo,
    kOptEqualizer,
    kOptBooster,
};

// Speeds, picture heights, picture waits and booster gains by option value.
double PlayerSpeedOf(uint32_t option);
int PlayerHeightOf(uint32_t option);  // 0: the movie's own
int PlayerWaitMsOf(uint32_t option);  // 0: the movie's frame time
double PlayerBoosterDbOf(uint32_t option);
// The size a picture of w x h is sent at under the resolution and aspect
// options (sides cut toward zero).
void PlayerPictureSize(int w, int h, uint32_t resolution, uint32_t aspect, int* outW, int* outH);
// Options 0..7 as 4-bit fields (option 0 in the top bits), and back.
uint32_t PackPlayerOptions(const uint32_t* option);
void UnpackPlayerOptions(uint32_t packed, uint32_t* option);

// A line of text of the sound-only picture: drawn through the links at
// three times its size and scaled to a third, kept until its text changes.
struct tagPlayerText {
    std::string text;  // the text asked for (before any cut)
    int size = 0;
    std::vector<uint32_t> pixels;  // width x height, rows top-down; empty: none
    int width = 0;
    int height = 0;
};

// Makes `out` show `text` in `size` pixels, white on the sound-only
// picture's dark blue; a line wider than maxWidth (0: any width) is cut at a
// whole character and ended with "...". Does nothing while out already
// shows that text at that size; without drawText the image stays empty.
void MakePlayerText(const decltype(DeliveryLinks::drawText)& drawText, const std::string& text, int size, int maxWidth,
                    tagPlayerText* out);
// "HH:MM:SS/HH:MM:SS" of the current time and the length, cut toward zero.
std::string PlayerTimeText(double current, double length);

// The 640 x 360 picture of a file without pictures (rows top first): dark
// blue, the audio picture (NULL: none) at 10, 10, the file name's text at
// 150, 300 and the time's at 200, 250 (NULL or empty: none; top-left
// corners), and the two channels' spectrum graphs at 55, 20 and 345, 20
// (250 x 200, grey frame, green bars on black).
void DrawPlayerAudioPicture(uint32_t* pixels, const CSoundSpectrum& spectrum, const uint32_t* image, int imageW,
                            int imageH, const tagPlayerText* name = nullptr, const tagPlayerText* time = nullptr);

struct tagPlayerSlot {
    static constexpr int32_t kSoundRingBytes = 192000;
    static constexpr int32_t kPcmRingBytes = 2822400;
    static constexpr int32_t kBlockBytes = 32768;
    static constexpr int32_t kWebRingBytes = 192000;

    tagPlayerSlot();
    ~tagPlayerSlot();

    // The user's file, engine and player state: open, play, stop, seek and
    // the state reply. Recursive: ControlPlayer's top1 and end1 hold it and
    // call MovePlayerFile, whose OpenPlayerFile takes it again.
    std::recursive_mutex mutex;

    CQue frames;
    CRingBuf sound;
    std::atomic<uint32_t> playing{0};
    std::atomic<uint32_t> effectsStop{0};
    std::atomic<bool> stopStarted{false};
    // 1: 44100 Hz; 0 would be 48000 Hz.
    uint32_t rateIndex = 1;
    // The movie's sound.
    int32_t inRate = 0;
    int32_t inChannels = 0;
    int32_t inBits = 0;
    // The effects (stereo, equalizer, automatic volume, speed) and the
    // output conversion with its peaks.
    CSoundChain chain;
    // The chain's settings; equalizer and booster as at "play".
    tagSoundSettings effects{};
    CWebAudioBlock output;
    CRingBuf pcm;
    std::vector<uint8_t> block;
    std::vector<uint8_t> coded;
    CAdpcm coder;
    CRingBuf web;
    std::atomic<uint32_t> blockSize{0};
    std::atomic<uint32_t> peakL{0};
    std::atomic<uint32_t> peakR{0};
    // The user picture (under the picture lock).
    std::shared_ptr<const std::vector<uint8_t>> jpeg;
    std::atomic<uint32_t> width{0};
    std::atomic<uint32_t> height{0};
    std::atomic<uint32_t> bytes{0};
    std::atomic<uint32_t> time{0};
    std::atomic<uint32_t> tick{0};
    std::unique_ptr<CSoundSpectrum> spectrum;
    // The file name and time texts of the sound-only picture, drawn by the
    // video thread and by commands.
    std::mutex textMutex;
    tagPlayerText nameText;
    tagPlayerText timeText;
    // The video and effects threads of a play; StopPlayer joins them. Last,
    // so they are joined before what they use goes.
    zem::CWorker videoWorker;
    zem::CWorker effectsWorker;
};

}  // namespace screnvo
