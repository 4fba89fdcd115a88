// The range job: the part of a ZEM file between two times into a new ZEM
// file, copying chunks where it can and re-coding only the frames before
// the first key frame of the range.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "Adpcm.h"
#include "AviFile.h"
#include "BmpUtil.h"
#include "NetFrameEncoder.h"
#include "Wave.h"
#include "ZEMEncode.h"
#include "ZemFrameCoder.h"
#include "detail/JobDetail.h"

namespace zemplayer {

namespace {

constexpr uint32_t kNotKey = 0x80000000u;
constexpr uint32_t kSizeMask = 0x7fffffffu;
constexpr int64_t kLargeFramePixels = 2073600;  // 1920 x 1080

uint32_t Get32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Codec number of a ZEM FourCC, -1 for others.
int32_t CodecOfFourCC(uint32_t fcc)
{
    for (int32_t c = 0; c <= 8; ++c)
        if (CAviFile::ZEMCodecFourCC(c) == fcc) return c;
    return -1;
}

// Whole sample frames in a time span; a span that is a whole number of
// frames in decimal (0.75 - 0.7 s) must not lose one to binary rounding.
int64_t SampleFrames(double seconds, uint32_t rate) { return static_cast<int64_t>(seconds * rate + 1e-6); }

// Re-codes decoded pictures as frames of the source codec: the network
// frame encoder for codecs 0..7, the writer's payload code for "ZEM8"
// (RGB32 content as it is), which the network encoder has no mode for.
class RangeRecoder {
public:
    // Decoder output mode the pictures must come in.
    static int32_t OutputMode(int32_t codec) { return IsYv12Codec(codec) ? 1 : 0; }
    bool Init(int32_t codec, int32_t w, int32_t h)
    {
        m_Codec = codec;
        m_W = w;
        m_H = h;
        if (IsRawCodec(codec)) {
            m_Size = static_cast<uint32_t>(codec == 8 ? static_cast<int64_t>(w) * h * 4
                                                      : CAviFile::ZEMContentSize(codec, w, h));
            const size_t buf = zemriff::codec::FrameBufBytes(m_Size);
            m_Cur.assign(buf, 0);
            m_Prev.assign(buf, 0);
            m_Work.Reserve(m_Size);
            return m_Size > 0;
        }
        if (!m_Enc.InitEncode(w, h, codec, 90, 0, 0)) return false;
        m_Record.resize(m_Enc.RecordCapacity());
        return true;
    }
    // One picture; *payload and *size the chunk, *key its flag. False when
    // nothing could be coded.
    bool Encode(uint8_t* picture, bool first, const uint8_t** payload, uint32_t* size, bool* key)
    {
        if (IsRawCodec(m_Codec)) {
            // The content straight from the decoded planes or pixels, so a
            // lossless codec gives back exactly the source's content.
            if (IsYv12Codec(m_Codec))
                CBmpUtil::Raw_YV12StoYV12(reinterpret_cast<uint32_t*>(picture), m_W, m_H, m_Cur.data(), 1);
            else
                std::memcpy(m_Cur.data(), picture, m_Size);
            *key = first;
            *size = zemriff::codec::EncodePayload(m_Work, m_Codec, m_Cur.data(), first ? nullptr : m_Prev.data(),
                                                  m_Size, key, payload, true);
            std::swap(m_Cur, m_Prev);
            return *size > 0;
        }
        m_Enc.Encode(picture, first ? 1 : 0, m_Record.data());
        *key = Get32(m_Record.data()) != 0;
        *size = Get32(m_Record.data() + 4);
        *payload = m_Record.data() + 8;
        return *size + 8 <= m_Record.size();
    }

private:
    static bool IsYv12Codec(int32_t codec) { return codec == 0 || codec == 4; }
    // "ZEM8" has no mode of the network encoder; the YV12 codecs are
    // re-coded from their planes to stay exact.
    static bool IsRawCodec(int32_t codec) { return IsYv12Codec(codec) || codec == 8; }

