/*
 * Checks how WAV data is opened, read, written, sought and closed, both on disk and in memory. The
 * low bits of the mode pick reading (0), a plain header (1) or an extensible header (2), and
 * adding 4 picks a memory image. Read tests build images chunk by chunk and compare what Open
 * accepts with what Read delivers. Write tests follow the order Open, SetFormat, Write, Close,
 * where Close puts the final sizes into the header and reports errors that buffering had hidden.
 * The closing tests cover peak levels, packed 24-bit samples and the object's initial state.
 */
#include "Wave.h"

#include "SoundTestUtil.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace soundtest;

namespace {

// Opens `image` for reading either as a file (mode 0) or as a bounded
// memory image (mode 4).
int OpenForReading(CWave& w, Bytes& image, bool asFile, const TempDir& dir)
{
    image.reserve(1);  // a real pointer also for an empty image
    if (!asFile) return w.OpenImage(image.data(), static_cast<int64_t>(image.size()), 4);
    const std::string path = dir.Path("in.wav");
    // The file name is the same for every case, so each one overwrites the image before it.
    WriteFileBytes(path, image);
    return w.Open(const_cast<char*>(path.c_str()), 0);
}

Bytes DataBody(size_t n) { return Noise(n, static_cast<uint32_t>(n)); }

// A refused case needs only the name, the image and the return code; the remaining fields describe
// an accepted one and are not looked at otherwise.
struct ReadCase {
    const char* name;
    Bytes image;
    int rc;            // what Open returns
    int channels = 0;  // expected format when accepted
    int bits = 0;
    uint16_t tag = 1;
    int64_t len = 0;  // m_len
    // Counts frames and not single samples: 64 bytes of 16-bit stereo are 16.
    int32_t samples = 0;
    Bytes firstData = {};  // the first bytes Read delivers
    // Set when the expected length comes from the end of the file, which the memory variant is not
    // asked to reproduce.
    bool fileOnly = false;
};

std::vector<ReadCase> ReadCases()
{
    std::vector<ReadCase> cases;
    const Bytes data = DataBody(64);
    const Bytes head(data.begin(), data.begin() + 8);
    auto with = [](std::initializer_list<Bytes> parts) {
        Bytes c;
        for (const auto& p : parts) c.insert(c.end(), p.begin(), p.end());
        return c;
    };
    // With the default size the chunk header carries the body's real length; another value lets a
    // row declare a length that does not match the bytes that follow.
    auto chunk = [](const char* id, const Bytes& body, uint32_t size = 0xFFFFFFFEu) {
        Bytes c;
        Chunk(c, id, body, size);
        return c;
    };
    cases.push_back({"plain 16-bit stereo", Riff(with({chunk("fmt ", PcmFmt(2, 44100, 16)), chunk("data", data)})), 0,
                     2, 16, 1, 64, 16, head});
    cases.push_back(
        {"LIST between fmt and data",
         Riff(with({chunk("fmt ", PcmFmt(1, 22050, 8)), chunk("LIST", Bytes(300, 'x')), chunk("data", data)})), 0, 1, 8,
         1, 64, 64, head});
    // RIFF chunks start at even offsets, so a 5-byte body takes 6 bytes. The size field still says
    // 5, and a reader that skipped only that many would miss the "data" tag by one byte. The
    // helper does not pad, so the row adds the zero itself. The next row does the same with a
    // 19-byte fmt chunk, where the reader has used only part of the body.
    cases.push_back(
        {"odd chunk followed by its pad byte",
         Riff(with({chunk("fmt ", PcmFmt(2, 48000, 16)), chunk("junk", Bytes(5, 'j')), Bytes{0}, chunk("data", data)})),
         0, 2, 16, 1, 64, 16, head});
    cases.push_back(
        {"odd fmt chunk followed by its pad byte",
         Riff(with({chunk("fmt ", with({PcmFmt(2, 48000, 16), Bytes{0, 0, 0}})), Bytes{0}, chunk("data", data)})), 0, 2,
         16, 1, 64, 16, head});
    // Skipping unknown chunks has a limit: the 300-byte LIST above is passed over, while this one
    // makes Open refuse the image.
    cases.push_back(
        {"70,000-byte LIST",
         Riff(with({chunk("fmt ", PcmFmt(2, 44100, 16)), chunk("LIST", Bytes(70000, 0)), chunk("data", data)})), 1});
    // 64 bytes hold 10 whole 6-byte frames and 4 bytes more. The frame count is rounded down, but
    // the length stays 64 and Read still delivers the leftover bytes.
    cases.push_back({"extensible mask 3 stereo 24-bit",
                     Riff(with({chunk("fmt ", ExtFmt(2, 96000, 24, 3)), chunk("data", data)})), 0, 2, 24, 0xFFFE, 64,
                     10, head});
    // A mask naming two speakers is accepted for one channel, while the next row shows that mask 4
    // is not.
    cases.push_back({"extensible mask 3 mono",
                     Riff(with({chunk("fmt ", ExtFmt(1, 44100, 16, 3)), chunk("data", data)})), 0, 1, 16, 0xFFFE, 64,
                     32, head});
    cases.push_back({"extensible mask 4 mono",
                     Riff(with({chunk("fmt ", ExtFmt(1, 44100, 24, 4)), chunk("data", data)})), 1});
    cases.push_back({"extensible cbSize 0",
                     Riff(with({chunk("fmt ", ExtFmt(2, 44100, 16, 3, 0)), chunk("data", data)})), 1});
    cases.push_back({"extensible float",
                     Riff(with({chunk("fmt ", ExtFmt(2, 44100, 32, 3, 22, true)), chunk("data", data)})), 1});
    {
        Bytes shortExt = ExtFmt(2, 44100, 16, 3);
        // Cuts the extension short: the header block is there, but not the full 40 bytes of an
        // extensible format.
        shortExt.resize(24);
        cases.push_back({"extensible under 40 bytes", Riff(with({chunk("fmt ", shortExt), chunk("data", data)})), 1});
    }
    {
        Bytes f = PcmFmt(2, 44100, 16);
        f[0] = 3;  // float tag
        cases.push_back({"float tag", Riff(with({chunk("fmt ", f), chunk("data", data)})), 1});
    }
    cases.push_back({"three channels", Riff(with({chunk("fmt ", PcmFmt(3, 44100, 16)), chunk("data", data)})), 1});
    cases.push_back({"12 bits", Riff(with({chunk("fmt ", PcmFmt(1, 44100, 12)), chunk("data", data)})), 1});
    cases.push_back({"zero channels", Riff(with({chunk("fmt ", PcmFmt(0, 44100, 16)), chunk("data", data)})), 1});
    {
        Bytes f = PcmFmt(2, 44100, 16);
        // 14 bytes end just before the bits-per-sample field, so the depth could not be read.
        f.resize(14);
        cases.push_back({"fmt of 14 bytes", Riff(with({chunk("fmt ", f), chunk("data", data)})), 1});
    }
    // The data length can be turned into frames only once the format is known, so the order of the
    // two chunks matters.
    cases.push_back({"data before fmt", Riff(with({chunk("data", data), chunk("fmt ", PcmFmt(2, 44100, 16))})), 1});
    cases.push_back({"no data chunk", Riff(chunk("fmt ", PcmFmt(2, 44100, 16))), 1});
    cases.push_back({"not RIFF", Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, 1});
    cases.push_back({"not WAVE", Bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'A', 'V', 'I', ' '}, 1});
    cases.push_back({"empty", Bytes{}, 1});
    {
        Bytes cut = Riff(with({chunk("fmt ", PcmFmt(2, 44100, 16)), chunk("data", data)}));
        // 12 bytes of RIFF header and 8 of chunk header leave 10 of the 16 format bytes.
        cut.resize(30);
        cases.push_back({"cut inside fmt", cut, 1});
    }
    // Streaming writers leave 0xFFFFFFFF: kept as read unless the frame count
    // reads negative (8-bit mono), then the data runs to the end of the file.
    cases.push_back({"16-bit stereo size 0xFFFFFFFF",
                     Riff(with({chunk("fmt ", PcmFmt(2, 44100, 16)), chunk("data", data, 0xFFFFFFFFu)})), 0, 2, 16, 1,
                     4294967295LL, 1073741823, head});
    // With one byte per frame the count is 4294967295 itself, which reads as -1 in 32 signed bits;
    // that triggers the fallback to the 64 bytes really there.
    cases.push_back({"8-bit mono size 0xFFFFFFFF",
                     Riff(with({chunk("fmt ", PcmFmt(1, 8000, 8)), chunk("data", data, 0xFFFFFFFFu)})), 0, 1, 8, 1, 64,
                     64, head, true});
    // 0x7ffff000 is just below the signed 32-bit limit, so the count stays positive and the
    // declared length is kept.
    cases.push_back({"8-bit mono size 0x7ffff000",
                     Riff(with({chunk("fmt ", PcmFmt(1, 8000, 8)), chunk("data", data, 0x7ffff000u)})), 0, 1, 8, 1,
                     0x7ffff000, 0x7ffff000, head});
    return cases;
}

