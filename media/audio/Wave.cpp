/*
 * Reads and writes WAV streams in a file or in memory and measures peak levels. Open and OpenImage
 * record the mode and the target, then hand over to OpenCommon, which either walks the chunks up
 * to the first data byte or writes a header with a sample count of zero. Header and sound bytes
 * alike pass through GetData and PutData, which choose between m_File and m_Mem by bit 2 of
 * m_Mode. In the writing modes Write adds to m_wave.samples, and Close goes back to the start and
 * writes the header again, so the format must be set before the first Write and the stream is
 * complete only after Close.
 */
#include "Wave.h"

#include "WaveSample.h"
#include "winport.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// The five fields before it take 2 + 2 + 4 + 4 + 2 = 14 bytes; a field inserted or resized ahead
// of nBitsPerSample stops the build here.
static_assert(offsetof(tagWAVEfmt, nBitsPerSample) == 14, "tagWAVEfmt must mirror the fmt chunk");

// Written unchanged into an extensible header and compared whole when one is read, so both
// directions must go on using the same bytes.
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Size of the work buffer in GetWaveFmt and therefore the largest chunk accepted ahead of the
// data. The data chunk itself is not bound by it.
constexpr int32_t kMaxChunk = 65536;

// Built from single bytes, so neither the alignment of p nor the byte order of the machine
// matters. The casts come before the shifts because p[3] << 24 as a signed int could reach the
// sign bit.
uint32_t Le32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void Put16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Guards the divisions by channel count and sample width in Write and SetSamples. The zeroed
// m_wave of a new object fails it.
bool ValidFormat(const tagWAVEfmt& w)
{
    return (w.nChnnels == 1 || w.nChnnels == 2) && wavesample::SupportedBits(w.nBitsPerSample);
}

// The fixed seed a test set, or -1 for none; atomic: any thread may process.
std::atomic<int64_t> g_FixedSeed{-1};

}  // namespace

// One full cycle in 256 steps, so a quarter turn is 64 entries: entry 64 is 4096 and entry 192 is
// -4096.
const int32_t CWave::m_ISin[256] = {
    0,     100,   200,   301,   401,   501,   601,   700,   799,   897,   995,   1092,  1189,  1284,  1379,  1474,
    1567,  1659,  1751,  1841,  1930,  2018,  2105,  2191,  2275,  2358,  2439,  2519,  2598,  2675,  2750,  2824,
    2896,  2966,  3034,  3101,  3166,  3229,  3289,  3348,  3405,  3460,  3513,  3563,  3612,  3658,  3702,  3744,
    3784,  3821,  3856,  3889,  3919,  3947,  3973,  3996,  4017,  4035,  4051,  4065,  4076,  4084,  4091,  4094,
    4096,  4094,  4091,  4084,  4076,  4065,  4051,  4035,  4017,  3996,  3973,  3947,  3919,  3889,  3856,  3821,
    3784,  3744,  3702,  3658,  3612,  3563,  3513,  3460,  3405,  3348,  3289,  3229,  3166,  3101,  3034,  2966,
    2896,  2824,  2750,  2675,  2598,  2519,  2439,  2358,  2275,  2191,  2105,  2018,  1930,  1841,  1751,  1659,
    1567,  1474,  1379,  1284,  1189,  1092,  995,   897,   799,   700,   601,   501,   401,   301,   200,   100,
    0,     -100,  -200,  -301,  -401,  -501,  -601,  -700,  -799,  -897,  -995,  -1092, -1189, -1284, -1379, -1474,
    -1567, -1659, -1751, -1841, -1930, -2018, -2105, -2191, -2275, -2358, -2439, -2519, -2598, -2675, -2750, -2824,
    -2896, -2966, -3034, -3101, -3166, -3229, -3289, -3348, -3405, -3460, -3513, -3563, -3612, -3658, -3702, -3744,
    -3784, -3821, -3856, -3889, -3919, -3947, -3973, -3996, -4017, -4035, -4051, -4065, -4076, -4084, -4091, -4094,
    -4096, -4094, -4091, -4084, -4076, -4065, -4051, -4035, -4017, -3996, -3973, -3947, -3919, -3889, -3856, -3821,
    -3784, -3744, -3702, -3658, -3612, -3563, -3513, -3460, -3405, -3348, -3289, -3229, -3166, -3101, -3034, -2966,
    -2896, -2824, -2750, -2675, -2598, -2519, -2439, -2358, -2275, -2191, -2105, -2018, -1930, -1841, -1751, -1659,
    -1567, -1474, -1379, -1284, -1189, -1092, -995,  -897,  -799,  -700,  -601,  -501,  -401,  -301,  -200,  -100,
};

