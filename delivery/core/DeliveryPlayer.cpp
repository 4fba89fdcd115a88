// The web player: every browser user plays a file of the library on the
// server. A video thread turns the engine's frames into JPEG pictures, an
// effects thread runs the player's sound chain and cuts the sound into
// blocks; the page polls the state, the picture and the blocks and sends
// commands.
#include "DeliveryPlayer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "BmpUtil.h"
#include "CFileData.h"
#include "CFileObj.h"
#include "CHttpServer.h"
#include "CQrvFiler.h"
#include "DeliveryServer.h"
#include "DrawFrame.h"
#include "EqualizerPreset.h"
#include "HttpRequestGuard.h"
#include "ImageEncode.h"
#include "JsonText.h"
#include "PathUtil.h"
#include "ServerGlue.h"
#include "VideoFile.h"
#include "winport.h"

namespace screnvo {

namespace {

// Indexed by the speed option; index 3 is normal speed.
constexpr double kSpeeds[8] = {0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0};
// Index 0 means the movie keeps its own height.
constexpr int kHeights[6] = {0, 240, 360, 480, 720, 1080};
// Milliseconds between the page's polls. Index 0 leaves the choice to ReplyPlayerJson, which takes
// the movie's frame time. The list does not ascend at its end: index 7, onto which larger options
// are clamped, is the shortest wait.
constexpr int kWaits[8] = {0, 33, 40, 50, 66, 100, 200, 8};
constexpr double kBoosterDb[12] = {18, 15, 12, 9, 6, 3, 0, -3, -6, -9, -12, -15};
constexpr uint32_t kFlatBooster = 6;  // 0 dB
// Seconds. The video thread takes a position this close to the length as the end, and "end0" and
// "end1" seek to just that point.
constexpr double kEndMargin = 0.2;
// A playing user who has sent no poll for this long is stopped with reason 3.
constexpr uint32_t kPollLimitMs = 2000;
// No picture for this long after the first one: the movie has ended.
constexpr uint64_t kEndGapMs = 2100;
// Before the first picture the decoder may still be starting: with many
// users starting at once that takes longer than the gap that means the end.
// Both are counted on the time-outs' clock, as the poll limit is: a busy
// machine's slow decoder is no end.
constexpr uint64_t kStartWaitMs = 10000;
// Also bounds how late the video thread looks at the poll limit and the end when no frames arrive.
constexpr int kFrameWaitMs = 100;
// The longest a sound request is held before it is answered with the two-byte "no block" reply.
constexpr uint64_t kSoundWaitMs = 300;
// How often a wait for a sound block looks whether its user is still there.
constexpr uint64_t kUserLookMs = 20;
// Queued among the frame pointers to end the video thread. It is not an address, so whatever takes
// an item from the queue must compare it with this before using it as a frame.
constexpr uintptr_t kEndMark = 1;
// DrawPlayerAudioPicture fills exactly this size whatever buffer it gets, so its callers compare
// the frame's size first.
constexpr int kAudioWidth = 640;
constexpr int kAudioHeight = 360;
// Also handed to drawText as the text's background, so the opaque text rectangles do not show on
// the picture.
constexpr uint32_t kAudioBackground = 0xFF000080u;
constexpr uint32_t kGraphBars = 0xFF00FF00u;
constexpr uint32_t kGraphFrame = 0xFFC0C0C0u;
constexpr uint32_t kGraphBack = 0xFF000000u;
// Left edges of the two channels' graphs: with kGraphW they cover columns 55 to 304 and 345 to 594
// of 640.
constexpr int kGraphX[2] = {55, 345};
constexpr int kGraphY = 20;
constexpr int kGraphW = 250;
constexpr int kGraphH = 200;
// The texts of the sound-only picture: drawn at three times their size and
// scaled to a third for smooth edges; top-left corners from the top row.
constexpr int kTextScale = 3;
constexpr int kNameSize = 24;
// From kNameX this ends at column 600, inside the 640 of the picture; longer names are cut with
// "...".
constexpr int kNameMaxWidth = 450;
constexpr int kNameX = 150;
constexpr int kNameY = 300;
constexpr int kTimeSize = 32;
constexpr int kTimeX = 200;
constexpr int kTimeY = 250;
// A drawn line larger than this is refused (a name is at most 255 bytes).
constexpr int kTextMaxSide = 1 << 16;
// The flags share the second byte of a sound reply with the rate index, which must therefore stay
// clear of these two bits.
constexpr uint8_t kFlagAdpcm = 0x80;
constexpr uint8_t kFlagSilent = 0x20;

// The expiry is the present second, because pictures and sound blocks change from one poll to the
// next.
int64_t ReplyBytes(tagHttpRequest* request, const void* data, size_t length)
{
    request->m_Status = 200;
    request->m_StatusText = "OK";
    *request->m_ModifiedTime = -1;
    *request->m_ExpiresTime = std::time(nullptr);
    return SetHttpReplyBody(request, data, length);
}

// A file without pictures is known by the four characters "----" in place of a codec code. A
// missing format counts as not sound-only.
bool IsSoundOnly(CVideoFile& video)
{
    const BITMAPINFOHEADER* format = video.GetVideoFormat();
    return format != nullptr && std::memcmp(&format->biCompression, "----", 4) == 0;
}

// Built at the first call and kept for the life of the program, so the returned reference stays
// valid on each player's thread.
const std::vector<tagEqualizerPreset>& BuiltinPresets()
{
    static const std::vector<tagEqualizerPreset> presets = BuiltinEqualizerPresets();
    return presets;
}

// Does no clipping: the rectangle must lie inside the picture, or the fill writes outside the
// buffer.
void FillRect(uint32_t* pixels, int width, int x, int y, int w, int h, uint32_t colour)
{
    for (int row = y; row < y + h; row++) std::fill_n(pixels + row * width + x, w, colour);
}

using DrawTextLink = decltype(DeliveryLinks::drawText);

// The line drawn at kTextScale times `size` and scaled down to `size`.
bool DrawTextScaled(const DrawTextLink& drawText, const std::string& text, int size, std::vector<uint32_t>* pixels,
                    int* width, int* height)
{
    std::vector<uint32_t> big;
    int w = 0;
    int h = 0;
    if (!drawText(text, size * kTextScale, kAudioBackground, big, w, h)) return false;
    // A side under kTextScale would shrink to 0 pixels. The buffer's length is compared with the
    // reported size because Raw_Stretch is given only a pointer and would read past a short
    // buffer.
    if (w < kTextScale || h < kTextScale || w > kTextMaxSide || h > kTextMaxSide ||
        big.size() < static_cast<size_t>(w) * static_cast<size_t>(h)) {
        return false;
    }
    *width = w / kTextScale;
    *height = h / kTextScale;
    // The division drops a remainder of up to two pixels: a line drawn 100 pixels wide becomes 33.
    pixels->assign(static_cast<size_t>(*width) * static_cast<size_t>(*height), 0);
    CBmpUtil::Raw_Stretch(big.data(), w, h, pixels->data(), *width, *height);
    return true;
}

}  // namespace

// Fills a cached text picture and returns at once when text and size are unchanged. maxWidth is
// not compared, so one cache entry must be used with one maxWidth. The caller holds the lock that
// guards the entry. On failure the entry stays empty, which the drawing code skips.
void MakePlayerText(const DrawTextLink& drawText, const std::string& text, int size, int maxWidth, tagPlayerText* out)
{
    if (out->size == size && out->text == text) return;
    // Noted before the drawing, so a text that cannot be drawn is not tried again for each picture
    // until it changes.
    out->text = text;
    out->size = size;
    out->pixels.clear();
    out->width = 0;
    out->height = 0;
    if (!drawText || text.empty()) return;
    std::vector<uint32_t> pixels;
    int w = 0;
    int h = 0;
    if (!DrawTextScaled(drawText, text, size, &pixels, &w, &h)) return;
    if (maxWidth > 0 && w > maxWidth) {
        // The starts of the characters: a cut never splits one.
        std::vector<size_t> starts;
        for (size_t i = 0; i < text.size(); i++) {
            // UTF-8 continuation bytes have the form 10xxxxxx. The three bytes E3 83 A9 thus give
            // one start, at E3.
            if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
        }
        // The most characters that fit with "..." after them (none: "...").
        size_t keep = 0;
        // Binary search: keep characters are known to fit and over characters are known not to,
        // the full text having just proved too wide. With 10 characters of which 6 fit, it tries 5
        // (fits), 7 (too wide) and 6 (fits), and ends with keep 6 and over 7.
        size_t over = starts.size();
        // Replaces the overlong picture first, so that "..." alone remains when not even one
        // character fits beside it.
        bool drawn = DrawTextScaled(drawText, "...", size, &pixels, &w, &h);
        while (over - keep > 1) {
            const size_t mid = (keep + over) / 2;
            std::vector<uint32_t> cut;
            int cw = 0;
            int ch = 0;
            // starts[mid] is the offset of the first character left out, so the substring holds
            // mid whole characters. A drawing that fails is treated like one that is too wide.
            if (DrawTextScaled(drawText, text.substr(0, starts[mid]) + "...", size, &cut, &cw, &ch) && cw <= maxWidth) {
                keep = mid;
                pixels = std::move(cut);
                w = cw;
                h = ch;
                drawn = true;
            } else {
                over = mid;
            }
        }
        if (!drawn) return;
    }
    out->pixels = std::move(pixels);
    out->width = w;
    out->height = h;
}

// Fractions are cut, not rounded: 3725.9 seconds read 01:02:05. Negative values, NaN and values
// from 1e9 up read as zero, which keeps the casts to int in range.
std::string PlayerTimeText(double current, double length)
{
    auto whole = [](double seconds) { return seconds > 0 && seconds < 1e9 ? static_cast<int64_t>(seconds) : 0; };
    const int64_t c = whole(current);
    const int64_t l = whole(length);
    char text[64];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d/%02d:%02d:%02d", static_cast<int>(c / 3600),
                  static_cast<int>(c / 60 % 60), static_cast<int>(c % 60), static_cast<int>(l / 3600),
                  static_cast<int>(l / 60 % 60), static_cast<int>(l % 60));
    return text;
}