// Runs each image through the file and the memory path with the same expectations, so the two
// cannot drift apart.
TEST(WaveRead, HeaderWalkTable)
{
    TempDir dir;
    for (auto& c : ReadCases()) {
        for (bool asFile : {true, false}) {
            if (c.fileOnly && !asFile) continue;
            SCOPED_TRACE(std::string(c.name) + (asFile ? " (file)" : " (memory)"));
            CWave w;
            Bytes image = c.image;
            ASSERT_EQ(OpenForReading(w, image, asFile, dir), c.rc);
            if (c.rc != 0) {
                EXPECT_EQ(w.m_File, nullptr) << "a refused file is closed";
                continue;
            }
            int32_t ch = 0, rate = 0, bits = 0;
            int64_t len = 0;
            EXPECT_EQ(w.GetFormat(&ch, &rate, &bits, &len), 0);
            EXPECT_EQ(ch, c.channels);
            EXPECT_EQ(bits, c.bits);
            EXPECT_EQ(w.GetFormatTag(), c.tag);
            EXPECT_EQ(len, c.len);
            EXPECT_EQ(w.m_wave.samples, c.samples);
            Bytes got(c.firstData.size());
            EXPECT_EQ(w.Read(got.data(), static_cast<int32_t>(got.size())), static_cast<int32_t>(got.size()));
            EXPECT_EQ(got, c.firstData);
            // Reading on to the end gives every remaining data byte.
            Bytes rest(200);
            // Every accepted image carries 64 data bytes, so after the first 8 a request for 200
            // must return 56. This also holds for rows that declare gigabytes: Read stops where
            // the bytes end, not where the header says.
            EXPECT_EQ(w.Read(rest.data(), 200), 64 - static_cast<int32_t>(c.firstData.size()));
            EXPECT_EQ(w.Close(), 0);
        }
    }
}