CWave::CWave()
    : m_PI(3.141592653), m_ProgressCallBackFunc(nullptr), m_Mode(-1), m_File(nullptr), m_Mem(nullptr), m_MemPos(0),
      m_MemLen(-1), m_wave(), m_FileName(), m_len(0), m_ReadOpenFileLen(0), m_ReadOpenStartPos(0), m_SinBuf(nullptr),
      m_CosBuf(nullptr), m_LastPower(0)
{
}

CWave::~CWave()
{
    delete[] m_SinBuf;
    delete[] m_CosBuf;
}

unsigned CWave::SeedForProcessing()
{
    // Loaded once, so the test and the returned value agree even if another thread changes the
    // seed in between.
    const int64_t fixed = g_FixedSeed.load();
    return fixed >= 0 ? static_cast<unsigned>(fixed) : static_cast<unsigned>(GetTickCount());
}

// The 64-bit store keeps every unsigned seed non-negative: 4294967295 stays itself and cannot be
// mistaken for the -1 that means none.
void CWave::FixSeedForTest(bool fixed, unsigned seed) { g_FixedSeed.store(fixed ? static_cast<int64_t>(seed) : -1); }

// ---------------------------------------------------------------------------
// Raw transfer

int32_t CWave::GetData(uint8_t* buf, int32_t bytes)
{
    if (bytes <= 0) return 0;
    // A closed object has mode -1, in which this bit is also set; it ends up here with a null
    // m_Mem and gets 0 bytes.
    if (m_Mode & 4) {
        if (!m_Mem) return 0;
        int64_t n = bytes;
        // With a known length the request is cut to what is left: at position 96 of a 100-byte
        // image, a request for 8 bytes delivers 4. A length of -1 skips the limit.
        if (m_MemLen >= 0) {
            const int64_t left = m_MemLen - m_MemPos;
            if (left <= 0) return 0;
            if (n > left) n = left;
        }
        memcpy(buf, m_Mem + m_MemPos, static_cast<size_t>(n));
        m_MemPos += static_cast<int32_t>(n);
        return static_cast<int32_t>(n);
    }
    if (!m_File) return 0;
    return static_cast<int32_t>(fread(buf, 1, static_cast<size_t>(bytes), m_File));
}

int32_t CWave::PutData(uint8_t* buf, int32_t bytes)
{
    if (bytes < 0) return 0;
    if (m_Mode & 4) {
        if (!m_Mem) return 0;
        // A block that does not fit is refused whole, leaving the image and the position as they
        // were. The file branch also reports 0 for a short write, but part of the block may then
        // have reached the file.
        if (m_MemLen >= 0 && m_MemLen - m_MemPos < bytes) return 0;
        memcpy(m_Mem + m_MemPos, buf, static_cast<size_t>(bytes));
        m_MemPos += bytes;
        return bytes;
    }
    if (!m_File) return 0;
    return fwrite(buf, 1, static_cast<size_t>(bytes), m_File) == static_cast<size_t>(bytes) ? bytes : 0;
}

int32_t CWave::Read(uint8_t* buf, int32_t bytes) { return GetData(buf, bytes); }

// ---------------------------------------------------------------------------
// Open and close