// An option travels in four bits, so values up to 15 can arrive. Speed, wait and booster clamp to
// their last entry.
double PlayerSpeedOf(uint32_t option) { return kSpeeds[std::min<uint32_t>(option, 7)]; }
// Unlike its neighbours this does not clamp: an unknown option means the movie's own height, not
// the largest one.
int PlayerHeightOf(uint32_t option) { return option <= 5 ? kHeights[option] : 0; }
int PlayerWaitMsOf(uint32_t option) { return kWaits[std::min<uint32_t>(option, 7)]; }
double PlayerBoosterDbOf(uint32_t option) { return kBoosterDb[std::min<uint32_t>(option, 11)]; }

// Scales to the chosen height in proportion first, then lets the aspect replace the width. A 1920
// x 1080 movie at resolution 2 becomes 640 x 360, and aspect 2 makes that 480 x 360. Other aspect
// values keep the proportional width. A very narrow picture can come out 0 wide, which
// PutPlayerPicture refuses.
void PlayerPictureSize(int w, int h, uint32_t resolution, uint32_t aspect, int* outW, int* outH)
{
    const int height = PlayerHeightOf(resolution);
    if (height > 0 && height != h && h > 0) {
        // Multiplied in 64 bits and before the division, so that neither overflow nor early
        // truncation spoils the width.
        w = static_cast<int>(static_cast<int64_t>(w) * height / h);
        h = height;
    }
    if (aspect == 1) w = h * 16 / 9;
    if (aspect == 2) w = h * 4 / 3;
    *outW = w;
    *outH = h;
}

// Option 0 goes into the top four bits and option 7 into the lowest: 3 and 2 followed by six zeros
// give 0x32000000. Higher bits of a value are dropped. The equalizer and the booster do not fit
// and travel in a second number.
uint32_t PackPlayerOptions(const uint32_t* option)
{
    uint32_t packed = 0;
    for (int i = 0; i < 8; i++) packed |= (option[i] & 15u) << (28 - 4 * i);
    return packed;
}

// Exact inverse of PackPlayerOptions. It writes eight entries and leaves the rest of a longer
// array untouched, so the caller must set those itself.
void UnpackPlayerOptions(uint32_t packed, uint32_t* option)
{
    for (int i = 0; i < 8; i++) option[i] = (packed >> (28 - 4 * i)) & 15u;
}

tagPlayerSlot::tagPlayerSlot() : block(kBlockBytes), coded(kBlockBytes)
{
    // The rings are allocated once with the slot; starting and stopping a player only resets them.
    sound.AllocBuf(kSoundRingBytes);
    pcm.AllocBuf(kPcmRingBytes);
    web.AllocBuf(kWebRingBytes);
    spectrum = std::make_unique<CSoundSpectrum>();
}

tagPlayerSlot::~tagPlayerSlot() = default;

// ---- open, pictures ----