// Open on an unknown-length memory image (the callers' own images).
TEST(WaveRead, UnboundedMemoryImage)
{
    Bytes chunks;
    Chunk(chunks, "fmt ", PcmFmt(2, 44100, 16));
    Chunk(chunks, "data", Bytes(16, 7));
    Bytes image = Riff(chunks);
    CWave w;
    // Here the first argument is the image itself, passed as a char pointer, and no length is
    // given; the chunk sizes alone guide the reader.
    ASSERT_EQ(w.Open(reinterpret_cast<char*>(image.data()), 4), 0);
    EXPECT_EQ(w.m_wave.samples, 4);
    // 12 bytes of RIFF header, 8 + 16 of fmt and 8 of data header: the position rests on the first
    // sample byte.
    EXPECT_EQ(w.m_MemPos, 44);
}

TEST(WaveOpen, RefusedModesAndPaths)
{
    TempDir dir;
    std::string path = dir.Path("a.wav");
    // 3 and 7 set both write bits at once, which names no header shape. The mode is stored even
    // when Open refuses it.
    for (int mode : {-1, 3, 7, 100}) {
        CWave w;
        EXPECT_EQ(w.Open(const_cast<char*>(path.c_str()), mode), -1) << mode;
        EXPECT_EQ(w.m_Mode, mode);
    }
    std::string longPath(1024, 'a');
    CWave w;
    EXPECT_EQ(w.Open(const_cast<char*>(longPath.c_str()), 1), -1);
    std::string missing = dir.Path("missing.wav");
    EXPECT_EQ(w.Open(const_cast<char*>(missing.c_str()), 0), -1);
    std::string noDir = dir.Path("no/such/dir.wav");
    EXPECT_EQ(w.Open(const_cast<char*>(noDir.c_str()), 1), -1);
    // A bounded image too small for the header is refused.
    Bytes tiny(40);
    // The plain header alone takes 44 bytes. This refusal is reported as 1, while the bad modes
    // and paths above give -1.
    EXPECT_EQ(w.OpenImage(tiny.data(), 40, 5), 1);
}

