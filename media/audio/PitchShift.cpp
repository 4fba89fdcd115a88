// The pitch shifter shared by the player's speed change, the editor's
// exports and its audio change tool: grains read at the pitch ratio,
// joined where the sound matches (see PitchShift.h).

#include "PitchShift.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "WaveSample.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// Grains of 2 x 11.6 ms, starts tried over 16 ms (a whole period down to
// 62 Hz), and 8 interpolator taps each side (scaled with the ratio above 1,
// so that a faster read is low-passed first; at most 16 times).
constexpr double kHopSec = 0.0116;
constexpr double kSearchSec = 0.008;
constexpr int32_t kTaps = 8;
constexpr double kMaxStretch = 16.0;
constexpr double kMaxMatchStretch = 4.0;
// Rows of the interpolator's table, taken at the nearest: a position is
// off by at most 1 / 2048 of a sample (1 / 512 for the long kernels of
// ratios above 2).
constexpr int32_t kPhases = 1024;
// The interpolator passes 95 % of the band below the (scaled) Nyquist.
constexpr double kPass = 0.95;
// What a match at the far end of the range of starts gives away against one
// at the near end (of a normalised correlation of at most 1).
constexpr double kNearBias = 0.02;
// How much history may pile up before the front is dropped: small, so that
// the history stays in the pages it already has (a sound thread that
// touches fresh memory for every block pays a page fault for every 4 kB,
// which a busy machine makes slow).
constexpr int64_t kTrimSlack = 1 << 12;
// The frames ProcessPcm converts and shifts at a time.
constexpr int64_t kPcmPieceFrames = 4096;

double Blackman(double x)
{
    if (x <= -1.0 || x >= 1.0) return 0.0;
    return 0.42 + 0.5 * std::cos(kPi * x) + 0.08 * std::cos(2 * kPi * x);
}

double Sinc(double x) { return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x); }

}  // namespace

CPitchShift::CPitchShift(int32_t channels, int32_t rate, double ratio)
{
    if (channels < 1 || channels > 8 || rate <= 0 || !std::isfinite(ratio) || !(ratio > 0.0)) return;
    m_Valid = true;
    m_Channels = channels;
    m_Ratio = ratio;
    if (ratio == 1.0) return;
    m_Hop = std::max<int32_t>(16, static_cast<int32_t>(std::lround(rate * kHopSec)));
    // A ratio above 1 raises what was lowered before (a slowed-down sound):
    // its periods are that much longer, and so are the range tried and the
    // stretch compared.
    const double stretch = std::clamp(ratio, 1.0, kMaxStretch);
    m_Search = std::max<int32_t>(4, static_cast<int32_t>(std::lround(rate * kSearchSec * stretch)));
    m_Match = static_cast<int32_t>(std::lround(m_Hop * std::min(stretch, kMaxMatchStretch)));
    m_Half = static_cast<int32_t>(std::ceil(kTaps * stretch));
    // The latest start that keeps every read of the grain before the output
    // sample it makes; the starts tried lie up to 2S before it.
    const double ahead = ratio > 1.0 ? std::ceil((ratio - 1.0) * 2 * m_Hop) : 0.0;
    m_Delay = m_Search + m_Half + 1 + static_cast<int32_t>(ahead);

    m_Phases = m_Half <= 16 ? kPhases : kPhases / 4;
    const int32_t taps = 2 * m_Half;
    const double cut = kPass / stretch;
    m_Kernel.assign(static_cast<size_t>((m_Phases + 1) * taps), 0.0);
    for (int32_t ph = 0; ph <= m_Phases; ++ph) {
        double* row = &m_Kernel[static_cast<size_t>(ph * taps)];
        const double f = static_cast<double>(ph) / m_Phases;
        double sum = 0.0;
        for (int32_t n = 0; n < taps; ++n) {
            const double u = (n - m_Half + 1) - f;  // sample i - K + 1 + n from the position i + f
            row[n] = Sinc(cut * u) * Blackman(u / m_Half);
            sum += row[n];
        }
        for (int32_t n = 0; n < taps; ++n) row[n] /= sum;
    }
    m_Window.resize(static_cast<size_t>(2 * m_Hop));
    for (int32_t j = 0; j < 2 * m_Hop; ++j) {
        const double s = std::sin(kPi * j / (2 * m_Hop));
        m_Window[static_cast<size_t>(j)] = s * s;
    }
    // Silence before the first input: every read reaches back at most this far.
    const int64_t lead = m_Delay + 2 * m_Search + m_Match + 2 * m_Hop + 2 * m_Half + 16;
    m_Base = -lead;
    m_Hist.assign(static_cast<size_t>(channels), std::vector<double>(static_cast<size_t>(lead), 0.0));
    m_Sum.assign(static_cast<size_t>(lead), 0.0);
}