bool CDeliveryServer::OpenPlayerFile(const std::shared_ptr<tagDeliveryUser>& user, const char* wanted)
{
    // Recursive, because ControlPlayer already holds it when it gets here through MovePlayerFile,
    // while the "/vplayer" route comes without it.
    std::lock_guard<std::recursive_mutex> player(m_PlayerSlots[user->slot]->mutex);
    // A copy: the path may be the user's own, which is written below.
    const std::string copy = wanted;
    const char* path = copy.c_str();
    tagPlayerSlot& slot = *m_PlayerSlots[user->slot];
    // Both player threads use the video, so they must have ended before it is closed.
    StopPlayer(user);
    user->video->Close();
    // From here until the open succeeds the user has no file, and a false return leaves it that
    // way. Callers must not go on as if the former file were still there.
    user->fileObj.reset();
    // Links leading out of the library are neither listed nor opened.
    if (!IsInsideLibrary(path)) return false;
    auto file = std::make_unique<CFileObj>(path);
    if (!file->IsValid() || !CVideoFile::IsSupported(file.get()) || user->video->Open(file.get()) != 0) return false;
    // Written once the file is open, so a failed attempt does not replace the path that a reload
    // of "/vplayer" opens again.
    std::snprintf(user->path, sizeof(user->path), "%s", path);
    user->fileObj = std::move(file);
    CVideoFile& video = *user->video;
    if (video.HasAudio() && video.GetAudioFormat() != nullptr) {
        slot.inRate = static_cast<int32_t>(video.GetAudioFormat()->nSamplesPerSec);
        slot.inChannels = video.GetAudioChannels();
        slot.inBits = video.GetAudioBits();
    } else {
        // Rate 0 stands for "no sound to play": StartPlayer and StopPlayer both test it to decide
        // whether there is an effects thread.
        slot.inRate = 0;
    }
    // The output conversion is made for the new format at its first piece.
    slot.output.Reset();
    {
        // The filer is one model shared by the players and the library listing, and SetDir moves
        // it for them all. The lock has to span SetDir and the lookups that depend on it.
        std::lock_guard<std::mutex> library(m_LibraryMutex);
        char parent[1024];
        GetParentPath(path, parent);
        m_Filer->SetDir(parent);
        const int index = m_Filer->FindEntry(user->fileObj.get());
        // A file not found in its folder still plays; its number, the count and the resume
        // position are then left alone.
        if (index >= 0) {
            user->fileNo = m_Filer->GetFileNo(index);
            user->fileCount = m_Filer->GetFileCount();
            const int64_t resume = m_Filer->GetSuspendPos(index);
            if (resume > 0) {
                // The position is stored in milliseconds: 12500 seeks to 12.5 seconds.
                video.SeekTo(static_cast<double>(resume) / 1000.0);
                // A resume position is used once: it is cleared and saved here, so the next open
                // starts at the beginning.
                m_Filer->SetSuspendPos(index, -1);
                m_Filer->SaveInfoFile();
            }
        }
    }
    // A new object, so that the first picture of this file shows no bars measured in the previous
    // one.
    slot.spectrum = std::make_unique<CSoundSpectrum>();
    UpdatePlayerPicture(user);
    return true;
}

// Makes the picture at the present position without the video thread: after an open or a seek the
// page has something new to show even when nothing is playing. When no picture can be had, the
// stored one stays.
void CDeliveryServer::UpdatePlayerPicture(const std::shared_ptr<tagDeliveryUser>& user)
{
    CVideoFile& video = *user->video;
    const int w = video.GetWidth();
    // A bitmap height is negative when its rows run top-down.
    const int h = std::abs(video.GetHeight());
    if (!video.IsOpen() || w <= 0 || h <= 0 || w > 16384 || h > 16384) return;
    std::vector<uint32_t> pixels(static_cast<size_t>(w + 16) * static_cast<size_t>(h + 16));
    // The size must match exactly, since DrawAudioPicture writes 640 x 360 pixels regardless of
    // this buffer.
    if (IsSoundOnly(video) && user->option[kOptAudioEffect] != 0 && w == kAudioWidth && h == kAudioHeight) {
        DrawAudioPicture(user, pixels.data());
    } else {
        if (video.GetVideoFrame32(pixels.data(), 1) == 0) return;
        // Makes each pixel opaque, whatever the decoder left in the top byte.
        for (uint32_t& p : pixels) p |= 0xFF000000u;
    }
    PutPlayerPicture(user, pixels.data(), w, h);
}

// Scales and encodes on the caller's thread and takes m_PictureMutex only to swap the result in,
// so requests do not wait for an encoding. A reply still sending the former JPEG keeps it alive
// through its shared pointer. Null pixels drop the picture, after which "/virtualimg.jpg" is
// answered as not found.
void CDeliveryServer::PutPlayerPicture(const std::shared_ptr<tagDeliveryUser>& user, const uint32_t* pixels, int w,
                                       int h)
{
    tagPlayerSlot& slot = *m_PlayerSlots[user->slot];
    if (pixels == nullptr) {
        std::lock_guard<std::mutex> lock(m_PictureMutex);
        slot.jpeg.reset();
        slot.bytes = 0;
        return;
    }
    int outW;
    int outH;
    PlayerPictureSize(w, h, user->option[kOptResolution], user->option[kOptAspect], &outW, &outH);
    if (outW <= 0 || outH <= 0 || outW > 16384 || outH > 16384) return;
    // Declared outside the branch because pixels may point into it until the encoding is done.
    std::vector<uint32_t> scaled;
    if (outW != w || outH != h) {
        scaled.resize(static_cast<size_t>(outW) * static_cast<size_t>(outH));
        CBmpUtil::Raw_Stretch(pixels, w, h, scaled.data(), outW, outH);
        pixels = scaled.data();
    }
    // A percentage, handed to the encoder as a fraction: 75 becomes 0.75.
    const int32_t quality = m_Links.settings != nullptr ? GetConfig().zemwebserverquality : 75;
    uint8_t* encoded = nullptr;
    uint32_t length = 0;
    // A failed encoding keeps the previous picture and its stamps, so the page sees no change.
    if (EncodeJpegToMemory(pixels, outW, outH, &encoded, &length, quality / 100.0) == 0) return;
    auto jpeg = std::make_shared<std::vector<uint8_t>>(encoded, encoded + length);
    delete[] encoded;
    std::lock_guard<std::mutex> lock(m_PictureMutex);
    slot.jpeg = std::move(jpeg);
    slot.width = static_cast<uint32_t>(outW);
    slot.height = static_cast<uint32_t>(outH);
    slot.bytes = length;
    // Time and tick go into the address that ReplyPlayerJson names; a new pair tells the page that
    // there is a new picture. The tick may wrap at 32 bits, as it serves as a name and not as a
    // duration.
    slot.time = static_cast<uint32_t>(static_cast<uint64_t>(std::time(nullptr)) & 0xFFFFFFFFu);
    slot.tick = static_cast<uint32_t>(NowMs());
}