// Builds the header independently of the writer, so the comparison covers every header byte. The
// data chunk header is added by hand because its size must be the final one while no samples
// follow.
Bytes ExpectedHeader(bool extensible, int channels, int rate, int bits, uint32_t dataBytes)
{
    Bytes chunks;
    Chunk(chunks, extensible ? "fmt " : "fmt ",
          extensible ? ExtFmt(channels, rate, bits, 3) : PcmFmt(channels, rate, bits));
    chunks.insert(chunks.end(), {'d', 'a', 't', 'a'});
    Put32(chunks, dataBytes);
    Bytes h = Riff(chunks);
    // RIFF size counts the data too.
    const uint32_t riff = static_cast<uint32_t>(h.size() - 8 + dataBytes);
    for (int i = 0; i < 4; ++i) h[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
    return h;
}

// Ten blocks of 4,096 bytes of 16-bit stereo, each header shape, file and
// memory; the format is set after Open, as callers may.
TEST(WaveWrite, HeadersAfterClose)
{
    TempDir dir;
    const Bytes block = Noise(4096, 3);
    for (int mode : {1, 2, 5, 6}) {
        SCOPED_TRACE(mode);
        const bool ext = mode == 2 || mode == 6;
        const size_t hlen = ext ? 68 : 44;
        CWave w;
        // The image is 16 bytes longer than the result, and the filler shows whether the writer
        // went past its data.
        Bytes image(hlen + 40960 + 16, 0xCD);
        std::string path = dir.Path("w.wav");
        if (mode & 4)
            ASSERT_EQ(w.OpenImage(image.data(), static_cast<int64_t>(image.size()), mode), 0);
        else
            ASSERT_EQ(w.Open(const_cast<char*>(path.c_str()), mode), 0);
        // While writing, m_len includes the header, unlike after opening for reading, where it is
        // the data length alone.
        EXPECT_EQ(w.m_len, static_cast<int64_t>(hlen));
        // Open had already reserved the header before this format was known, so the header
        // compared below is right only if Close writes it again.
        ASSERT_EQ(w.SetFormat(2, 44100, 16), 0);
        for (int i = 0; i < 10; ++i) ASSERT_EQ(w.Write(const_cast<uint8_t*>(block.data()), 4096), 4096);
        EXPECT_EQ(w.m_wave.samples, 10240);
        ASSERT_EQ(w.Close(), 0);
        Bytes out = (mode & 4) ? Bytes(image.begin(), image.begin() + hlen + 40960) : ReadFileBytes(path);
        ASSERT_EQ(out.size(), hlen + 40960);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + hlen), ExpectedHeader(ext, 2, 44100, 16, 40960));
        const uint32_t riff = out[4] | out[5] << 8 | out[6] << 16 | static_cast<uint32_t>(out[7]) << 24;
        EXPECT_EQ(riff, ext ? 41020u : 40996u);
        // The tenth block starts after nine others; comparing it shows that rewriting the header
        // left the write position of the samples alone.
        EXPECT_EQ(Bytes(out.begin() + hlen + 4096 * 9, out.end()), block);
        if (mode & 4) {
            EXPECT_EQ(image[hlen + 40960], 0xCD) << "wrote past the data";
            // A bounded image refuses a block that does not fit.
            CWave small;
            Bytes room(44 + 100);
            ASSERT_EQ(small.OpenImage(room.data(), 144, 5), 0);
            small.SetFormat(1, 8000, 8);
            // A block that does not fit is refused whole, not cut down. It must also leave the
            // position as it was, since exactly 100 bytes still fit afterwards.
            EXPECT_EQ(small.Write(const_cast<uint8_t*>(block.data()), 101), 0);
            EXPECT_EQ(small.Write(const_cast<uint8_t*>(block.data()), 100), 100);
            EXPECT_EQ(small.m_wave.samples, 100);
        }
    }
}

