// Live sound channels of the delivery server: PCM of four sources cut into
// 100 ms blocks in the web-audio format, each served to any number of
// listening pages that poll for the next one.
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "CHttpServer.h"
#include "DeliveryRemote.h"
#include "DeliveryServer.h"
#include "DeliveryState.h"
#include "HttpRequestGuard.h"
#include "RingBuf.h"
#include "ServerGlue.h"

namespace screnvo {

namespace {

// 16 s of 44.1 kHz stereo 16-bit.
constexpr int32_t kRingBytes = 2822400;
// The remote capture's sound is 44.1 kHz: rate index 1.
constexpr int kRemoteChannel = 3;
// The index goes into the reply header and kRemoteRate into the encoder's output format; both
// describe the same rate, so they change together.
constexpr uint32_t kRemoteRateIndex = 1;
constexpr uint32_t kRemoteRate = 44100;
// The longest a poll that names its last block is held before it gets a reply without sound.
constexpr int kWaitMs = 500;

// These flags share the reply's second byte with the rate index, which ApplyAudioConfig keeps
// within 0 to 5 and so clear of the upper four bits.
constexpr uint8_t kFlagNoBlock = 0x10;
constexpr uint8_t kFlagSilent = 0x20;
constexpr uint8_t kFlagMono = 0x40;
constexpr uint8_t kFlagAdpcm = 0x80;
// Block number, flags, then the left and right peaks, two bytes each with the low one first.
constexpr size_t kHeaderBytes = 6;

// Bytes of 100 ms of a format, a whole number of 4-byte units; 0 when the
// format has less than that.
int64_t BlockBytes(int rate, int channels, int bits)
{
    // 44100 Hz stereo 16-bit is 176400 bytes a second, so 17640 a block; 22050 Hz mono 16-bit
    // gives 4410, rounded down to 4408.
    const int64_t perSecond = static_cast<int64_t>(rate) * channels * bits / 8;
    return static_cast<int64_t>(static_cast<double>(perSecond) * 0.1) & ~static_cast<int64_t>(3);
}

// The "D=" value of a query: decimal digits only, within 64 bits. Anything
// else (a sign, a letter, more digits) counts as no value.
bool ReadD(const char* query, uint64_t* value)
{
    char text[64];
    if (!CDeliveryServer::GetQueryValue(query, "D=", text, sizeof(text)) || text[0] == '\0') return false;
    for (const char* p = text; *p != '\0'; p++) {
        // strtoull alone would skip leading blanks and take a sign, turning "-1" into a huge
        // number.
        if (*p < '0' || *p > '9') return false;
    }
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
    // reject a good value.
    errno = 0;
    char* end = nullptr;
    const unsigned long long d = std::strtoull(text, &end, 10);
    if (errno == ERANGE || end == text || *end != '\0') return false;
    *value = d;
    return true;
}

int64_t Reply(tagHttpRequest* request, const uint8_t* bytes, size_t length)
{
    request->m_Status = 200;
    request->m_StatusText = "OK";
    *request->m_ModifiedTime = std::time(nullptr);
    *request->m_ExpiresTime = -1;
    return SetHttpReplyBody(request, bytes, length);
}

}  // namespace

tagSoundChannel::tagSoundChannel() : ring(std::make_unique<CRingBuf>()) { ring->AllocBuf(kRingBytes); }
tagSoundChannel::~tagSoundChannel() = default;

// Besides emptying rings and blocks, this resets the coders and sets the block numbers to 1, which
// ApplyAudioConfig does not ask for.
void CDeliveryServer::ResetSound()
{
    std::lock_guard<std::mutex> lock(m_AudioMutex);
    for (tagSoundChannel& ch : m_Sound) {
        ch.ring->Reset();
        ch.block.Reset();
        ch.block.ResetCoder();
        ch.block.SetBlockNo(1);
    }
}

void CDeliveryServer::ApplyAudioConfig()
{
    const tagServerSetting config = GetConfig();
    std::lock_guard<std::mutex> lock(m_AudioMutex);
    // An index outside the six rates falls back to 0.
    const uint32_t index = config.audiofreqtype < 6 ? config.audiofreqtype : 0;
    tagWebAudioFormat& format = DeliveryState().webAudioFormat;
    format.rateIndex = index;
    format.rate = static_cast<uint32_t>(CWebAudioBlock::RateOfIndex(static_cast<int32_t>(index)));
    format.channels = config.audiomono != 0 ? 1 : 2;
    format.bits = 16;
    format.adpcm = config.audioadpcm != 0;
    // ReplySound takes the header's rate, mono and ADPCM flags from the current format, not from
    // the block, so a block made in the old format must not stay to be served under the new one.
    for (tagSoundChannel& ch : m_Sound) {
        ch.ring->Reset();
        ch.block.Reset();
    }
}

// EncodeSoundBlock and ReplySound read both values under the same lock, so neither sees a new
// channel count with an old ADPCM choice.
void CDeliveryServer::SetRemoteSoundFormat(uint32_t channels, bool adpcm)
{
    std::lock_guard<std::mutex> lock(m_AudioMutex);
    m_RemoteChannels = channels;
    m_RemoteAdpcm = adpcm;
}

void CDeliveryServer::DropRemoteSound()
{
    tagSoundChannel& ch = m_Sound[kRemoteChannel];
    // The feed lock comes before the audio lock, as in PutSound and the EncodeSoundBlock it calls;
    // the opposite order could deadlock. Holding it also keeps the reset out of a running drain
    // loop.
    std::lock_guard<std::mutex> feed(ch.feedMutex);
    std::lock_guard<std::mutex> lock(m_AudioMutex);
    ch.ring->Reset();
    ch.block.Reset();
    ch.block.ResetCoder();
}

int CDeliveryServer::GetSoundBlockNo(int channel) const
{
    return channel >= 0 && channel < kDeliverySoundChannels ? m_Sound[channel].block.GetBlockNo() : 0;
}

int CDeliveryServer::GetSoundBuffered(int channel) const
{
    return channel >= 0 && channel < kDeliverySoundChannels ? m_Sound[channel].ring->GetValidSize() : 0;
}

// Appends the piece to the channel's ring, then encodes whole blocks on the caller's thread. False
// means at least one whole block is still waiting, as when the server is not running; unusable
// input counts as done and returns true.
bool CDeliveryServer::PutSound(int channel, const uint8_t* pcm, int bytes, int rate, int channels, int bits)
{
    if (channel < 0 || channel >= kDeliverySoundChannels || pcm == nullptr || bytes <= 0) return true;
    // A format no block can be made of is dropped before it fills the ring.
    if (!CWebAudioBlock::Accepts(rate, channels, bits)) return true;
    const int64_t blockBytes = BlockBytes(rate, channels, bits);
    if (blockBytes <= 0) return true;
    // Counts pieces in an accepted format, including those a full ring then drops.
    m_SoundCount[channel]++;
    tagSoundChannel& ch = m_Sound[channel];
    // Never waits: a full ring drops the piece rather than overwrite
    // bytes not read yet (the rings also fill while the server is stopped).
    ch.ring->Write(pcm, bytes, 0);
    // One thread at a time drains a channel, since ch.work is shared by its callers and blocks
    // must be encoded in the order they are read.
    std::lock_guard<std::mutex> feed(ch.feedMutex);
    // This bound also makes the narrowing to int32_t below lossless.
    if (blockBytes >= kRingBytes) return true;
    const int32_t b = static_cast<int32_t>(blockBytes);
    if (ch.work.size() < static_cast<size_t>(b)) ch.work.resize(static_cast<size_t>(b));
    // With 25000 bytes buffered and blocks of 17640, one block is encoded and 7360 bytes stay for
    // the next call.
    while (ch.ring->GetValidSize() >= b) {
        if (!m_Running) break;
        if (ch.ring->Read(ch.work.data(), b, 0) != b) break;
        if (!EncodeSoundBlock(channel, ch.work.data(), b, rate, channels, bits)) break;
    }
    return ch.ring->GetValidSize() < b;
}

// Returns false only when the server is no longer running, which ends PutSound's loop. m_Running
// is tested again here because it may have changed since the loop's own test.
bool CDeliveryServer::EncodeSoundBlock(int channel, const uint8_t* pcm, int bytes, int rate, int channels, int bits)
{
    {
        std::lock_guard<std::mutex> lock(m_AudioMutex);
        if (!m_Running) return false;
        tagWebBlockFormat out;
        if (channel == kRemoteChannel) {
            out.rate = static_cast<int32_t>(kRemoteRate);
            out.channels = static_cast<int32_t>(m_RemoteChannels.load());
            out.adpcm = m_RemoteAdpcm.load();
        } else {
            const tagWebAudioFormat& format = DeliveryState().webAudioFormat;
            out.rate = static_cast<int32_t>(format.rate);
            out.channels = static_cast<int32_t>(format.channels);
            out.adpcm = format.adpcm;
        }
        // A block the encoder refuses is dropped; the next one is tried.
        if (!m_Sound[channel].block.Encode(pcm, bytes, rate, channels, bits, out)) return true;
    }
    {
        // The empty locked section prevents a lost wake-up: a poll that has just found no new
        // block holds this mutex until it sleeps, so the notification cannot fall in between and
        // leave it waiting out the full time.
        std::lock_guard<std::mutex> wake(m_BlockWaitMutex);
    }
    m_BlockArrived.notify_all();
    return true;
}

// Without a usable "D=" value the current block is answered at once with a silence threshold of 0;
// with one, the poll is held until the block number differs from the one the page names.
int64_t CDeliveryServer::ReplySound(tagHttpRequest* request, int channel)
{
    tagSoundChannel& ch = m_Sound[channel];
    uint64_t d = 0;
    uint64_t threshold = 0;
    if (ReadD(request->m_Query, &d)) {
        const int last = static_cast<int>(d & 255);
        // The bits above the low byte are a percentage of 32768. D=2565 is 10 x 256 + 5: last is
        // 5, 2565 x 128 = 328320 is masked to 327680, and the threshold becomes 3276.
        threshold = ((d * 128) & ~static_cast<uint64_t>(0x7FFF)) / 100;
        // The wait runs without the audio lock; a new block wakes it.
        std::unique_lock<std::mutex> wait(m_BlockWaitMutex);
        const bool fresh = m_BlockArrived.wait_for(wait, std::chrono::milliseconds(kWaitMs),
                                                   [&] { return ch.block.GetBlockNo() != last || !m_Running; });
        wait.unlock();
        // The wait also ends when the server stops, so the number is compared again before a block
        // is served as new.
        if (!fresh || ch.block.GetBlockNo() == last) {
            uint8_t rateIndex;
            {
                std::lock_guard<std::mutex> lock(m_AudioMutex);
                rateIndex = static_cast<uint8_t>(DeliveryState().webAudioFormat.rateIndex);
            }
            const uint8_t none[2] = {0, static_cast<uint8_t>(rateIndex | kFlagNoBlock)};
            return Reply(request, none, sizeof(none));
        }
    }
    // The block is copied under the audio lock and the reply made after its release, so replying
    // does not hold up the encoder.
    std::vector<uint8_t> body;
    {
        std::lock_guard<std::mutex> lock(m_AudioMutex);
        const bool remote = channel == kRemoteChannel;
        const tagWebAudioFormat& format = DeliveryState().webAudioFormat;
        const uint32_t rateIndex = remote ? kRemoteRateIndex : format.rateIndex;
        const int32_t length = ch.block.Length();
        // Nothing has been encoded since the last reset.
        if (length == 0) {
            const uint8_t none[2] = {0, static_cast<uint8_t>(rateIndex | kFlagNoBlock)};
            return Reply(request, none, sizeof(none));
        }
        const bool adpcm = remote ? m_RemoteAdpcm.load() : format.adpcm;
        const bool mono = remote ? m_RemoteChannels.load() == 1 : format.channels == 1;
        const uint32_t left = static_cast<uint32_t>(ch.block.PeakL());
        const uint32_t right = static_cast<uint32_t>(ch.block.PeakR());
        // Both peaks must be within the threshold; a silent block is answered with its six header
        // bytes alone, which still carry the new number and the peaks.
        const bool silent = left <= threshold && right <= threshold;
        uint8_t flags = static_cast<uint8_t>(rateIndex);
        // Rate index 1 with ADPCM and mono gives 0x01 | 0x80 | 0x40 = 0xC1.
        if (adpcm) flags |= kFlagAdpcm;
        if (mono) flags |= kFlagMono;
        if (silent) flags |= kFlagSilent;
        body.resize(kHeaderBytes + (silent ? 0 : static_cast<size_t>(length)));
        body[0] = static_cast<uint8_t>(ch.block.GetBlockNo());
        body[1] = flags;
        body[2] = static_cast<uint8_t>(left & 0xFF);
        body[3] = static_cast<uint8_t>(left >> 8);
        body[4] = static_cast<uint8_t>(right & 0xFF);
        body[5] = static_cast<uint8_t>(right >> 8);
        if (!silent) std::memcpy(body.data() + kHeaderBytes, ch.block.Block(), static_cast<size_t>(length));
    }
    return Reply(request, body.data(), body.size());
}

int64_t CDeliveryServer::RouteSound(tagHttpRequest* request, const std::string& path)
{
    // A path's position is its channel number, so the order must match m_Sound and there must be
    // an entry for each channel. A path not listed here returns -1.
    static const char* const kPaths[] = {"/wavdata.wav", "/screenrec.wav", "/camera.wav", "/remote.wav"};
    for (int c = 0; c < kDeliverySoundChannels; c++) {
        if (path != kPaths[c]) continue;
        // The remote control's sound, like its screen, is its holder's only.
        if (c == kRemoteChannel) {
            if (const int refused = m_Remote->CheckHolder(request->m_Query); refused != 0) {
                request->m_Status = refused;
                request->m_StatusText = refused == 409 ? "Bad Request" : "Not Found";
                return refused == 409 ? SetHttpReplyBody(request, "Bad Request", 11) : 0;
            }
        }
        return ReplySound(request, c);
    }
    return -1;
}

}  // namespace screnvo