// The picture of a file without pictures: the audio picture and two
// spectrum graphs on dark blue. Positions count from the top row.
void DrawPlayerAudioPicture(uint32_t* pixels, const CSoundSpectrum& spectrum, const uint32_t* image, int imageW,
                            int imageH, const tagPlayerText* name, const tagPlayerText* time)
{
    // The order matters: the background covers the whole buffer, and image, texts and graphs are
    // laid over it.
    std::fill_n(pixels, kAudioWidth * kAudioHeight, kAudioBackground);
    if (image != nullptr) CBmpUtil::Raw_DrawMem32(image, imageW, imageH, 10, 10, pixels, kAudioWidth, kAudioHeight);
    auto drawText = [pixels](const tagPlayerText* text, int x, int y) {
        if (text == nullptr || text->pixels.empty()) return;
        CBmpUtil::Raw_DrawMem32(text->pixels.data(), text->width, text->height, x, y, pixels, kAudioWidth,
                                kAudioHeight);
    };
    drawText(name, kNameX, kNameY);
    drawText(time, kTimeX, kTimeY);
    for (int channel = 0; channel < 2; channel++) {
        const int x0 = kGraphX[channel];
        FillRect(pixels, kAudioWidth, x0, kGraphY, kGraphW, kGraphH, kGraphFrame);
        // Filling one pixel further in leaves the first rectangle visible as a one-pixel frame.
        FillRect(pixels, kAudioWidth, x0 + 1, kGraphY + 1, kGraphW - 2, kGraphH - 2, kGraphBack);
        // Before any sound has been measured the graph is an empty frame.
        if (!spectrum.HasBands()) continue;
        const int innerH = kGraphH - 2;
        // Whole pixels per band; columns left over by the division stay black at the right edge.
        const int barW = (kGraphW - 2) / CSoundSpectrum::kBands;
        for (int b = 0; b < CSoundSpectrum::kBands; b++) {
            const double value = std::max(0.0, spectrum.Band(channel, b));
            // A value of 1.0 fills the graph and more is cut off there. With 198 inner rows, 0.5
            // gives a bar of 99 rows.
            const int barH = static_cast<int>(std::min(value * innerH, static_cast<double>(innerH)));
            if (barH <= 0) continue;
            // Rows count downward, so the bar's top is found from its height: 99 rows start at row
            // 120 and end at 218, the last inner row. Bars are a pixel narrower than their band to
            // leave a gap, unless the band is one pixel wide.
            FillRect(pixels, kAudioWidth, x0 + 1 + b * barW, kGraphY + 1 + innerH - barH, std::max(1, barW - 1), barH,
                     kGraphBars);
        }
    }
}

void CDeliveryServer::DrawAudioPicture(const std::shared_ptr<tagDeliveryUser>& user, uint32_t* pixels)
{
    tagPlayerSlot& slot = *m_PlayerSlots[user->slot];
    const DeliveryAudioImage image = DeliveryServer_GetAudioImage();
    // The file stays open while this runs: a command closes it only after
    // the video thread has ended.
    const char* fileName = user->fileObj != nullptr ? user->fileObj->GetName() : nullptr;
    const std::string name = fileName != nullptr ? fileName : "";
    const std::string time = PlayerTimeText(user->video->GetCurSec(), user->video->GetAllSec());
    // A seek during play draws on the request's thread while the video thread draws too, and both
    // use the slot's cached texts.
    std::lock_guard<std::mutex> lock(slot.textMutex);
    // Thanks to the cache the name is rendered once per file and the time once per shown second,
    // not for each frame.
    MakePlayerText(m_Links.drawText, name, kNameSize, kNameMaxWidth, &slot.nameText);
    MakePlayerText(m_Links.drawText, time, kTimeSize, 0, &slot.timeText);
    DrawPlayerAudioPicture(pixels, *slot.spectrum, image.quarter, image.quarterWidth, image.quarterHeight,
                           &slot.nameText, &slot.timeText);
}

// ---- play and stop ----

void CDeliveryServer::StartPlayer(const std::shared_ptr<tagDeliveryUser>& user)
{
    tagPlayerSlot& slot = *m_PlayerSlots[user->slot];
    CVideoFile& video = *user->video;
    // A second "play" while playing, or one without an open file, changes nothing.
    if (slot.playing.load() != 0 || !video.IsOpen()) return;
    // The queues must be emptied before the threads and the engine start, as from then on they are
    // in use by several threads.
    slot.sound.Reset();
    slot.frames.ResetContent();
    slot.web.Reset();
    slot.pcm.Reset();
    slot.coder.InitAdpcm();
    slot.blockSize = 0;
    // Arms StartStopThread again: one automatic stop is allowed per start.
    slot.stopStarted = false;
    // Set before the thread exists, because the thread itself clears both states when it leaves.
    slot.playing = 1;
    user->playState = 1;
    // The thread's copy of the shared pointer keeps the user alive until it ends, even if the user
    // is deleted meanwhile.
    if (!slot.videoWorker.Start([this, user](std::stop_token) { PlayerVideoThread(user); })) {
        slot.playing = 0;
        user->playState = 0;
        return;
    }
    if (video.HasAudio() && slot.inRate > 0) {
        tagSoundSettings& config = slot.effects;
        config = tagSoundSettings{};
        const uint32_t preset = user->option[kOptEqualizer];
        const uint32_t booster = user->option[kOptBooster];
        const std::vector<tagEqualizerPreset>& presets = BuiltinPresets();
        // A preset number beyond the list leaves the gains at their defaults.
        if (preset < presets.size()) std::copy_n(presets[preset].gain, 10, config.m_EqualizerGain);
        // The entry after the ten bands carries the booster.
        config.m_EqualizerGain[10] = PlayerBoosterDbOf(booster);
        slot.chain.MakeRecords(slot.inChannels, slot.inRate, slot.inBits, config);
        // With preset 0 and the booster at 0 dB the equalizer is taken out of the chain. The
        // pointer is cleared as well, since m_EqualizerOn is derived from it below.
        if (preset == 0 && booster == kFlatBooster && slot.chain.m_EqualizerParam != nullptr) {
            slot.chain.m_Wave.DelEqualizer(slot.chain.m_EqualizerParam);
            slot.chain.m_EqualizerParam = nullptr;
        }
        config.m_EqualizerOn = slot.chain.m_EqualizerParam != nullptr ? 1 : 0;
        config.m_Volume = 1.0;
        slot.chain.m_AudioAGCLevel = CSoundChain::kMaxAutoGain;
        // The stop flag and the block state must be ready before the effects thread starts, as its
        // loop tests the flag first.
        slot.effectsStop = 0;
        slot.chain.BeginBlocks();
        slot.effectsWorker.Start([this, user](std::stop_token) { PlayerEffectsThread(user); });
    }
    video.SetSpeed(PlayerSpeedOf(user->option[kOptSpeed]));
    // Last, so that the consumers of both queues are in place before the engine delivers.
    video.StartPlay(&slot.frames, &slot.sound);
}