TEST(WaveWrite, RefusesFormatsItCannotDivideBy)
{
    CWave w;
    Bytes image(1024);
    ASSERT_EQ(w.OpenImage(image.data(), 1024, 5), 0);
    uint8_t buf[64] = {};
    // Write divides the byte count by the frame size, which is zero until SetFormat has succeeded,
    // so it has to refuse here.
    EXPECT_EQ(w.Write(buf, 64), 0) << "no format set yet";
    EXPECT_EQ(w.SetSamples(64), -1);
    struct Row {
        // A depth of 4 is the subtle row: 4 / 8 is 0 in integers, which would give a frame size of
        // zero although the depth itself is not zero.
        int channels, rate, bits;
    } bad[] = {{0, 44100, 16}, {3, 44100, 16}, {-1, 44100, 16}, {2, 44100, 0},
               {2, 44100, 4},  {2, 44100, 12}, {2, 0, 16},      {2, -8000, 16}};
    for (const auto& r : bad) EXPECT_EQ(w.SetFormat(r.channels, r.rate, r.bits), -1) << r.channels << " " << r.bits;
    EXPECT_EQ(w.m_wave.nChnnels, 0) << "a refused format changes nothing";
    ASSERT_EQ(w.SetFormat(2, 44100, 24), 0);
    // 2 channels * 3 bytes = 6 per frame, and 6 * 44100 = 264600 per second; 60 bytes are
    // therefore 10 frames.
    EXPECT_EQ(w.m_wave.nBlockAlign, 6);
    EXPECT_EQ(w.m_wave.nAvgBytesPerSec, 264600u);
    EXPECT_EQ(w.Write(buf, 60), 60);
    EXPECT_EQ(w.m_wave.samples, 10);
    // Only the depth is divided out, not the channels: 4096 / 3 = 1365.
    EXPECT_EQ(w.SetSamples(4096), 1365);  // n / (bits / 8), as callers expect
}

// Close must not turn a full disk into success: the last buffered samples
// and the final header only reach the disk there.
TEST(WaveClose, ReportsWriteFailureOnDevFull)
{
    // Writes to this device fail with "no space left", but only when data leaves the stream's
    // buffer, so Open and the small Write still succeed and the error surfaces in Close.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full is not available";
    CWave w;
    ASSERT_EQ(w.Open(const_cast<char*>("/dev/full"), 1), 0);  // the header sits in the stream's buffer
    w.SetFormat(2, 44100, 16);
    uint8_t buf[1000] = {};
    ASSERT_EQ(w.Write(buf, 1000), 1000);
    EXPECT_EQ(w.Close(), -1);
    // A failed Close still releases the file, so calling it again finds nothing to do.
    EXPECT_EQ(w.Close(), 0) << "closing a closed object";
}

