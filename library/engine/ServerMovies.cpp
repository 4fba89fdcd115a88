#include "ServerMovies.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "CQrvImage.h"
#include "ZEMPlayerJNI.h"

namespace {

// The largest picture and packet the server passes on (one message).
constexpr int64_t kMaxPictureSide = 8192;
constexpr int32_t kMaxPacketBytes = 32 << 20;

int32_t H(uint32_t handle) { return static_cast<int32_t>(handle); }

}  // namespace

CServerMovies::CServerMovies(std::function<int32_t()> rotation)
    : m_Jni(std::make_unique<CZEMPlayerJNI>()), m_Rotation(std::move(rotation))
{
}

CServerMovies::~CServerMovies() = default;

double CServerMovies::GetFrameRate(const char* path) { return CZEMPlayerJNI::GetFrameRate(path); }

int32_t CServerMovies::OpenForStream(const char* path, uint32_t* handle)
{
    int32_t h = -1;
    const int32_t flags = m_Jni->OpenForStream(path, &h, m_Rotation ? m_Rotation() : -1);
    *handle = static_cast<uint32_t>(h);
    return flags;
}

bool CServerMovies::GetAudioFormat(uint32_t handle, uint8_t* format, uint32_t* value)
{
    WAVEFORMATEX wf = {};
    if (!m_Jni->GetAudioFormat(H(handle), &wf, value)) return false;
    static_assert(sizeof(WAVEFORMATEX) >= 18);
    std::memcpy(format, &wf, 18);
    return true;
}

bool CServerMovies::GetVideoFormat(uint32_t handle, uint8_t* header, uint32_t* fourcc)
{
    BITMAPINFOHEADER bi = {};
    if (!m_Jni->GetVideoFormat(H(handle), &bi, fourcc)) return false;
    static_assert(sizeof(BITMAPINFOHEADER) == 40);
    std::memcpy(header, &bi, 40);
    return true;
}

double CServerMovies::GetAllSec(uint32_t handle) { return m_Jni->GetAllSec(H(handle)); }

double CServerMovies::GetCurSec(uint32_t handle) { return m_Jni->GetCurSec(H(handle)); }

void CServerMovies::GetAudioLevel(uint32_t handle, uint32_t* left, uint32_t* right)
{
    m_Jni->GetCurAudioLevel(H(handle), left, right);
}

void CServerMovies::CloseStream(uint32_t handle) { m_Jni->Close(H(handle)); }

void CServerMovies::StartPlay(uint32_t handle, double speed)
{
    // The layer hands its own speed to the reader at every start.
    m_Jni->m_Speed = speed;
    m_Jni->StartPlay(H(handle));
}

void CServerMovies::StopPlay(uint32_t handle) { m_Jni->StopPlay(H(handle)); }

void CServerMovies::SeekTo(uint32_t handle, double seconds) { m_Jni->SeekTo(H(handle), seconds); }

CQrvImage* CServerMovies::CurrentFrame(uint32_t handle)
{
    // The buffer is the size the layer writes (the movie's, or the encoder's
    // output while one runs), never a size a peer chose.
    BITMAPINFOHEADER bi = {};
    uint32_t fourcc = 0;
    if (!m_Jni->GetVideoFormat(H(handle), &bi, &fourcc)) return nullptr;
    const int64_t w = bi.biWidth;
    const int64_t h = bi.biHeight < 0 ? -static_cast<int64_t>(bi.biHeight) : bi.biHeight;
    if (w < 1 || h < 1 || w > kMaxPictureSide || h > kMaxPictureSide) return nullptr;
    std::vector<uint32_t> pixels(static_cast<size_t>(w * h));
    if (m_Jni->GetVideoFrame32(H(handle), pixels.data()) != 1) return nullptr;
    return new CQrvImage(static_cast<int>(w), static_cast<int>(h), pixels.data());
}

void CServerMovies::StartEncode(uint32_t handle, int32_t mode, int32_t quality, int32_t height, int32_t rate)
{
    m_Jni->StartEncode(H(handle), mode, quality, height, rate);
}

bool CServerMovies::GetAudio(uint32_t handle, uint32_t length, bool adpcm, std::vector<uint8_t>* out)
{
    std::vector<uint8_t> pcm(length);
    const int32_t got = m_Jni->GetAudio(H(handle), pcm.data(), static_cast<int32_t>(length));
    if (got <= 0 || static_cast<uint32_t>(got) > length) return false;
    if (static_cast<uint32_t>(got) < length) {
        // The movie's last sound is shorter than the peer's request, whose
        // answer has the one size of every block: the rest is silence, which
        // the peer's engine trims at the movie's length.
        WAVEFORMATEX wf{};
        uint32_t tag = 0;
        const bool eightBit = m_Jni->GetAudioFormat(H(handle), &wf, &tag) == 1 && wf.wBitsPerSample == 8;
        std::fill(pcm.begin() + got, pcm.end(), static_cast<uint8_t>(eightBit ? 128 : 0));
    }
    if (!adpcm) {
        *out = std::move(pcm);
        return true;
    }
    // 8-bit sound is widened to 16 bits before coding: at most length / 2 + 8.
    out->assign(length / 2 + 16, 0);
    const int32_t n = m_Jni->EncodeAudioADPCM(H(handle), pcm.data(), static_cast<int32_t>(length), out->data(), 0);
    if (n <= 0 || static_cast<size_t>(n) > out->size()) return false;
    out->resize(static_cast<size_t>(n));
    return true;
}

bool CServerMovies::GetEncodedVideo(uint32_t handle, std::vector<uint8_t>* out)
{
    out->assign(1 << 20, 0);
    int32_t r = m_Jni->GetEncodedVideo(H(handle), out->data(), static_cast<int32_t>(out->size()));
    if (r != 1) {
        // A packet larger than the first buffer is dropped by the layer; the
        // next ones get room for the largest the server sends.
        out->assign(kMaxPacketBytes, 0);
        r = m_Jni->GetEncodedVideo(H(handle), out->data(), static_cast<int32_t>(out->size()));
        if (r != 1) return false;
    }
    uint32_t chunk = 0;
    std::memcpy(&chunk, out->data() + 8, 4);
    // The reply is sized from the packet; a length word with flags in its
    // top bits is read without them.
    size_t total = 12 + static_cast<size_t>(chunk);
    if (total > out->size()) total = 12 + static_cast<size_t>(chunk & 0x0FFFFFFF);
    if (total > out->size()) return false;
    out->resize(total);
    return true;
}