// Ends a play in the order of the data's path: the engine, the effects thread, the video thread,
// then the records and queues they used. It waits for both threads, so it must never run on one of
// them; they go through StartStopThread. The caller holds the slot's mutex. Without a running play
// it does nothing.
void CDeliveryServer::StopPlayer(const std::shared_ptr<tagDeliveryUser>& user)
{
    tagPlayerSlot& slot = *m_PlayerSlots[user->slot];
    if (slot.playing.load() == 0) return;
    user->video->StopPlay();
    // The same condition as in StartPlayer, so the effects thread is joined exactly when it was
    // started.
    if (user->video->HasAudio() && slot.inRate > 0) {
        // The flag comes first and the byte second: the byte merely wakes the blocking read, and
        // the woken thread must find the flag set or it would take the byte for sound.
        slot.effectsStop = 1;
        const uint8_t wake = 0;
        slot.sound.Write(&wake, 1, 0);
        slot.effectsWorker.Join();
        slot.effectsStop = 0;
        slot.chain.EndBlocks();
    }
    // Placed ahead of the waiting frames, so the thread ends without encoding them first; the loop
    // below returns them.
    slot.frames.SetContentTop(reinterpret_cast<void*>(kEndMark));
    slot.videoWorker.Join();
    // The effects thread works with these records, so they go after its join.
    slot.chain.DeleteRecords();
    slot.sound.Reset();
    slot.pcm.Reset();
    // Frames the engine left queued go back to its pool.
    while (void* item = slot.frames.GetContent(0)) {
        if (item == reinterpret_cast<void*>(kEndMark)) continue;
        auto* frame = static_cast<tagDrawFrame*>(item);
        if (frame->pool != nullptr) frame->pool->SetContent(frame);
    }
}

// Lets the video thread end its own play: StopPlayer joins that thread, so another one has to run
// it. The first call of a play wins and its reason stands, 2 for the end of the movie and 3 for a
// user who stopped polling. Later calls are ignored, which lets the loop repeat them at each turn.
void CDeliveryServer::StartStopThread(const std::shared_ptr<tagDeliveryUser>& user, uint32_t reason)
{
    tagPlayerSlot& slot = *m_PlayerSlots[user->slot];
    if (slot.stopStarted.exchange(true)) return;
    user->endReason = reason;
    m_StopWorkers.Start([this, user](std::stop_token) {
        // Waits for a command in progress, which holds the same mutex.
        std::lock_guard<std::recursive_mutex> player(m_PlayerSlots[user->slot]->mutex);
        StopPlayer(user);
        // Must follow StopPlayer: the video thread writes 0 as it leaves, which would wipe out the
        // reason the page is to read.
        user->playState = user->endReason.load();
    });
}

// Takes frames from the engine, turns them into the slot's JPEG and watches for the end. Asking
// for a stop does not leave the loop; it runs on until the end mark from StopPlayer arrives.
void CDeliveryServer::PlayerVideoThread(std::shared_ptr<tagDeliveryUser> user)
{
    tagPlayerSlot& slot = *m_PlayerSlots[user->slot];
    CVideoFile& video = *user->video;
    const bool drawn = IsSoundOnly(video);
    bool started = false;
    uint64_t waitFrom = NowMs();  // the start, then the last picture
    for (;;) {
        void* item = slot.frames.GetContent(kFrameWaitMs);
        if (item == reinterpret_cast<void*>(kEndMark)) break;
        // Polls are counted from the first picture: until then the play
        // command may itself still be waiting for the decoder.
        if (started && PollNow() - user->lastAccess.load() >= kPollLimitMs) StartStopThread(user, 3);
        // Tested with and without a frame, so the end is also noticed when the engine delivers
        // nothing more.
        if (video.GetCurSec() >= video.GetAllSec() - kEndMargin) StartStopThread(user, 2);
        if (item == nullptr) {
            if (NowMs() - waitFrom >= (started ? kEndGapMs : kStartWaitMs)) StartStopThread(user, 2);
            continue;
        }
        auto* frame = static_cast<tagDrawFrame*>(item);
        if (frame->pixels != nullptr && frame->cx > 0 && frame->cy > 0) {
            if (drawn && user->option[kOptAudioEffect] != 0 && frame->cx == kAudioWidth && frame->cy == kAudioHeight) {
                // Draws over the engine's own frame, which saves a buffer and is why the size was
                // compared.
                DrawAudioPicture(user, frame->pixels);
            }
            PutPlayerPicture(user, frame->pixels, frame->cx, frame->cy);
        }
        // Gives the frame back for reuse; its pixels must not be touched afterwards.
        if (frame->pool != nullptr) frame->pool->SetContent(frame);
        waitFrom = NowMs();
        started = true;
    }
    user->playState = 0;
    slot.playing = 0;
}

// Runs each piece of decoded sound through the chain and hands it on as 16-bit stereo, until
// StopPlayer sets the flag.
void CDeliveryServer::PlayerEffectsThread(std::shared_ptr<tagDeliveryUser> user)
{
    tagPlayerSlot& slot = *m_PlayerSlots[user->slot];
    CVideoFile& video = *user->video;
    const bool drawn = IsSoundOnly(video);
    while (slot.effectsStop.load() == 0) {
        const int32_t n = slot.sound.ReadWithBlock(slot.chain.Input());
        // Tested again after the wait, because what ended it may be the wake-up byte of
        // StopPlayer.
        if (slot.effectsStop.load() != 0) break;
        // Stereo and automatic volume follow the options at once.
        tagSoundSettings& config = slot.effects;
        config.m_VirtualStereo = user->option[kOptStereo] != 0 ? 1 : 0;
        config.m_AutoVolume = user->option[kOptAutoVolume] != 0 ? 1 : 0;
        const int32_t out = slot.chain.Process(n, video.GetSpeed(), config);
        if (out <= 0) continue;
        if (drawn && user->option[kOptAudioEffect] != 0) {
            // Measured only when the drawn picture will show it.
            slot.spectrum->Update(2, reinterpret_cast<const int16_t*>(slot.chain.Output()), out);
        }
        PutPlayerSound(slot, slot.chain.Output(), out);
    }
    slot.effectsStop = 0;
}