int32_t CWave::Open(char* pathOrImage, int32_t mode)
{
    m_Mode = mode;
    // Bit 2 selects memory and the low two bits the job: 0 read, 1 write, 2 write extensible. That
    // leaves 3 and 7 without a meaning.
    if (mode < 0 || mode == 3 || mode > 6 || !pathOrImage) return -1;
    if (mode & 4) {
        m_Mem = reinterpret_cast<uint8_t*>(pathOrImage);
        m_MemLen = -1;
        return OpenCommon(mode);
    }
    // The terminator needs a byte too, so 1023 characters is the longest path that fits.
    if (strlen(pathOrImage) >= sizeof(m_FileName)) return -1;
    strcpy(m_FileName, pathOrImage);
    m_File = fopen(m_FileName, mode == 0 ? "rb" : "wb");
    if (!m_File) return -1;
    return OpenCommon(mode);
}

int32_t CWave::OpenImage(uint8_t* image, int64_t imageBytes, int32_t mode)
{
    m_Mode = mode;
    if (!(mode & 4) || mode > 6 || !image || imageBytes < 0) return -1;
    m_Mem = image;
    m_MemLen = imageBytes > INT32_MAX ? INT32_MAX : imageBytes;  // m_MemPos is 32-bit
    return OpenCommon(mode);
}

int32_t CWave::OpenCommon(int32_t mode)
{
    m_MemPos = 0;
    if (mode == 0 || mode == 4) {
        m_ReadOpenFileLen = 0;
        if (mode == 0) {
            // The length is needed later by GetWaveFmt, for a data size that cannot be used, and
            // by SeekTo as its upper bound. The position must return to 0 before the header walk.
            if (fseeko(m_File, 0, SEEK_END) == 0) m_ReadOpenFileLen = ftello(m_File);
            if (m_ReadOpenFileLen < 0) m_ReadOpenFileLen = 0;
            fseeko(m_File, 0, SEEK_SET);
        }
        if (!GetWaveFmt()) {
            Close();
            return 1;
        }
        // GetWaveFmt stops right behind the size field of the data chunk. The offset is asked for,
        // not assumed to be 44, because other chunks may come first.
        m_ReadOpenStartPos = mode == 0 ? ftello(m_File) : m_MemPos;
        return 0;
    }
    // This first header mainly reserves its 44 or 68 bytes. Its format fields may still be zero,
    // since Close overwrites them with the final ones.
    m_wave.samples = 0;
    const bool extensible = mode == 2 || mode == 6;
    if (WriteHeaderBytes(extensible) != 1) {
        Close();
        return 1;
    }
    m_len = extensible ? 68 : 44;
    return 0;
}

int32_t CWave::Close()
{
    int32_t rc = 0;
    switch (m_Mode) {
    case 0:
        if (m_File) fclose(m_File);
        break;
    case 1:
    case 2:
        if (m_File) {
            // Every step that can meet a full disk is checked: the seek flushes
            // the last buffered samples, the header rewrite and the final flush
            // may each fail, and an earlier failed write leaves the error flag.
            if (ferror(m_File) || fseeko(m_File, 0, SEEK_SET) != 0 || WriteHeaderBytes(m_Mode == 2) != 1) rc = -1;
            if (fflush(m_File) != 0) rc = -1;
            if (fclose(m_File) != 0) rc = -1;
        }
        break;
    case 5:
    case 6:
        if (m_Mem) {
            // Back to the start of the image, so that the final header lands on the one written at
            // opening.
            m_MemPos = 0;
            if (WriteHeaderBytes(m_Mode == 6) != 1) rc = -1;
        }
        break;
    default: break;
    }
    // Clearing the state makes a second Close fall to the default case and return 0. m_wave and
    // m_FileName are kept, so Remove still works after Close.
    m_File = nullptr;
    m_Mem = nullptr;
    m_Mode = -1;
    return rc;
}

int32_t CWave::Remove() { return std::remove(m_FileName) == 0 ? 0 : -1; }

// ---------------------------------------------------------------------------
// Header walk