int32_t CPitchShift::LatencyFrames() const
{
    if (!m_Valid || m_Ratio == 1.0) return 0;
    // Within a grain the read falls behind (ratio below 1) or catches up;
    // the grain's weight is centred on its middle.
    return static_cast<int32_t>(std::lround(m_Delay + (1.0 - m_Ratio) * m_Hop));
}

void CPitchShift::Append(const double* in, int64_t frames)
{
    Trim();
    const int32_t ch = m_Channels;
    const size_t old = m_Sum.size();
    m_Sum.resize(old + static_cast<size_t>(frames));
    for (int32_t c = 0; c < ch; ++c) m_Hist[static_cast<size_t>(c)].resize(old + static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        double s = 0.0;
        for (int32_t c = 0; c < ch; ++c) {
            const double v = in[i * ch + c];
            m_Hist[static_cast<size_t>(c)][old + static_cast<size_t>(i)] = v;
            s += v;
        }
        m_Sum[old + static_cast<size_t>(i)] = s;
    }
    m_In += frames;
}

void CPitchShift::Trim()
{
    // The oldest sample still needed: the two grains' reads, and the
    // matches of the next join (the range of starts and the stretch before
    // the continuation), with room to spare.
    const double oldest = std::min({m_Prev, m_Cur, static_cast<double>(m_Out - m_Delay - 2 * m_Search)});
    const int64_t need = static_cast<int64_t>(std::floor(oldest)) - m_Match - 2 * m_Hop - 2 * m_Half - 16;
    const int64_t drop = need - m_Base;
    if (drop < kTrimSlack) return;
    const auto n = static_cast<std::ptrdiff_t>(drop);
    m_Sum.erase(m_Sum.begin(), m_Sum.begin() + n);
    for (auto& h : m_Hist) h.erase(h.begin(), h.begin() + n);
    m_Base += drop;
}

int64_t CPitchShift::Weights(double pos, const double** w) const
{
    const double fl = std::floor(pos);
    const auto ph = static_cast<int32_t>(std::lround((pos - fl) * m_Phases));  // 0 .. m_Phases
    *w = &m_Kernel[static_cast<size_t>(ph * 2 * m_Half)];
    return static_cast<int64_t>(fl) - m_Half + 1;
}

double CPitchShift::NextGrainStart()
{
    const int64_t t = m_NextGrain;
    const double ahead = m_Ratio > 1.0 ? (m_Ratio - 1.0) * 2 * m_Hop : 0.0;
    const double hi = static_cast<double>(t - 1 - m_Half) - std::ceil(ahead);
    const double lo = hi - 2 * m_Search;
    // Where the current grain goes on: its own continuation is a candidate
    // too, and wins while it stays inside the range.
    const double q = m_Cur + m_Ratio * m_Hop;
    const double qi = std::floor(q);
    const double fq = q - qi;
    const auto mLo = static_cast<int64_t>(std::ceil(lo - fq));
    const auto mHi = static_cast<int64_t>(std::floor(hi - fq));
    if (mLo > mHi) return hi;
    const auto ref = static_cast<int64_t>(qi);
    const int64_t C = m_Match;
    // The continuation itself matches best of all (the correlation of a
    // segment with itself), so while it lies in the range there is no join.
    if (q >= lo && q <= hi) return q;
    double refEnergy = 0.0;
    for (int64_t u = -C; u < 0; ++u) refEnergy += At(m_Sum, ref + u) * At(m_Sum, ref + u);
    // Over silence the grains go back to the middle of the range, where the
    // delay is the nominal one when sound comes.
    if (refEnergy <= 1e-9) return (lo + hi) / 2;

    // Normalised correlation of the C samples before each candidate with the
    // C samples before the continuation: first every k-th candidate on
    // every k-th sample (k = 2, or the ratio up to 8: a raised sound was
    // lowered before, so it holds nothing that k-th samples miss), then every
    // candidate around the best of those.
    // Of matches nearly as good, the one at the end of the range the
    // continuation drifts away from wins, so that the delay sweeps the
    // whole range and stays centred on m_Delay.
    const double* refp = &At(m_Sum, ref - C);
    const double anchor = static_cast<double>(m_Ratio < 1.0 ? mHi : mLo);
    double selfCoarse = 0.0;
    const int64_t coarse = std::clamp<int64_t>(static_cast<int64_t>(m_Ratio), 2, 8);
    for (int64_t u = 0; u < C; u += coarse) selfCoarse += refp[u] * refp[u];
    auto score = [&](int64_t m, int64_t step) {
        const double* cand = &At(m_Sum, m - C);
        double corr = 0.0, energy = 0.0;
        for (int64_t u = 0; u < C; u += step) {
            corr += refp[u] * cand[u];
            energy += cand[u] * cand[u];
        }
        const double self = step == 1 ? refEnergy : selfCoarse;
        return corr / std::sqrt(energy * self + 1e-9) - kNearBias * std::fabs(m - anchor) / (2.0 * m_Search);
    };
    int64_t best = mLo;
    double top = -3.0;
    for (int64_t m = mLo; m <= mHi; m += coarse) {
        const double s = score(m, coarse);
        if (s > top) {
            top = s;
            best = m;
        }
    }
    const int64_t from = std::max(mLo, best - coarse - 1), to = std::min(mHi, best + coarse + 1);
    double fine[19] = {};
    top = -3.0;
    for (int64_t m = from; m <= to; ++m) {
        fine[m - from] = score(m, 1);
        if (fine[m - from] > top) {
            top = fine[m - from];
            best = m;
        }
    }
    double frac = 0.0;
    if (best > from && best < to) {
        const double a = fine[best - 1 - from], b = fine[best - from], c = fine[best + 1 - from];
        const double den = a - 2 * b + c;
        if (den < 0) frac = std::clamp(0.5 * (a - c) / den, -0.5, 0.5);
    }
    return std::clamp(static_cast<double>(best) + frac + fq, lo, hi);
}