// Converts a piece to the rate sent to the browser, collects it in the pcm ring and cuts it there
// into equal blocks, coded if the settings ask for it. The web ring then offers the newest one to
// ReplyPlayerSound.
void CDeliveryServer::PutPlayerSound(tagPlayerSlot& slot, const uint8_t* pcm, int32_t bytes)
{
    tagWebBlockFormat format;
    format.rate = CWebAudioBlock::RateOfIndex(static_cast<int32_t>(slot.rateIndex));
    format.channels = 2;
    // Plain samples here: ADPCM is applied further down to whole blocks, not to pieces of varying
    // length.
    format.adpcm = false;
    if (!slot.output.Encode(pcm, bytes, slot.inRate, 2, 16, format)) return;
    slot.peakL = static_cast<uint32_t>(slot.output.PeakL());
    slot.peakR = static_cast<uint32_t>(slot.output.PeakR());
    // Waits for room, but not past a stop.
    while (slot.pcm.Write(slot.output.Block(), slot.output.Length(), 100) == 0) {
        // StopPlayer is waiting to join this thread, so the piece is given up.
        if (slot.effectsStop.load() != 0) return;
    }
    const bool adpcm = m_Links.settings != nullptr && GetConfig().zemwebserveradpcm != 0;
    // Less than a block stays in the ring and is completed by the next piece.
    while (slot.pcm.GetValidSize() >= tagPlayerSlot::kBlockBytes) {
        slot.pcm.Read(slot.block.data(), tagPlayerSlot::kBlockBytes, 0);
        const uint8_t* data = slot.block.data();
        int32_t length = tagPlayerSlot::kBlockBytes;
        if (adpcm) {
            length = slot.coder.Encode(slot.block.data(), tagPlayerSlot::kBlockBytes, 2, slot.coded.data());
            data = slot.coded.data();
        }
        // Only the first block after a start finds 0 here and sets the size. Until then
        // ReplyPlayerSound sees 0 and knows that there is no block yet.
        uint32_t expected = 0;
        slot.blockSize.compare_exchange_strong(expected, static_cast<uint32_t>(length));
        // The ring holds the newest block only.
        if (slot.web.GetValidSize() >= static_cast<int32_t>(slot.blockSize.load())) slot.web.Reset();
        slot.web.Write(data, length, 0);
    }
}

// ---- commands ----

void CDeliveryServer::ClosePlayer(const std::shared_ptr<tagDeliveryUser>& user, int64_t resumeMs)
{
    // A resumeMs of 0 or more is noted as the place to go on from; a negative one clears it. The
    // file object is needed to find the entry and is therefore released last.
    std::lock_guard<std::recursive_mutex> player(m_PlayerSlots[user->slot]->mutex);
    StopPlayer(user);
    user->video->Close();
    if (user->fileObj == nullptr) return;
    {
        std::lock_guard<std::mutex> library(m_LibraryMutex);
        char parent[1024];
        GetParentPath(user->fileObj->GetPath(), parent);
        m_Filer->SetDir(parent);
        const int index = m_Filer->FindEntry(user->fileObj.get());
        if (index >= 0) m_Filer->SetSuspendPos(index, resumeMs >= 0 ? resumeMs : -1);
    }
    user->fileObj.reset();
}

// Opens the neighbouring file of the same folder. Returns 1 when it is open, 0 when there is none
// and the present file stays open, and -1 when opening failed and the user is left without a file.
int CDeliveryServer::MovePlayerFile(const std::shared_ptr<tagDeliveryUser>& user, int step)
{
    if (user->fileObj == nullptr) return 0;
    std::string next;
    int number = 0;
    int count = 0;
    {
        std::lock_guard<std::mutex> library(m_LibraryMutex);
        char parent[1024];
        GetParentPath(user->fileObj->GetPath(), parent);
        m_Filer->SetDir(parent);
        const int index = m_Filer->FindEntry(user->fileObj.get());
        if (index < 0) return 0;
        const int n = m_Filer->GetFileNo(index);
        count = m_Filer->GetFileCount();
        number = n + step;
        // Numbers run from 1 to count: in a folder of five, a step of 1 from file 5 gives 6 and
        // returns 0.
        if (number < 1 || number > count) return 0;
        // A file number counts files and an entry index counts list entries, so it has to be
        // converted.
        const CFileData* entry = m_Filer->GetEntry(m_Filer->GetFileIndex(number));
        CFileObj* dir = m_Filer->GetCurDir();
        if (entry == nullptr || dir == nullptr) return 0;
        char path[2048];
        std::snprintf(path, sizeof(path), "%s/%s", dir->GetRealPath(), entry->m_Name);
        // Copied out of the filer because the open must happen after the lock is released:
        // OpenPlayerFile takes the same non-recursive mutex and would block forever.
        next = path;
    }
    if (!OpenPlayerFile(user, next.c_str())) return -1;
    // Set again because OpenPlayerFile keeps the former file's numbers when it does not find the
    // new file in its folder.
    user->fileNo = number;
    user->fileCount = count;
    return 1;
}

// Runs one command under the slot's mutex, so commands and automatic stops for a slot follow one
// another. Verbs are compared by their beginning. An unknown or missing command changes nothing
// and is still answered "Ok".
int64_t CDeliveryServer::ControlPlayer(tagHttpRequest* request)
{
    std::shared_ptr<tagDeliveryUser> user = FindUser(request->m_Query);
    if (user == nullptr) return DeliveryNotFound(request);
    char command[256] = {};
    GetQueryValue(request->m_Query, "D=", command, sizeof(command));
    bool failed = false;
    {
        std::lock_guard<std::recursive_mutex> player(m_PlayerSlots[user->slot]->mutex);
        user->lastAccess = PollNow();
        CVideoFile& video = *user->video;
        auto starts = [&command](const char* verb) { return std::strncmp(command, verb, std::strlen(verb)) == 0; };
        if (starts("play")) {
            StartPlayer(user);
        } else if (starts("close")) {
            ClosePlayer(user, -1);
        } else if (starts("suspend")) {
            // Stopped before the position is read, so that it no longer moves, and read before
            // ClosePlayer closes the video.
            StopPlayer(user);
            const double now = video.GetCurSec();
            ClosePlayer(user, static_cast<int64_t>(now * 1000.0));
        } else if (starts("pause")) {
            StopPlayer(user);
            // Also clears an end reason when play had already stopped by itself, where StopPlayer
            // returns early.
            user->playState = 0;
        } else if (starts("top0")) {
            video.SeekTo(0);
            UpdatePlayerPicture(user);
        } else if (starts("top1")) {
            const int moved = MovePlayerFile(user, -1);
            // Already at the first file: it is rewound instead.
            if (moved == 0) {
                video.SeekTo(0);
                UpdatePlayerPicture(user);
            }
            failed = moved < 0;
        } else if (starts("end0")) {
            video.SeekTo(video.GetAllSec() - kEndMargin);
            UpdatePlayerPicture(user);
        } else if (starts("end1")) {
            user->playState = 0;
            const int moved = MovePlayerFile(user, 1);
            if (moved == 0) {
                video.SeekTo(video.GetAllSec() - kEndMargin);
                UpdatePlayerPicture(user);
            }
            failed = moved < 0;
        } else if (starts("seekto:")) {
            double seconds = 0;
            // Text that is no number is ignored without an error.
            if (std::sscanf(command + 7, "%lf", &seconds) == 1) {
                video.SeekTo(seconds);
                UpdatePlayerPicture(user);
            }
        }
    }
    // A slow command (a decoder starting) is no absence of the user: the
    // poll limit counts from its answer.
    user->lastAccess = PollNow();
    // After a failed move the user has no open file, so the user is removed, outside the slot's
    // mutex.
    if (failed) {
        DeleteUser(user->userId);
        return DeliveryNotFound(request);
    }
    CJsonText json;
    json.Add("ControlStat", "Ok");
    return ReplyJson(request, json.Finish());
}

