/*
 * Makes repeatable test pictures, runs them through the encoder without its queues of frames, and
 * gathers planes in one flat layout for comparison. EncodeDirect drives the work: it draws a
 * picture, codes it as a key or dependent frame, and stores the record with, on request, the
 * planes a decoder should arrive at. DecodedPlanes yields the decoder's side in the same layout,
 * so the two can be compared directly. Records must be decoded in the order they were coded, on
 * one decoder.
 */
#include "codec_support.h"

#include <cstring>

#include "BmpDct.h"

namespace dcttest {

namespace {

// Each step can be undone (xor shifts and odd multipliers), so different inputs give different
// outputs, the same on every run; 0 stays 0.
uint32_t Hash(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

std::vector<uint32_t> DefaultPicture(int frame, int w, int h) { return MovingPicture(frame, w, h); }

}  // namespace

std::vector<uint32_t> MovingPicture(int frame, int w, int h, int vx, int vy)
{
    std::vector<uint32_t> pic(size_t(w) * h);
    const int sx = frame * vx, sy = frame * vy;
    // The square moves against the background, 3 pixels left and 2 down per frame, then wraps. At
    // width 640 it starts at 616, reaches 1 at frame 205 and is back at 614 at frame 206. The
    // conditionals keep the divisor above zero for small pictures.
    const int bx = (w - 24) - (frame * 3) % (w > 24 ? w - 24 : 1), by = (frame * 2) % (h > 24 ? h - 24 : 1);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int u = x + sx, v = y + sy;
            // Smooth gradients plus fine grain, so blocks are neither flat
            // nor noise.
            const uint32_t g = Hash(uint32_t(u / 2) * 7919u + uint32_t(v / 2) * 104729u) & 31;
            int r = ((u * 3 + v) & 255) / 2 + int(g) + 40;
            int gr = ((u + v * 2) & 127) + int(g) / 2 + 60;
            int b = 255 - (((u * 2 + v * 5) / 3) & 255) / 2 - int(g);
            if (x >= bx && x < bx + 20 && y >= by && y < by + 20) r = gr = b = 235;
            pic[size_t(y) * w + x] = uint32_t(b & 255) | uint32_t(gr & 255) << 8 | uint32_t(r & 255) << 16 |
                                     0xff000000u;
        }
    }
    return pic;
}

std::vector<uint32_t> NoisePicture(uint32_t seed, int w, int h)
{
    std::vector<uint32_t> pic(size_t(w) * h);
    for (size_t i = 0; i < pic.size(); ++i) pic[i] = Hash(uint32_t(i) * 2654435761u + seed) | 0xff000000u;
    return pic;
}

// Copies Y, then the two quarter-size planes, each as one run, so the planes must have no padding
// between rows. Sizes are the codec's own, not the caller's picture size.
Bytes PlanesOf(const CDctEnc& codec, unsigned char* const* planes)
{
    const size_t luma = size_t(codec.m_Width) * codec.m_Height;
    Bytes out(luma * 3 / 2);
    std::memcpy(out.data(), planes[0], luma);
    std::memcpy(out.data() + luma, planes[1], luma / 4);
    std::memcpy(out.data() + luma + luma / 4, planes[2], luma / 4);
    return out;
}

namespace {

// The picture a decoder of the plain variants rebuilds from the encoder's
// quantised coefficients: dequantise, inverse transform with the +128 shift.
Bytes PlainPicture(const CDctEnc& enc, const short* coef)
{
    const int pW = enc.m_Width, pH = enc.m_Height;
    Bytes planes(size_t(pW) * pH * 3 / 2);
    const int planeW[3] = {pW, pW / 2, pW / 2};
    const int planeH[3] = {pH, pH / 2, pH / 2};
    size_t at = 0;
    const short* c = coef;
    for (int p = 0; p < 3; ++p) {
        const short* natural = p ? enc.m_QuantCNatural : enc.m_QuantYNatural;
        for (int by = 0; by < planeH[p] / 8; ++by) {
            for (int bx = 0; bx < planeW[p] / 8; ++bx, c += 64) {
                short deq[64];
                // The product is cut to 16 bits just as the kernels with multipliers do: 300 * 300
                // becomes 24464.
                for (int i = 0; i < 64; ++i) deq[i] = short(c[i] * natural[i]);
                CBmpDct::IDctWithAdd(deq, planes.data() + at + size_t(by) * 8 * planeW[p] + bx * 8, planeW[p],
                                     enc.m_DctTblT, enc.m_IDctTbl);
            }
        }
        at += size_t(planeW[p]) * planeH[p];
    }
    return planes;
}

Bytes RefPlanes(const CDctEnc& enc) { return PlanesOf(enc, enc.m_RefPlane); }

}  // namespace

std::vector<Coded> EncodeDirect(int mode, int w, int h, int threads, int quality, int frames, int keyEvery,
                                std::vector<Bytes>* planes, std::vector<uint32_t> (*picture)(int, int, int))
{
    if (!picture) picture = DefaultPicture;
    CDctEnc enc;
    enc.InitEncode(w, h, threads, unsigned(mode), 0, 1, 0);
    enc.SetUserQuality(quality);
    Bytes out(size_t(enc.RecordBufferBytes()));
    std::vector<Coded> coded;
    const bool plus = mode & CDctEnc::kModePlus;
    for (int f = 0; f < frames; ++f) {
        std::vector<uint32_t> pic = picture(f, w, h);
        bool key = f == 0 || (keyEvery > 0 && f % keyEvery == 0);
        int bytes = 0;
        if (!key) {
            // A negative result means the frame is not to be coded as dependent, so the same
            // picture is coded again as a forced key, and the record is marked as key.
            if (enc.ExeDCTAsNotKeyFrame(pic.data()) < 0) {
                enc.m_ForcedKey = 1;
                key = true;
            } else {
                bytes = enc.ExeEncodeAsNotKeyFrame(out.data());
            }
        }
        if (key) {
            enc.m_NotKeyCount = 0;
            enc.ExeDCTAsKeyFrame(pic.data());
            bytes = enc.ExeEncodeAsKeyFrame(out.data());
            enc.m_ForcedKey = 0;
        }
        coded.push_back({Bytes(out.begin(), out.begin() + bytes), key});
        // In the plus modes the encoder holds its own reconstruction in the reference planes; in
        // the others the expected picture is rebuilt from the quantised coefficients.
        if (planes) planes->push_back(plus ? RefPlanes(enc) : PlainPicture(enc, enc.m_pDctData));
    }
    enc.EndEncode(1);
    return coded;
}

Bytes DecodedPlanes(const CDctEnc& dec) { return PlanesOf(dec, dec.m_DecPlane); }

std::unique_ptr<CDctEnc> MakeDecoder(int w, int h, int threads)
{
    auto dec = std::make_unique<CDctEnc>();
    dec->InitDecode(w, h, threads);
    return dec;
}

}  // namespace dcttest