    int32_t m_Codec = 0;
    int32_t m_W = 0;
    int32_t m_H = 0;
    uint32_t m_Size = 0;
    std::vector<uint8_t> m_Cur, m_Prev;
    zemriff::codec::EncodeWork m_Work;
    CNetFrameEncoder m_Enc;
    std::vector<uint8_t> m_Record;
};

}  // namespace

int32_t CZEMEncode::RunRange()
{
    const double start = m_StartSec, end = m_EndSec;
    // A range that does not end after its start would divide by a zero
    // duration: nothing is written.
    if (!(end > start) || !(start >= 0)) return kFailBadRange;
    const double duration = end - start;
    CAviFile in;
    if (in.ReadOpen(m_SrcPath, 1 << 20, 2, 3) != CAviFile::kOpenOk) return kFailSource;
    const int32_t vs = in.GetVideoStreamNo();
    if (vs < 0 || !in.m_BitmapInfoHeader || in.m_MicroSecPerFrame <= 0) return kFailSource;
    const int32_t codec = CodecOfFourCC(in.m_BitmapInfoHeader->biCompression);
    if (codec < 0) return kFailSource;
    const int32_t as = in.GetAudioStreamNo();
    const double spf = in.m_MicroSecPerFrame / 1000000.0;
    const double fps = 1000000.0 / in.m_MicroSecPerFrame;
    const int32_t w = in.m_FrameWidth, h = in.m_FrameHeight;
    const int32_t nv = in.GetIndexNum(vs);

    double firstTime = 0;
    int32_t first = in.GetIndexPos(vs, start, as < 0 ? 1 : 0, &firstTime);
    if (first < 0) return kFailBadRange;
    int32_t last = in.GetIndexPos(vs, end, 0, nullptr);  // not included
    if (last < 0) last = nv;
    if (last <= first) return kFailBadRange;

    // Sound: its chunks, their times in the stream's byte base.
    WAVEFORMATEX wf{};
    int64_t bytesPerSec = 0;
    int32_t afirst = -1, alast = -1;
    double aFirstTime = 0;
    if (as >= 0) {
        zemjob::ReadAudioFormat(in, &wf);
        tagAviItem* strh = in.SearchItem("strh", as);
        if (strh && strh->data && strh->size >= 48) {
            const uint32_t scale = Get32(strh->data + 20), rate = Get32(strh->data + 24);
            const uint32_t sampleSize = Get32(strh->data + 44);
            if (scale) bytesPerSec = static_cast<int64_t>(sampleSize) * rate / scale;
        }
        if (bytesPerSec > 0 && wf.nSamplesPerSec > 0 && wf.nChannels > 0) {
            afirst = in.GetIndexPos(as, start, 0, &aFirstTime);
            alast = in.GetIndexPos(as, end, 0, nullptr);
            if (alast < 0) alast = in.GetIndexNum(as) - 1;
        }
    }
    const bool withAudio = afirst >= 0 && alast >= afirst;
    const bool pcm = wf.wFormatTag == 1;
    const int32_t blockAlign = std::max<int32_t>(wf.nBlockAlign, 1);

    tagAviItem* tmpl = in.CopyItems();
    CAviFile out;
    const int32_t streams = withAudio ? 2 : 1;
    const int32_t opened = out.WriteOpen(m_OutPath, tmpl, streams, withAudio && as < vs ? 1 : 0, 0,
                                         static_cast<int64_t>(w) * h > kLargeFramePixels ? 1 : 0);
    CAviFile::DelItem(tmpl);
    if (opened != 0) return kFailOutput;
    const int32_t outV = out.GetVideoStreamNo() >= 0 ? out.GetVideoStreamNo() : 0;
    const int32_t outA = withAudio ? 1 - outV : -1;

    bool failed = false;
    std::vector<uint8_t> buf;
    auto readChunk = [&](int32_t stream, int32_t index, uint32_t* word) -> bool {
        int64_t pos = 0;
        if (!in.GetDataIndex(stream, index, &pos, word)) return false;
        const uint32_t size = *word & kSizeMask;
        if (size > (1u << 30)) return false;
        buf.resize(std::max<size_t>(size, 1));
        return size == 0 || in.GetFileData(pos, size, buf.data());
    };
    auto write = [&](int32_t stream, bool key, uint32_t size, const void* data) {
        if (!out.WriteStream(stream, key ? 1 : 0, size, data)) failed = true;
    };

    // Sound chunks, interleaved by time.
    int32_t ai = afirst;
    double aTime = aFirstTime;  // start of the next sound chunk
    double audioStart = pcm ? start : aFirstTime;
    double audioEnd = audioStart;
    auto writeAudioUpTo = [&](double t) {
        while (withAudio && !failed && ai <= alast && aTime <= t) {
            uint32_t word = 0;
            if (!readChunk(as, ai, &word)) {
                failed = true;
                return;
            }
            uint32_t size = word & kSizeMask;
            const double chunkTime = aTime;
            aTime += static_cast<double>(size) / bytesPerSec;
            uint32_t from = 0;
            if (pcm && ai == afirst && start > chunkTime) {
                // Whole sample frames from the start time on.
                const auto skip = SampleFrames(start - chunkTime, wf.nSamplesPerSec) * blockAlign;
                from = static_cast<uint32_t>(std::min<int64_t>(skip, size));
            }
            if (pcm && end < aTime) {
                const auto keep = SampleFrames(end - chunkTime, wf.nSamplesPerSec) * blockAlign;
                size = static_cast<uint32_t>(std::clamp<int64_t>(keep, from, size));
            }
            if (size > from) write(outA, true, size - from, buf.data() + from);
            audioEnd = pcm ? chunkTime + static_cast<double>(size) / bytesPerSec : aTime;
            ++ai;
        }
    };

    // Video: re-coded up to the next key frame when the range starts on a
    // frame that is none, copied from there on.
    std::unique_ptr<RangeRecoder> recoder;
    uint32_t word0 = 0;
    int32_t copyFrom = first;
    {
        int64_t pos = 0;
        if (!in.GetDataIndex(vs, first, &pos, &word0)) failed = true;
    }
    if (!failed && withAudio && (word0 & kNotKey)) {
        int32_t nextKey = in.GetNextKeyFrameNo(vs, first);
        if (nextKey <= first) nextKey = last;
        copyFrom = std::min(nextKey, last);
        recoder = std::make_unique<RangeRecoder>();
        // Pictures in the stored row order, or the planes of a YV12 codec.
        in.SetOutputMode(RangeRecoder::OutputMode(codec));
        std::vector<uint8_t> picture(static_cast<size_t>(w) * h * 4);
        if (!recoder->Init(codec, w, h)) failed = true;
        for (int32_t i = first; i < copyFrom && !failed; ++i) {
            if (AbortRequested()) break;
            writeAudioUpTo(i * spf);
            in.m_VideoPlayIndexNo = i;
            if (!in.GetVideoFrame32(picture.data())) {
                failed = true;
                break;
            }
            const uint8_t* payload = nullptr;
            uint32_t size = 0;
            bool key = false;
            if (!recoder->Encode(picture.data(), i == first, &payload, &size, &key)) {
                failed = true;
                break;
            }
            write(outV, key, size, payload);
            m_Progress.store(static_cast<int32_t>(((i + 1) * spf - start) * 100 / duration));
        }
        recoder.reset();
    }
    for (int32_t i = copyFrom; i < last && !failed; ++i) {
        if (AbortRequested()) break;
        writeAudioUpTo(i * spf);
        uint32_t word = 0;
        if (!readChunk(vs, i, &word)) {
            failed = true;
            break;
        }
        write(outV, !(word & kNotKey), word & kSizeMask, buf.data());
        m_Progress.store(std::clamp(static_cast<int32_t>(((i + 1) * spf - start) * 100 / duration), 0, 100));
    }
    const bool aborted = AbortRequested();
    double videoEnd = last * spf;
    if (!failed && !aborted && withAudio) {
        writeAudioUpTo(1e300);
        // Sound behind the pictures: silence blocks.
        const int32_t byteRate = pcm ? wf.nChannels * static_cast<int32_t>(wf.nSamplesPerSec) * wf.wBitsPerSample / 8
                                     : wf.nChannels * static_cast<int32_t>(wf.nSamplesPerSec) * 2;
        const int32_t blockBytes = (1 << CWave::GetFFTFrameSizeInPower(byteRate)) / blockAlign * blockAlign;
        if (byteRate > 0 && blockBytes > 0) {
            std::vector<uint8_t> silence(static_cast<size_t>(blockBytes), pcm && wf.wBitsPerSample == 8 ? 128 : 0);
            std::vector<uint8_t> coded(static_cast<size_t>(blockBytes) + 64);
            while (audioEnd < videoEnd - 1e-9 && !failed) {
                if (pcm) {
                    write(outA, true, static_cast<uint32_t>(blockBytes), silence.data());
                } else {
                    CAdpcm adpcm;
                    const int n = adpcm.Encode(silence.data(), blockBytes, wf.nChannels, coded.data());
                    write(outA, true, static_cast<uint32_t>(std::max(n, 0)), coded.data());
                }
                audioEnd += static_cast<double>(blockBytes) / byteRate;
            }
        }
        // Pictures behind the sound: empty frames.
        while (videoEnd < audioEnd - 1e-9 && !failed) {
            write(outV, false, 0, nullptr);
            videoEnd += spf;
        }
        out.SetInitialFrames(static_cast<int32_t>((audioStart - firstTime) * fps));
    }
    const int32_t closed = out.Close();
    in.Close();
    if (failed || closed != 0) return kFailWrite;
    return aborted ? kResultAborted : kResultDone;
}

}  // namespace zemplayer