// The page's regular poll: it refreshes lastAccess, which keeps play from being stopped, and names
// the picture to fetch and the wait until the next poll.
int64_t CDeliveryServer::ReplyPlayerJson(tagHttpRequest* request)
{
    std::shared_ptr<tagDeliveryUser> user = FindUser(request->m_Query);
    if (user == nullptr) return DeliveryNotFound(request);
    user->lastAccess = PollNow();
    tagPlayerSlot& slot = *m_PlayerSlots[user->slot];
    std::string folder = "---";
    std::string shortFolder = "---";
    std::string file = "---";
    double all = 0;
    double cur = 0;
    bool soundOnly = false;
    int waitMs = PlayerWaitMsOf(user->option[kOptFrameRate]);
    {
        // Keeps a command from closing or changing the file while it is described; a poll may
        // therefore wait for a slow command.
        std::lock_guard<std::recursive_mutex> player(m_PlayerSlots[user->slot]->mutex);
        CVideoFile& video = *user->video;
        if (user->fileObj != nullptr) {
            char parent[1024];
            char relative[1024];
            GetParentPath(user->fileObj->GetPath(), parent);
            folder = MakeRelativePath(parent, m_LibRoot.c_str(), relative) ? relative : "/";
            if (folder == "/") {
                shortFolder = "ライブラリ";
            } else {
                char last[1024];
                GetLastPathName(folder.c_str(), last);
                shortFolder = last;
            }
            file = user->fileObj->GetName();
        }
        if (video.IsOpen()) {
            all = video.GetAllSec();
            cur = video.GetCurSec();
            soundOnly = IsSoundOnly(video);
            // Microseconds to whole milliseconds: 40000 per frame gives a wait of 40. Sound-only
            // files have no frame rate worth following and use 100.
            if (waitMs == 0) waitMs = soundOnly ? 100 : video.GetMicroSecPerFrame() / 1000;
        } else if (waitMs == 0) {
            waitMs = 100;
        }
    }
    char path[128];
    // Without the drawn effect the picture of a sound-only file does not change, so its address
    // carries no stamp and stays the same from poll to poll.
    if (soundOnly && user->option[kOptAudioEffect] == 0) {
        std::snprintf(path, sizeof(path), "virtualimg.jpg?U=%016llx", static_cast<unsigned long long>(user->userId));
    } else {
        std::snprintf(path, sizeof(path), "virtualimg.jpg?U=%016llx&P=%d_%d",
                      static_cast<unsigned long long>(user->userId), static_cast<int>(slot.time.load()),
                      static_cast<int>(slot.tick.load()));
    }
    CJsonText json;
    json.Add("folder", folder);
    json.Add("shortfolder", shortFolder);
    json.Add("file", file);
    json.AddInt("fileno", user->fileNo);
    json.AddInt("filenum", user->fileCount);
    json.AddSeconds("allsec", all);
    json.AddSeconds("cursec", cur);
    json.AddInt("playstat", user->playState.load());
    json.AddInt("playnext", user->option[kOptPlayNext].load());
    json.AddInt("imgcx", slot.width.load());
    json.AddInt("imgcy", slot.height.load());
    json.Add("imgpath", path);
    json.AddInt("waitms", waitMs);
    return ReplyJson(request, json.Finish());
}

// A negative store only reads the options, 0 sets them for this user and 1 also makes them the
// default. Each case answers with the values now in force.
int64_t CDeliveryServer::ReplyPlayerOptions(tagHttpRequest* request, int store)
{
    std::shared_ptr<tagDeliveryUser> user = FindUser(request->m_Query);
    if (user == nullptr) return DeliveryNotFound(request);
    if (store >= 0) {
        char packedText[32];
        char extraText[32];
        if (!GetQueryValue(request->m_Query, "D=", packedText, sizeof(packedText)) ||
            !GetQueryValue(request->m_Query, "E=", extraText, sizeof(extraText))) {
            return DeliveryNotFound(request);
        }
        char* end = nullptr;
        const unsigned long packed = std::strtoul(packedText, &end, 10);
        // Both numbers must be readable to their last character before any option is changed, so a
        // bad request alters nothing.
        if (end == packedText || *end != '\0') return DeliveryNotFound(request);
        const unsigned long extra = std::strtoul(extraText, &end, 10);
        if (end == extraText || *end != '\0') return DeliveryNotFound(request);
        uint32_t option[10];
        UnpackPlayerOptions(static_cast<uint32_t>(packed), option);
        // The second number holds the equalizer in its low byte and the booster in the next: 1538
        // is 6 * 256 + 2, equalizer 2 and booster 6.
        option[kOptEqualizer] = static_cast<uint32_t>(extra & 0xFF);
        option[kOptBooster] = static_cast<uint32_t>((extra >> 8) & 0xFF);
        for (int i = 0; i < 10; i++) user->option[i] = option[i];
        if (store == 1 && m_Links.settings != nullptr) {
            // The next web user starts from them (the server's copy), and
            // they are stored: the record and its file on the main thread,
            // where the settings dialogs write them.
            std::array<int32_t, 10> stored{};
            {
                std::lock_guard<std::mutex> lock(m_ConfigMutex);
                for (int i = 0; i < 10; i++) m_Config.option[i] = stored[size_t(i)] = static_cast<int32_t>(option[i]);
            }
            // Captures copies, because the block runs later, when this request and its locals are
            // gone.
            OnMainThread([settings = m_Links.settings, save = m_Links.saveConfig, stored] {
                std::copy(stored.begin(), stored.end(), settings->option);
                if (save) save();
            });
        }
    }
    uint32_t option[10];
    for (int i = 0; i < 10; i++) option[i] = user->option[i];
    CJsonText json;
    json.AddInt("optionval", PackPlayerOptions(option));
    json.AddInt("equalizerval", option[kOptEqualizer]);
    json.AddInt("boosterval", option[kOptBooster]);
    return ReplyJson(request, json.Finish());
}

