#pragma once
// Sound fixtures of the mixer and sound-source tests: WAV files written by
// the sound core, ZEM files by the ZEM writer, rings drained by the test.

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "AviFile.h"
#include "RingBuf.h"
#include "Wave.h"

namespace audiotest {

// Interleaved samples of `bits` (8: unsigned bytes, 16: little-endian).
inline bool WriteWav(const std::string& path, int32_t channels, int32_t rate, int32_t bits,
                     const std::vector<int32_t>& samples)
{
    CWave w;
    std::string p = path;
    if (w.Open(p.data(), 1) != 0) return false;
    if (w.SetFormat(channels, rate, bits) != 0) return false;
    std::vector<uint8_t> bytes;
    for (int32_t s : samples) {
        if (bits == 8) {
            bytes.push_back(static_cast<uint8_t>(s));
        } else {
            bytes.push_back(static_cast<uint8_t>(s & 0xFF));
            bytes.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
        }
    }
    const auto n = static_cast<int32_t>(bytes.size());
    const bool ok = w.Write(bytes.data(), n) == n;
    return w.Close() == 0 && ok;
}

// `seconds` of a constant value on every channel.
inline bool WriteConstWav(const std::string& path, int32_t channels, int32_t rate, int32_t bits, int32_t value,
                          double seconds)
{
    return WriteWav(path, channels, rate, bits,
                    std::vector<int32_t>(static_cast<size_t>(seconds * rate) * static_cast<size_t>(channels), value));
}

// A ZEM file of 8x8 frames at 25 fps with `pcm` (16-bit stereo, 44,100 Hz,
// ZE-ADPCM coded when adpcm) or without sound when pcm is empty.
inline bool WriteZemSound(const std::string& path, double seconds, const std::vector<int16_t>& pcm, bool adpcm)
{
    CAviFile avi;
    const bool sound = !pcm.empty();
    if (!avi.WriteOpenZEM(path.c_str(), 8, 8, 25.0, 1, 80, sound ? 44100 : 0, sound ? 2 : 0, sound ? 16 : 0,
                          adpcm ? 1 : 0, 0, 1))
        return false;
    std::vector<uint32_t> frame(64, 0xFF808080u);
    const auto frames = static_cast<int32_t>(seconds * 25);
    const size_t perFrame = 44100 / 25 * 2;
    for (int32_t i = 0; i < frames; ++i) {
        avi.WriteZEMVideo(frame.data(), i % 25 == 0 ? 1 : 0);
        if (!sound) continue;
        const size_t at = static_cast<size_t>(i) * perFrame;
        if (at + perFrame > pcm.size()) continue;
        avi.WriteZEMAudio(pcm.data() + at, static_cast<int32_t>(perFrame * 2));
    }
    return avi.CloseZEM() == 0;
}

// Reads `bytes` from the ring; fewer when nothing arrives for `quietMs`.
inline std::vector<uint8_t> Drain(CRingBuf& ring, size_t bytes, uint32_t quietMs = 3000)
{
    std::vector<uint8_t> out;
    // Small reads: a reader may hold back until the ring is nearly empty.
    std::vector<uint8_t> chunk(4096);
    while (out.size() < bytes) {
        const auto want = static_cast<int32_t>(std::min(chunk.size(), bytes - out.size()));
        const int32_t got = ring.Read(chunk.data(), want, quietMs);
        if (got <= 0) break;
        out.insert(out.end(), chunk.begin(), chunk.begin() + got);
    }
    return out;
}

inline std::vector<int16_t> AsInt16(const std::vector<uint8_t>& b)
{
    std::vector<int16_t> v(b.size() / 2);
    std::memcpy(v.data(), b.data(), v.size() * 2);
    return v;
}

// The samples of a 16-bit WAV file (empty when it does not open).
inline std::vector<int16_t> ReadWav16(const std::string& path)
{
    CWave w;
    std::string p = path;
    if (w.Open(p.data(), 0) != 0) return {};
    std::vector<uint8_t> b(static_cast<size_t>(w.m_len));
    w.Read(b.data(), static_cast<int32_t>(b.size()));
    w.Close();
    return AsInt16(b);
}

}  // namespace audiotest