int32_t CWave::GetWaveFmt()
{
    std::vector<uint8_t> work(kMaxChunk);
    uint8_t id[4];
    uint8_t size[4];
    if (GetData(id, 4) != 4 || memcmp(id, "RIFF", 4) != 0) return 0;
    // The RIFF size is read only to step over it; nothing checks it against the real length.
    if (GetData(size, 4) != 4) return 0;
    if (GetData(id, 4) != 4 || memcmp(id, "WAVE", 4) != 0) return 0;
    if (GetData(id, 4) != 4) return 0;
    bool fmtSeen = false;
    // On entering each round, id holds the name of the next chunk and the position is at its size
    // field. The loop ends at the data chunk, or by returning 0 on a short read or a refused
    // chunk.
    for (;;) {
        if (GetData(size, 4) != 4) return 0;
        const uint32_t s = Le32(size);
        if (memcmp(id, "data", 4) == 0) {
            // A data chunk ahead of the format cannot be interpreted: refuse the file.
            if (!fmtSeen) return 0;
            m_len = s;
            const uint32_t frameBits = uint32_t{m_wave.nChnnels} * m_wave.nBitsPerSample;
            // The format is not validated until the end, so a frame of under 8 bits must be caught
            // here before it divides by zero. For 16-bit stereo, 176400 bytes / 4 gives 44100
            // frames.
            m_wave.samples = frameBits < 8 ? 0 : static_cast<int32_t>(s / (frameBits / 8));
            break;
        }
        if (s > static_cast<uint32_t>(kMaxChunk)) return 0;
        const bool isFmt = memcmp(id, "fmt ", 4) == 0;
        // The plain fields reach up to byte 16 of the chunk; a shorter one would leave bytes of an
        // earlier chunk in work to be taken for format.
        if (isFmt && s < 16) return 0;
        // Unwanted chunks are read and dropped, not seeked over, so the same walk serves files and
        // memory images.
        if (GetData(work.data(), static_cast<int32_t>(s)) != static_cast<int32_t>(s)) return 0;
        if (isFmt) {
            const uint8_t* f = work.data();
            m_wave.wFormatTag = Le16(f);
            m_wave.nChnnels = Le16(f + 2);
            m_wave.nSamplesPerSec = Le32(f + 4);
            m_wave.nAvgBytesPerSec = Le32(f + 8);
            m_wave.nBlockAlign = Le16(f + 12);
            m_wave.nBitsPerSample = Le16(f + 14);
            // For the extensible form, s < 40 is tested before the fields at offsets 16 to 39 are
            // used. The valid bits must equal the container bits, and the mask must be 3 for mono
            // as well.
            if (m_wave.wFormatTag != 1) {
                // Only plain two-channel-mask PCM in an extensible header.
                if (m_wave.wFormatTag != 0xFFFE || s < 40 || Le16(f + 16) != 22 ||
                    Le16(f + 18) != m_wave.nBitsPerSample || Le32(f + 20) != 3 ||
                    memcmp(f + 24, kPcmSubFormat, 16) != 0)
                    return 0;
            }
            fmtSeen = true;
        }
        // Chunks of odd size are followed by a pad byte.
        if (s & 1) {
            // A chunk of 5 bytes thus takes up 6; without this step the next id would be read one
            // byte early.
            uint8_t pad;
            if (GetData(&pad, 1) != 1) return 0;
        }
        if (GetData(id, 4) != 4) return 0;
    }

    // m_ReadOpenFileLen is 0 for memory images, so this recount, which needs m_File, runs for
    // files only. A count turns negative when it passes INT32_MAX: 8-bit mono with size 0xFFFFFFFF
    // gives -1.
    if (m_ReadOpenFileLen != 0 && m_wave.samples < 0) {
        // A streaming writer's placeholder size of 2^31 frames or more: the
        // data runs to the end of the file.
        const int64_t pos = ftello(m_File);
        m_len = pos >= 0 && m_ReadOpenFileLen > pos ? m_ReadOpenFileLen - pos : 0;
        const int64_t frame = (int64_t{m_wave.nBitsPerSample} * m_wave.nChnnels) / 8;
        const int64_t frames = frame > 0 ? m_len / frame : 0;
        m_wave.samples = frames > INT32_MAX ? INT32_MAX : static_cast<int32_t>(frames);
    }
    return ValidFormat(m_wave) ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Header writing

int32_t CWave::WriteHeaderBytes(bool extensible)
{
    uint8_t h[68] = {};
    const uint32_t channels = m_wave.nChnnels;
    const uint32_t bits = m_wave.nBitsPerSample;
    // Worked out from bits and channels, so a stored nBlockAlign that disagrees does not reach the
    // header.
    const uint32_t align = (bits / 8) * channels;
    const uint32_t dataBytes = static_cast<uint32_t>(m_wave.samples) * align;
    const uint32_t fmtBytes = extensible ? 40 : 16;
    memcpy(h, "RIFF", 4);
    // Everything after the first 8 bytes. With 1000 frames of 16-bit stereo, dataBytes is 4000 and
    // this is 4036, for a plain file of 4044 bytes; the extensible header makes it 4060 and 4068.
    Put32(h + 4, 4 + 8 + fmtBytes + 8 + dataBytes);
    memcpy(h + 8, "WAVE", 4);
    memcpy(h + 12, "fmt ", 4);
    Put32(h + 16, fmtBytes);
    Put16(h + 20, extensible ? 0xFFFE : 1);
    Put16(h + 22, channels);
    Put32(h + 24, m_wave.nSamplesPerSec);
    Put32(h + 28, m_wave.nSamplesPerSec * align);
    Put16(h + 32, align);
    Put16(h + 34, bits);
    uint8_t* data = h + 36;
    if (extensible) {
        Put16(h + 36, 22);
        Put16(h + 38, bits);
        Put32(h + 40, 3);  // front left and front right, also for one channel
        memcpy(h + 44, kPcmSubFormat, 16);
        // The extension adds 2 + 2 + 4 + 16 = 24 bytes, moving the data chunk from offset 36 to
        // 60.
        data = h + 60;
    }
    memcpy(data, "data", 4);
    Put32(data + 4, dataBytes);
    const int32_t n = extensible ? 68 : 44;
    return PutData(h, n) == n ? 1 : 0;
}

// Writes at the current position without seeking; a caller replacing a header must go to the start
// first, as Close does.
int32_t CWave::WriteHeader() { return WriteHeaderBytes(false); }

int32_t CWave::WriteHeaderExtensible() { return WriteHeaderBytes(true); }

// ---------------------------------------------------------------------------
// Format and samples

int32_t CWave::Write(uint8_t* buf, int32_t bytes)
{
    if (!ValidFormat(m_wave)) return 0;
    if (PutData(buf, bytes) != bytes) return 0;
    // Rounds down per call, so pass whole frames: two calls of 6 bytes in 16-bit stereo store 12
    // bytes, or three frames, but count only two.
    const int32_t frames = bytes / m_wave.nChnnels / (m_wave.nBitsPerSample / 8);
    // Added as unsigned, because signed overflow would be undefined behaviour.
    m_wave.samples = static_cast<int32_t>(static_cast<uint32_t>(m_wave.samples) + static_cast<uint32_t>(frames));
    return bytes;
}

int32_t CWave::SetFormat(int32_t channels, int32_t rate, int32_t bits)
{
    // All checks come before the first assignment, so a refused call leaves the old format whole.
    if ((channels != 1 && channels != 2) || !wavesample::SupportedBits(bits) || rate <= 0) return -1;
    m_wave.wFormatTag = 1;
    m_wave.nChnnels = static_cast<uint16_t>(channels);
    m_wave.nSamplesPerSec = static_cast<uint32_t>(rate);
    m_wave.nBlockAlign = static_cast<uint16_t>((bits / 8) * channels);
    // Uses the nBlockAlign set just above, so the order matters: 44100 Hz in 16-bit stereo gives
    // 44100 * 4 = 176400.
    m_wave.nAvgBytesPerSec = static_cast<uint32_t>(rate) * m_wave.nBlockAlign;
    m_wave.nBitsPerSample = static_cast<uint16_t>(bits);
    return 0;
}

int32_t CWave::SetSamples(int32_t n)
{
    if (!ValidFormat(m_wave)) return -1;
    m_wave.samples = n / (m_wave.nBitsPerSample / 8);
    return m_wave.samples;
}

int32_t CWave::GetFormat(int32_t* channels, int32_t* rate, int32_t* bits, int64_t* length)
{
    // Any pointer may be null when the caller does not want that value.
    if (channels) *channels = m_wave.nChnnels;
    if (rate) *rate = static_cast<int32_t>(m_wave.nSamplesPerSec);
    if (bits) *bits = m_wave.nBitsPerSample;
    if (length) *length = m_len;
    return 0;
}

int32_t CWave::SeekTo(double seconds)
{
    if (m_Mode != 0 || !m_File) return 0;
    const int64_t frame = (int64_t{m_wave.nChnnels} * m_wave.nBitsPerSample) / 8;
    const double bytesPerSecond = static_cast<double>(int64_t{m_wave.nChnnels} * m_wave.nSamplesPerSec *
                                                      m_wave.nBitsPerSample / 8);
    double off = seconds * bytesPerSecond;
    // Written as a negated comparison so that NaN, as well as negative times, goes to the start.
    if (!(off > 0)) off = 0;
    // The bound also keeps the conversion to int64_t below within range for huge times.
    if (off > static_cast<double>(m_ReadOpenFileLen)) off = static_cast<double>(m_ReadOpenFileLen);
    int64_t o = static_cast<int64_t>(off);
    // Whole frames: 4 bytes hold whole frames of 8/16-bit data and 32-bit
    // mono; 24-bit frames (3 or 6 bytes) and 32-bit stereo (8) need their own.
    const int64_t unit = (frame <= 0 || 4 % frame == 0) ? 4 : frame;
    o -= o % unit;
    fseeko(m_File, m_ReadOpenStartPos + o, SEEK_SET);
    return 0;
}

// ---------------------------------------------------------------------------
// Peak levels and 24-bit helpers

double CWave::PeakRatio(int32_t bits, const uint8_t* buf, int32_t bytes, int32_t first, int32_t stride)
{
    if (!wavesample::SupportedBits(bits) || !buf || bytes <= 0) return 0.0;
    // Counts single samples, not frames, and drops an incomplete last one.
    const int64_t count = bytes / (bits / 8);
    if (first >= count) return 0.0;
    int64_t peak = 0;
    // A stride of 2 from first 0 or 1 picks the left or right channel of interleaved stereo; a
    // stride of 1 takes in every sample.
    for (int64_t i = first; i < count; i += stride) {
        // 64 bits wide so that negating -2147483648 does not overflow.
        int64_t v = wavesample::Load(buf, bits, i);
        if (v < 0) v = -v;
        if (v > peak) peak = v;
    }
    const double r = 100.0 * static_cast<double>(peak) / static_cast<double>(wavesample::Limit(bits));
    // The most negative sample lies one beyond the symmetric range, 32768 against 32767 at 16
    // bits, and would come out slightly above 100.
    return r > 100.0 ? 100.0 : r;
}

double CWave::GetMaxVolRatio(int32_t bits, void* buf, int32_t bytes)
{
    return PeakRatio(bits, static_cast<const uint8_t*>(buf), bytes, 0, 1);
}

double CWave::GetMaxVolRatioL(int32_t bits, void* buf, int32_t bytes)
{
    return PeakRatio(bits, static_cast<const uint8_t*>(buf), bytes, 0, 2);
}

double CWave::GetMaxVolRatioR(int32_t bits, void* buf, int32_t bytes)
{
    return PeakRatio(bits, static_cast<const uint8_t*>(buf), bytes, 1, 2);
}

int32_t CWave::Read24BitData(void* buf, int32_t index)
{
    // index counts samples, not frames or bytes: the right channel of stereo frame 5 is index 11.
    return wavesample::Load(static_cast<const uint8_t*>(buf), 24, index);
}

uint8_t* CWave::Write24BitData(void* buf, int32_t index, int32_t value)
{
    wavesample::Store(static_cast<uint8_t*>(buf), 24, index, value);
    // Returns the address of the sample just written, not the one after it. The product is taken
    // in 64 bits because index * 3 could overflow an int32_t.
    return static_cast<uint8_t*>(buf) + int64_t{index} * 3;
}