// Replies with a 1, the rate index with its flags, the two peaks with the low byte first, and then
// the block. Without a block in time it sends a 0 and the rate index.
int64_t CDeliveryServer::ReplyPlayerSound(tagHttpRequest* request)
{
    std::shared_ptr<tagDeliveryUser> user = FindUser(request->m_Query);
    if (user == nullptr) return DeliveryNotFound(request);
    tagPlayerSlot& slot = *m_PlayerSlots[user->slot];
    const uint8_t rateIndex = static_cast<uint8_t>(slot.rateIndex);
    const uint8_t none[2] = {0, rateIndex};
    char value[32];
    if (!GetQueryValue(request->m_Query, "D=", value, sizeof(value))) return ReplyBytes(request, none, sizeof(none));
    // The value becomes a limit on the scale of 16-bit samples: 1280 is 5 percent (5 * 256), and
    // 1280 * 128 / 100 gives 1638, about 5 percent of 32768.
    const uint64_t d = std::strtoull(value, nullptr, 10);
    // The percent above the low 8 bits, as the live channels read it.
    const uint64_t threshold = ((d * 128) & ~static_cast<uint64_t>(0x7FFF)) / 100;
    // Real time, not the time-outs' clock: the reply waits for blocks that
    // come in real time, and a test clock standing still would hold it.
    const uint64_t start = GetTickCount64();
    // A size of 0 must not count, or the empty ring would pass for a whole block before the first
    // one arrives.
    const auto whole = [&slot](int32_t stored) {
        const uint32_t size = slot.blockSize.load();
        return size > 0 && stored >= static_cast<int32_t>(size);
    };
    for (;;) {
        if (whole(slot.web.GetValidSize())) break;
        const uint64_t spent = GetTickCount64() - start;
        if (spent >= kSoundWaitMs) return ReplyBytes(request, none, sizeof(none));
        // Woken by the block's arrival; the slice bounds how late the
        // user's end (and a first block size) is noticed.
        slot.web.WaitUntil(whole, static_cast<uint32_t>(std::min<uint64_t>(kUserLookMs, kSoundWaitMs - spent)));
        // The user may have been deleted during the wait. The slot reference stays usable, as the
        // slots belong to the server and not to the user.
        user = FindUser(request->m_Query);
        if (user == nullptr) return DeliveryNotFound(request);
    }
    const bool adpcm = m_Links.settings != nullptr && GetConfig().zemwebserveradpcm != 0;
    const uint32_t left = slot.peakL.load();
    const uint32_t right = slot.peakR.load();
    // Both channels must be at or below the limit. A silent reply carries the peaks but no block,
    // which saves the transfer.
    const bool silent = left <= threshold && right <= threshold;
    std::vector<uint8_t> body(6);
    body[0] = 1;
    body[1] = static_cast<uint8_t>(rateIndex | (adpcm ? kFlagAdpcm : 0) | (silent ? kFlagSilent : 0));
    const uint16_t l = static_cast<uint16_t>(std::min<uint32_t>(left, 0xFFFF));
    const uint16_t r = static_cast<uint16_t>(std::min<uint32_t>(right, 0xFFFF));
    body[2] = static_cast<uint8_t>(l & 0xFF);
    body[3] = static_cast<uint8_t>(l >> 8);
    body[4] = static_cast<uint8_t>(r & 0xFF);
    body[5] = static_cast<uint8_t>(r >> 8);
    if (!silent) {
        const uint32_t size = slot.blockSize.load();
        body.resize(6 + size);
        // The ring may have been emptied since the check, by another request or by a newer block,
        // so the body is cut to what was really read.
        body.resize(6 +
                    static_cast<size_t>(std::max(0, slot.web.Read(body.data() + 6, static_cast<int32_t>(size), 0))));
    }
    return ReplyBytes(request, body.data(), body.size());
}

// Returns -1 for a path that is not the player's.
int64_t CDeliveryServer::RoutePlayer(tagHttpRequest* request, const std::string& path)
{
    if (path == "/vplayer") {
        char value[64];
        if (!GetQueryValue(request->m_Query, "D=", value, sizeof(value))) return DeliveryNotFound(request);
        // This page gets the user's id as D, while FindUser looks for U, so the query is rebuilt.
        const std::string query = std::string("U=") + value;
        std::shared_ptr<tagDeliveryUser> user = FindUser(query.c_str());
        if (user == nullptr || m_VPlayerHtml.empty()) return DeliveryNotFound(request);
        user->lastAccess = PollNow();
        // Each load of the page opens the user's file anew, which also stops a play still running.
        if (!OpenPlayerFile(user, user->path)) return DeliveryNotFound(request);
        return ReplyBytes(request, m_VPlayerHtml.data(), m_VPlayerHtml.size());
    }
    if (path == "/voption") {
        if (m_VOptionHtml.empty()) return DeliveryNotFound(request);
        return ReplyBytes(request, m_VOptionHtml.data(), m_VOptionHtml.size());
    }
    if (path == "/virtualimg.jpg") {
        std::shared_ptr<tagDeliveryUser> user = FindUser(request->m_Query);
        if (user == nullptr) return DeliveryNotFound(request);
        std::shared_ptr<const std::vector<uint8_t>> jpeg;
        {
            std::lock_guard<std::mutex> lock(m_PictureMutex);
            // Takes a share of the JPEG under the lock and sends it without, so the video thread
            // can store the next picture meanwhile.
            jpeg = m_PlayerSlots[user->slot]->jpeg;
        }
        if (jpeg == nullptr || jpeg->empty()) return DeliveryNotFound(request);
        return ReplyBytes(request, jpeg->data(), jpeg->size());
    }
    if (path == "/wavdata1.wav") return ReplyPlayerSound(request);
    if (path == "/player.json") return ReplyPlayerJson(request);
    if (path == "/getoption.json") return ReplyPlayerOptions(request, -1);
    if (path == "/setcuroption.json") return ReplyPlayerOptions(request, 0);
    if (path == "/setdefaultoption.json") return ReplyPlayerOptions(request, 1);
    if (path == "/vcontrol") return ControlPlayer(request);
    return -1;
}

}  // namespace screnvo