void CPitchShift::Process(const double* in, double* out, int64_t frames)
{
    if (!m_Valid || frames <= 0) return;
    const int32_t ch = m_Channels;
    if (m_Ratio == 1.0) {
        std::memmove(out, in, sizeof(double) * static_cast<size_t>(frames * ch));
        m_In += frames;
        m_Out += frames;
        return;
    }
    Append(in, frames);
    const int32_t taps = 2 * m_Half;
    for (int64_t i = 0; i < frames; ++i, ++m_Out) {
        if (m_Out == m_NextGrain) {
            if (m_Out == 0) {
                // The first grain starts at once when it reads slower than
                // the input comes, else as late as its reads allow; the one
                // "before" it is its own past, so they fade into each other.
                m_Cur = m_Ratio <= 1.0 ? -(m_Half + 1.0) : -1.0 - m_Half - std::ceil((m_Ratio - 1.0) * 2 * m_Hop);
                m_Prev = m_Cur - m_Ratio * m_Hop;
            } else {
                const double next = NextGrainStart();
                m_Prev = m_Cur;
                m_Cur = next;
            }
            m_NextGrain += m_Hop;
        }
        const int64_t j = m_Out - (m_NextGrain - m_Hop);
        const double wCur = m_Window[static_cast<size_t>(j)];
        const double wPrev = m_Window[static_cast<size_t>(j + m_Hop)];
        const double* wa = nullptr;
        const double* wb = nullptr;
        const int64_t iCur = Weights(m_Cur + m_Ratio * static_cast<double>(j), &wa);
        const int64_t iPrev = Weights(m_Prev + m_Ratio * static_cast<double>(j + m_Hop), &wb);
        for (int32_t c = 0; c < ch; ++c) {
            std::vector<double>& h = m_Hist[static_cast<size_t>(c)];
            const double* a = &At(h, iCur);
            const double* b = &At(h, iPrev);
            double ya = 0.0, yb = 0.0;
            for (int32_t n = 0; n < taps; ++n) {
                ya += wa[n] * a[n];
                yb += wb[n] * b[n];
            }
            out[i * ch + c] = wCur * ya + wPrev * yb;
        }
    }
}

bool CPitchShift::PcmBitsSupported(int bits) { return wavesample::SupportedBits(bits); }

void CPitchShift::ProcessPcm(const uint8_t* in, uint8_t* out, int64_t frames, int bits)
{
    if (!m_Valid || frames <= 0 || !in || !out || !wavesample::SupportedBits(bits)) return;
    const int64_t n = frames * m_Channels;
    if (m_Ratio == 1.0) {
        std::memmove(out, in, static_cast<size_t>(n * (bits / 8)));
        m_In += frames;
        m_Out += frames;
        return;
    }
    // In pieces, through buffers kept from block to block, so that a long
    // block touches no more memory than a short one (see kTrimSlack); the
    // output does not depend on how the stream is cut.
    const int64_t piece = std::min<int64_t>(frames, kPcmPieceFrames);
    const auto need = static_cast<size_t>(piece * m_Channels);
    if (m_PcmIn.size() < need) {
        m_PcmIn.resize(need);
        m_PcmOut.resize(need);
    }
    for (int64_t done = 0; done < frames; done += piece) {
        const int64_t now = std::min(piece, frames - done);
        const int64_t first = done * m_Channels, count = now * m_Channels;
        for (int64_t i = 0; i < count; ++i) m_PcmIn[static_cast<size_t>(i)] = wavesample::Load(in, bits, first + i);
        Process(m_PcmIn.data(), m_PcmOut.data(), now);
        for (int64_t i = 0; i < count; ++i)
            wavesample::StoreLimited(out, bits, first + i, m_PcmOut[static_cast<size_t>(i)]);
    }
}