TEST(WaveClose, ReportsFullFileSystem)
{
    TempDir dir;
    const std::string mnt = dir.Path("mnt");
    ASSERT_EQ(mkdir(mnt.c_str(), 0700), 0);
    // Mounting usually needs elevated rights, so a refusal skips the test instead of failing it.
    if (mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here (" << strerror(errno)
                     << "); WaveClose.ReportsWriteFailureOnDevFull covers the failure path";
    // Unmounts in the destructor, so a failed ASSERT, which returns from the test, cannot leave
    // the mount behind. Being declared after dir, it runs before the temporary directory goes
    // away. MNT_DETACH lets it succeed even if a file there is still open.
    struct Unmount {
        std::string p;
        ~Unmount() { umount2(p.c_str(), MNT_DETACH); }
    } unmount{mnt};

    const std::string wav = mnt + "/a.wav";
    const std::string filler = mnt + "/filler";
    // Nearly full: a filler takes every block the file system has.
    FILE* f = fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Without buffering each fwrite goes straight to the file system, so the first short write
    // really means that it is full.
    setvbuf(f, nullptr, _IONBF, 0);
    uint8_t page[4096] = {};
    while (fwrite(page, 1, sizeof page, f) == sizeof page) {
    }
    fclose(f);

    uint8_t buf[2000] = {};
    {
        CWave w;
        // Creating the file works on a full disk because the 68-byte header waits in the buffer;
        // together with the samples that is 2068 bytes, still unwritten when Close is called.
        ASSERT_EQ(w.Open(const_cast<char*>(wav.c_str()), 2), 0);
        w.SetFormat(1, 8000, 16);
        ASSERT_EQ(w.Write(buf, 2000), 2000);  // still in the stream's buffer
        EXPECT_EQ(w.Close(), -1);
    }
    // With room again the same sequence succeeds and the file is complete.
    ASSERT_EQ(unlink(filler.c_str()), 0);
    {
        CWave w;
        ASSERT_EQ(w.Open(const_cast<char*>(wav.c_str()), 2), 0);
        w.SetFormat(1, 8000, 16);
        ASSERT_EQ(w.Write(buf, 2000), 2000);
        EXPECT_EQ(w.Close(), 0);
        EXPECT_EQ(ReadFileBytes(wav).size(), 68u + 2000u);
    }
}

// A time seek lands on a whole frame, in 64-bit offsets.
TEST(WaveSeek, WholeFramesAndLargeOffsets)
{
    TempDir dir;
    struct Row {
        int channels, rate, bits;
        double seconds;
        // Counted from the first data byte; the 44-byte header is added in the comparison.
        int64_t offset;
    } rows[] = {
        {2, 44100, 16, 1.0, 176400}, {1, 11025, 8, 1.0, 11024},  // 8/16-bit: a multiple of 4 bytes
        {2, 8000, 24, 0.0011, 48},                               // 52.8 bytes: down to a whole 6-byte frame
        {1, 8000, 24, 0.0011, 24},                               // 26.4: a whole 3-byte frame
        {2, 8000, 32, 0.0011, 64},                               // 70.4: a whole 8-byte frame
        {1, 8000, 32, 0.0011, 32},   {2, 48000, 16, -5.0, 0},   {2, 48000, 16, 12000.0, 2304000000LL},  // past 2 GiB
    };
    const std::string path = dir.Path("big.wav");
    for (const auto& r : rows) {
        SCOPED_TRACE(r.seconds);
        {
            CWave w;
            ASSERT_EQ(w.Open(const_cast<char*>(path.c_str()), 1), 0);
            w.SetFormat(r.channels, r.rate, r.bits);
            ASSERT_EQ(w.Close(), 0);
        }
        // The header was written while the file held no samples, so these seeks go by the format
        // and the time and not by a recorded data length.
        ASSERT_EQ(truncate(path.c_str(), 3LL << 30), 0);  // sparse: 3 GiB of data
        CWave w;
        ASSERT_EQ(w.Open(const_cast<char*>(path.c_str()), 0), 0);
        EXPECT_EQ(w.SeekTo(r.seconds), 0);
        EXPECT_EQ(ftello(w.m_File), 44 + r.offset);
        w.Close();
    }
}

TEST(WaveLevels, PeakRatios)
{
    CWave w;
    Bytes silent8(100, 128);
    EXPECT_EQ(w.GetMaxVolRatio(8, silent8.data(), 100), 0.0);
    silent8[50] = 0;
    // 8-bit samples lie 128 below to 127 above silence, and 127 is taken as full scale, so the
    // lowest byte would come to 100.8 without the limit.
    EXPECT_EQ(w.GetMaxVolRatio(8, silent8.data(), 100), 100.0);  // 128 / 127, limited
    silent8[50] = 255;
    EXPECT_EQ(w.GetMaxVolRatio(8, silent8.data(), 100), 100.0);
    int16_t s16[4] = {100, 0, 16384, 0};
    // 16384 / 32767 = 50.0015 percent. The L and R variants look at even and odd samples only, so
    // here the right channel is silent.
    EXPECT_NEAR(w.GetMaxVolRatio(16, s16, 8), 50.0015259, 1e-6);
    EXPECT_NEAR(w.GetMaxVolRatioL(16, s16, 8), 50.0015259, 1e-6);
    EXPECT_EQ(w.GetMaxVolRatioR(16, s16, 8), 0.0);
    int16_t r16[4] = {0, -32768, 0, 5};
    EXPECT_EQ(w.GetMaxVolRatioR(16, r16, 8), 100.0);
    EXPECT_EQ(w.GetMaxVolRatioL(16, r16, 8), 0.0);
    uint8_t s24[6];
    CWave::Write24BitData(s24, 0, -4194304);
    CWave::Write24BitData(s24, 1, 7);
    EXPECT_NEAR(w.GetMaxVolRatio(24, s24, 6), 50.0000059604, 1e-8);
    // The magnitude of INT32_MIN does not fit in 32 signed bits, so this row fails if it is
    // negated in that width.
    int32_t s32[2] = {INT32_MIN, 0};
    EXPECT_EQ(w.GetMaxVolRatio(32, s32, 8), 100.0);
    EXPECT_EQ(w.GetMaxVolRatio(12, s32, 8), 0.0);
    // 2 bytes are a single 16-bit sample, which belongs to the left channel.
    EXPECT_EQ(w.GetMaxVolRatioR(16, r16, 2), 0.0) << "no sample of channel 1";
}

// The index counts 3-byte samples, so sample 1 starts at byte 3. Bit 23 is the sign: 0x00800000 is
// positive as a 32-bit value but reads back as -8388608, because the top byte is dropped on
// writing and rebuilt from that bit on reading.
TEST(WaveSamples, Packed24BitHelpers)
{
    uint8_t buf[9] = {};
    struct Row {
        int index;
        int32_t value;
        uint8_t b0, b1, b2;
        int32_t readBack;
    } rows[] = {
        {0, -1, 0xFF, 0xFF, 0xFF, -1},
        {1, 8388607, 0xFF, 0xFF, 0x7F, 8388607},
        {2, -8388608, 0x00, 0x00, 0x80, -8388608},
        {0, 0x12345678, 0x78, 0x56, 0x34, 0x345678},  // only the low three bytes
        {1, 0x00800000, 0x00, 0x00, 0x80, -8388608},
    };
    for (const auto& r : rows) {
        uint8_t* p = CWave::Write24BitData(buf, r.index, r.value);
        EXPECT_EQ(p, buf + 3 * r.index);
        EXPECT_EQ(p[0], r.b0);
        EXPECT_EQ(p[1], r.b1);
        EXPECT_EQ(p[2], r.b2);
        EXPECT_EQ(CWave::Read24BitData(buf, r.index), r.readBack);
    }
}

TEST(WaveObject, NewObjectAndTables)
{
    CWave w;
    EXPECT_EQ(w.m_PI, 3.141592653);
    EXPECT_EQ(w.m_ProgressCallBackFunc, nullptr);
    EXPECT_EQ(w.m_SinBuf, nullptr);
    // Power 0 together with null tables marks that no transform has run yet.
    EXPECT_EQ(w.m_LastPower, 0);
    EXPECT_EQ(w.m_wave.nChnnels, 0);
    // One full sine turn in 256 steps, scaled to 4096 and cut toward zero: 4096 * sin(2 pi / 256)
    // is 100.52 and is stored as 100, its mirror at 255 as -100.
    const int32_t expect[][2] = {{0, 0}, {1, 100}, {2, 200}, {3, 301}, {64, 4096}, {128, 0}, {192, -4096}, {255, -100}};
    for (const auto& e : expect) EXPECT_EQ(CWave::m_ISin[e[0]], e[1]) << e[0];
}

TEST(WaveFile, RemoveDeletesTheFile)
{
    TempDir dir;
    std::string path = dir.Path("r.wav");
    CWave w;
    ASSERT_EQ(w.Open(const_cast<char*>(path.c_str()), 1), 0);
    EXPECT_STREQ(w.GetFileName(), path.c_str());
    w.Close();
    // The name is kept after Close, so Remove still knows which file to delete; the second call
    // fails because the file is gone.
    EXPECT_EQ(w.Remove(), 0);
    EXPECT_EQ(access(path.c_str(), F_OK), -1);
    EXPECT_EQ(w.Remove(), -1);
}

}  // namespace
