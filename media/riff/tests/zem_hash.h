/*
 * Computes SHA-256 piece by piece and builds content fingerprints on it. Add gathers bytes into a
 * 64-byte block and folds each full block into the running state, so how the input is split
 * between calls does not matter. Hex pads the message, folds what is left and prints the state; it
 * alters that state, so one Sha256 object serves one message. ZemContentHash feeds a single object
 * from two readings of the same path: raw bytes for the headers, then CAviFile for the chunks.
 */
#pragma once
// SHA-256 of bytes, as lower-case hex: the fingerprints the output-hash
// tests compare, so that any changed byte of a file or picture shows; and
// the fingerprint of a ZEM or AVI file's content.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "AviFile.h"
#include "TestSupport.h"

namespace zemtest {

class Sha256 {
public:
    void Add(const void* data, size_t len)
    {
        const auto* p = static_cast<const uint8_t*>(data);
        m_Total += len;
        while (len > 0) {
            // Takes no more than the block has room for: with 60 bytes held and 10 coming, 4
            // complete the block and the other 6 start the next.
            const size_t take = std::min(len, size_t{64} - m_Fill);
            for (size_t k = 0; k < take; ++k) m_Block[m_Fill + k] = p[k];
            m_Fill += take;
            p += take;
            len -= take;
            if (m_Fill == 64) {
                Compress();
                m_Fill = 0;
            }
        }
    }

    std::string Hex()
    {
        // Taken before the padding, because Add counts the padding bytes into m_Total too.
        const uint64_t bits = m_Total * 8;
        const uint8_t one = 0x80, zero = 0;
        // After a 3-byte message the marker makes m_Fill 4 and 52 zeros bring it to 56. After 60
        // bytes it becomes 61, so 3 zeros finish that block and 56 more open another.
        Add(&one, 1);
        while (m_Fill != 56) Add(&zero, 1);
        uint8_t len[8];
        for (int k = 0; k < 8; ++k) len[k] = static_cast<uint8_t>(bits >> (56 - 8 * k));
        // These 8 bytes fill the block from 56 to 64, so Add runs the last Compress and m_H is
        // final before it is printed.
        Add(len, 8);
        std::string hex;
        char two[3];
        for (uint32_t v : m_H)
            for (int k = 3; k >= 0; --k) {
                std::snprintf(two, sizeof two, "%02x", static_cast<unsigned>((v >> (8 * k)) & 255));
                hex += two;
            }
        return hex;
    }

private:
    // n must stay within 1 to 31, since a shift by 32 is undefined; the calls here use 2 to 25.
    static uint32_t Rot(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void Compress()
    {
        static constexpr uint32_t kK[64] = {0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1,
                                            0x923f82a4, 0xab1c5ed5, 0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3,
                                            0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
                                            0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
                                            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147,
                                            0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
                                            0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b,
                                            0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
                                            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
                                            0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208,
                                            0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        uint32_t w[64];
        // Bytes are joined high byte first by shifts, which gives the same words on any host byte
        // order.
        for (int t = 0; t < 16; ++t)
            w[t] = static_cast<uint32_t>(m_Block[4 * t]) << 24 | static_cast<uint32_t>(m_Block[4 * t + 1]) << 16 |
                   static_cast<uint32_t>(m_Block[4 * t + 2]) << 8 | m_Block[4 * t + 3];
        for (int t = 16; t < 64; ++t) {
            const uint32_t s0 = Rot(w[t - 15], 7) ^ Rot(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = Rot(w[t - 2], 17) ^ Rot(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = m_H[0], b = m_H[1], c = m_H[2], d = m_H[3], e = m_H[4], f = m_H[5], g = m_H[6], h = m_H[7];
        for (int t = 0; t < 64; ++t) {
            const uint32_t t1 = h + (Rot(e, 6) ^ Rot(e, 11) ^ Rot(e, 25)) + ((e & f) ^ (~e & g)) + kK[t] + w[t];
            const uint32_t t2 = (Rot(a, 2) ^ Rot(a, 13) ^ Rot(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            // The order matters: each variable takes its neighbour's old value, and e needs d
            // before d is overwritten.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // Added to the old state, not stored over it, so each block's result depends on all blocks
        // before it.
        m_H[0] += a;
        m_H[1] += b;
        m_H[2] += c;
        m_H[3] += d;
        m_H[4] += e;
        m_H[5] += f;
        m_H[6] += g;
        m_H[7] += h;
    }

    std::array<uint32_t, 8> m_H{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    uint8_t m_Block[64]{};
    size_t m_Fill = 0;
    uint64_t m_Total = 0;
};

inline std::string Sha256Hex(const void* data, size_t len)
{
    Sha256 s;
    s.Add(data, len);
    return s.Hex();
}

// An empty vector may hand over a null pointer, which is never read because the length is 0.
inline std::string Sha256Hex(const std::vector<uint8_t>& bytes) { return Sha256Hex(bytes.data(), bytes.size()); }

// The headers up to the movie list, then every chunk of the video and the
// sound stream in index order with its size word (key flag included). The
// threaded writers interleave sound and picture chunks as their threads
// finish, so the chunks' places in the file vary from run to run; what they
// hold and the headers do not. "" when the file does not open.
inline std::string ZemContentHash(const std::string& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    static const char kMovi[] = "movi";
    const auto movi = std::search(bytes.begin(), bytes.end(), kMovi, kMovi + 4);
    if (movi == bytes.end()) return "";
    Sha256 sha;
    // The 4 takes in the "movi" tag itself.
    sha.Add(bytes.data(), static_cast<size_t>(movi - bytes.begin()) + 4);
    CAviFile avi;
    if (avi.ReadOpen(path.c_str(), 1 << 20, 2, 0) != CAviFile::kOpenOk) return "";
    for (const int32_t stream : {avi.GetVideoStreamNo(), avi.GetAudioStreamNo()}) {
        if (stream < 0) continue;
        const int32_t count = avi.GetIndexNum(stream);
        // The count marks where one stream's chunks begin, so a chunk moved from the end of one
        // stream to the other changes the hash.
        sha.Add(&count, sizeof count);
        for (int32_t i = 0; i < count; ++i) {
            uint32_t word = 0;
            if (!avi.ReadChunkToWorkBuf(stream, i, &word)) return "";
            sha.Add(&word, sizeof word);
            // Bit 31 is masked off to get the length: a word of 0x80000010 hashes 16 bytes.
            sha.Add(avi.m_WorkBuf, word & 0x7fffffffu);
        }
    }
    return sha.Hex();
}

}  // namespace zemtest
