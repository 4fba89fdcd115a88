// Files written by the ZEM writer, checked by outside tools (ffprobe,
// mediainfo) and by reading them back; buffer, disk-full and flush-copy
// behaviour of the writer.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "AviFile.h"
#include "TestSupport.h"
#include "avi_test_support.h"

using avitest::TempDir;

namespace {

// One WriteStream call. The key flag is an int because it is passed on as it stands, and empty
// bytes stand for a repeat frame.
struct Chunk {
    int stream;
    int key;
    std::vector<uint8_t> bytes;
};

// A recording of `frames` video frames (a key frame every `keyEvery`, an
// empty repeat frame every 7th) with a sound chunk after every frame when
// soundBytes > 0.
std::vector<Chunk> MakeRecording(int frames, int keyEvery, uint32_t soundBytes)
{
    std::vector<Chunk> out;
    for (int i = 0; i < frames; ++i) {
        const bool key = i % keyEvery == 0;
        // Key frames are never empty: with keyEvery 10, frame 6 gets 0 bytes, but frame 20, also a
        // 7th one, is a key frame and gets 100 + 740 % 300 = 240. The other sizes lie between 100
        // and 399, odd ones included.
        const uint32_t size = (i % 7 == 6 && !key) ? 0 : 100 + static_cast<uint32_t>(i * 37 % 300);
        out.push_back({0, key ? 1 : 0, avitest::ChunkBytes(0, i, size)});
        if (soundBytes) out.push_back({1, 1, avitest::ChunkBytes(1, i, soundBytes)});
    }
    return out;
}

// Stops at the first refused chunk, so on false the file holds only the chunks before it.
bool WriteAll(CAviFile& w, const std::vector<Chunk>& chunks)
{
    for (const Chunk& c : chunks)
        if (!w.WriteStream(c.stream, c.key, static_cast<uint32_t>(c.bytes.size()), c.bytes.data())) return false;
    return true;
}

// ffprobe lists non-empty video chunks one to one (with their key flags) and
// may split sound, so sound is compared as one byte string.
void ExpectProbeMatches(const std::string& path, const std::vector<Chunk>& chunks)
{
    std::vector<avitest::ProbePacket> packets;
    // A failed ASSERT leaves only this helper; the calling test runs on with the failure recorded.
    ASSERT_TRUE(avitest::ProbePackets(path, true, &packets));
    // These point into the caller's chunks, which must stay unchanged while the packets are
    // compared.
    std::vector<const Chunk*> video;
    std::vector<uint8_t> sound, probedSound;
    for (const Chunk& c : chunks) {
        if (c.stream == 0 && !c.bytes.empty()) video.push_back(&c);
        if (c.stream == 1) sound.insert(sound.end(), c.bytes.begin(), c.bytes.end());
    }
    size_t v = 0;
    for (const auto& p : packets) {
        if (p.stream == 0) {
            // Stops before video[v] is read out of range when ffprobe reports more video packets
            // than were written.
            ASSERT_LT(v, video.size());
            EXPECT_EQ(p.key, video[v]->key == 1) << "packet " << v;
            EXPECT_EQ(p.data, video[v]->bytes) << "packet " << v;
            ++v;
        } else {
            probedSound.insert(probedSound.end(), p.data.begin(), p.data.end());
        }
    }
    // The loop alone would accept a file that ends early; this catches the missing video packets.
    EXPECT_EQ(v, video.size());
    EXPECT_EQ(probedSound, sound);
}

TEST(AviWriter, EveryCodecParsesAsAviInFfprobe)
{
    if (avitest::FindTool("ffprobe").empty()) GTEST_SKIP() << "ffprobe not installed";
    TempDir dir;
    // The codec number is not always the digit in the tag: 0, 1, 4 and 5 differ. The expected
    // rates are 10000000 over a frame time cut to a whole number: 60 fps gives 166666, not 166667,
    // which reduces to 5000000/83333, and 25 fps gives 400000, which reduces to 25/1.
    struct Case {
        int codec;
        const char* tag;
        double fps;
        const char* rate;
        int sampleRate, adpcm;
    } cases[] = {
        {0, "ZEM1", 30.0, "10000000/333333", 0, 0},
        {1, "ZEM0", 30.0, "10000000/333333", 44100, 0},
        {2, "ZEM2", 25.0, "25/1", 0, 0},
        {3, "ZEM3", 30.0, "10000000/333333", 48000, 1},
        {4, "ZEM5", 60.0, "5000000/83333", 22050, 0},
        {5, "ZEM4", 24.0, "5000000/208333", 0, 0},
        {6, "ZEM6", 30.0, "10000000/333333", 0, 0},
        {7, "ZEM7", 29.97, "10000000/333667", 0, 0},
        {8, "ZEM8", 30.0, "10000000/333333", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string path = dir.Path(std::string(c.tag) + ".zem");
        // ADPCM sound is written one whole block per chunk. The PCM size of 2000 bytes is 500
        // whole stereo frames of 4 bytes.
        const uint32_t soundBytes = c.sampleRate == 0 ? 0
                                    : c.adpcm         ? static_cast<uint32_t>(CAdpcm::BlockBytes(4096, 2))
                                                      : 2000;
        const auto chunks = MakeRecording(40, 10, soundBytes);
        CAviFile w;
        ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 64, 48, c.fps, c.codec, c.sampleRate, 2, 16, c.adpcm), 1);
        ASSERT_TRUE(WriteAll(w, chunks));
        // The file has to be closed before it is probed, since a small recording may not reach the
        // disk until then.
        ASSERT_EQ(w.Close(), 0);

        std::vector<std::pair<std::string, std::string>> f;
        ASSERT_TRUE(avitest::ProbeStreams(path, &f));
        EXPECT_EQ(avitest::Field(f, "format.format_name"), "avi");
        EXPECT_EQ(avitest::Field(f, "s0.codec_type"), "video");
        EXPECT_EQ(avitest::Field(f, "s0.codec_tag_string"), c.tag);
        EXPECT_EQ(avitest::Field(f, "s0.r_frame_rate"), c.rate);
        // The header counts the empty repeat frames too: 40 frames here, although frames 6, 13, 27
        // and 34 are empty and leave 36 video packets for ExpectProbeMatches.
        EXPECT_EQ(avitest::Field(f, "s0.nb_frames"), "40");
        EXPECT_EQ(avitest::Field(f, "s0.width"), "64");
        if (c.sampleRate) {
            EXPECT_EQ(avitest::Field(f, "s1.codec_type"), "audio");
            EXPECT_EQ(avitest::Field(f, "s1.sample_rate"), std::to_string(c.sampleRate));
        }
        ExpectProbeMatches(path, chunks);
    }
}

TEST(AviWriter, MediainfoSeesTheStreams)
{
    const std::string tool = avitest::FindTool("mediainfo");
    if (tool.empty()) GTEST_SKIP() << "mediainfo not installed";
    TempDir dir;
    const std::string path = dir.Path("m.zem");
    CAviFile w;
    ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 64, 48, 30.0, 6, 44100, 2, 16, 0), 1);
    ASSERT_TRUE(WriteAll(w, MakeRecording(30, 10, 2940)));
    ASSERT_EQ(w.Close(), 0);
    std::string out;
    ASSERT_EQ(avitest::RunTool({tool, "--Inform=General;%Format%|%FrameRate%", path}, &out), 0);
    // Only the first line counts, and without a newline find gives npos and substr keeps the whole
    // text.
    EXPECT_EQ(out.substr(0, out.find('\n')), "AVI|30.000");
    ASSERT_EQ(avitest::RunTool({tool, "--Inform=Video;%CodecID%|%Width%|%FrameCount%|%FrameRate%", path}, &out), 0);
    EXPECT_EQ(out.substr(0, out.find('\n')), "ZEM6|64|30|30.000");
    ASSERT_EQ(avitest::RunTool({tool, "--Inform=Audio;%Format%|%SamplingRate%|%Channel(s)%", path}, &out), 0);
    EXPECT_EQ(out.substr(0, out.find('\n')), "PCM|44100|2");
}

// Chunks read back through the reader equal what was written, across a
// standard-index boundary (4097 chunks) and with a chunk longer than a write
// buffer.
TEST(AviWriter, ReadBackAcrossIndexChunksAndLongWrites)
{
    TempDir dir;
    const std::string path = dir.Path("r.zem");
    std::vector<Chunk> chunks;
    for (int i = 0; i < 4100; ++i) chunks.push_back({0, i % 50 == 0, avitest::ChunkBytes(0, i, 8 + (i % 13))});
    // The long chunk goes in at index 10, so each later frame i moves to i + 1 and the total
    // becomes 4101. Its size is odd as well as larger than a buffer.
    chunks.insert(chunks.begin() + 10, Chunk{0, 1, avitest::ChunkBytes(0, 99999, 20 * 1024 * 1024 + 3)});
    {
        CAviFile w;
        ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 64, 48, 30.0, 8, 0, 0, 0, 0), 1);
        ASSERT_TRUE(WriteAll(w, chunks));
        ASSERT_EQ(w.Close(), 0);
    }
    CAviFile r;
    ASSERT_EQ(r.ReadOpen(path.c_str(), 65536, 4, 0), 0);
    EXPECT_EQ(r.m_IsAvi2, 1u);
    ASSERT_EQ(r.GetIndexNum(0), static_cast<int32_t>(chunks.size()));
    // A standard index holds 4096 entries, so 4101 chunks fill one and put 5 in the second.
    EXPECT_EQ(r.GetStdIndexChunkNum(0), 2);
    for (size_t i = 0; i < chunks.size(); ++i) {
        uint32_t word = 0;
        ASSERT_EQ(r.ReadChunkToWorkBuf(0, static_cast<int32_t>(i), &word), 1) << i;
        // The low 31 bits of the index word are the size; the top bit is set for a chunk that is
        // not a key frame.
        ASSERT_EQ(word & 0x7fffffffu, chunks[i].bytes.size()) << i;
        EXPECT_EQ((word & 0x80000000u) == 0, chunks[i].key == 1) << i;
        ASSERT_EQ(std::memcmp(r.m_WorkBuf, chunks[i].bytes.data(), chunks[i].bytes.size()), 0) << i;
    }
    // Frame 50 was a key frame and sits at 51 after the insertion; the long key chunk at 10 lies
    // before the start.
    EXPECT_EQ(r.GetNextKeyFrameNo(0, 11), 51);
    // With no later key frame the given number comes back, here that of the last chunk.
    EXPECT_EQ(r.GetNextKeyFrameNo(0, 4100), 4100);  // none after the last
}

// A full disk is reported by the next write and by the close.
TEST(AviWriter, DiskFullIsNeverSuccess)
{
    CAviFile w;
    if (w.WriteOpen("/dev/full", nullptr, 1, 0, 0, 0) != 0) GTEST_SKIP() << "no /dev/full";
    // 16 writes of 4 MiB bound the loop at 64 MiB, so a writer that never reported the error would
    // fail the test instead of running forever.
    std::vector<uint8_t> big(4 * 1024 * 1024, 0x5a);
    int failedAt = -1;
    // The writer waits for a buffer the disk thread has written before it
    // refills it, so the failure is known by the third buffer at the latest.
    for (int i = 0; i < 16 && failedAt < 0; ++i) {
        if (!w.WriteStream(0, 1, static_cast<uint32_t>(big.size()), big.data())) failedAt = i;
    }
    // Which write fails depends on the timing of the disk thread, so any of them is accepted.
    EXPECT_GE(failedAt, 0);
    EXPECT_EQ(w.HasWriteError(), 1u);
    EXPECT_EQ(w.Close(), -1);

    // A small file whose only output is at close fails there.
    CAviFile small;
    ASSERT_EQ(small.WriteOpen("/dev/full", nullptr, 1, 0, 0, 0), 0);
    // Four bytes only go into the buffer, so this write succeeds and the error can first show in
    // Close.
    EXPECT_EQ(small.WriteStream(0, 1, 4, "abcd"), 1);
    EXPECT_EQ(small.Close(), -1);
}

// The crash-safe copy made in mid-recording: every frame up to the snapshot
// opens, with the abnormal-end flag set; the recording then goes on and
// closes normally.
TEST(AviWriter, FlushCopyInMidRecording)
{
    TempDir dir;
    const std::string path = dir.Path("f.zem");
    // 5000 frames go past the 4096 entries of one standard index, so the snapshot falls in the
    // middle of a second one, in both streams.
    const auto before = MakeRecording(5000, 30, 1470);
    const auto after = MakeRecording(300, 30, 1470);
    CAviFile rec;
    ASSERT_EQ(rec.WriteOpenZEMContainer(path.c_str(), 64, 48, 30.0, 4, 44100, 1, 16, 0), 1);
    ASSERT_TRUE(WriteAll(rec, before));

    // The snapshot is taken between WriteBlockStart and WriteBlockEnd: flush what is buffered,
    // copy the items to the second object, and wait until the disk has the data. Only then may the
    // recording go on, and the headers are written after that by a thread of the copy.
    rec.WriteBlockStart();
    rec.FlushAll();
    auto* flush = new CAviFile;
    // The copy opens the recording's own path, so its headers end up in the file that rec still
    // writes.
    ASSERT_EQ(flush->WriteOpenForFlush(path.c_str(), 2), 1);
    flush->SetItemsForFlush(rec.CopyItems());
    rec.WaitFlushDiskWriteEnd();
    rec.WriteBlockEnd();
    flush->StartWriteHeader();
    // The header thread works on the flush object, so it must have ended before the delete.
    ASSERT_TRUE(zemtest::WaitUntil([&] { return flush->IsInFlush() == 0; }, zemtest::kWaitLimit,
                                   "the flush copy's header thread ends"));
    delete flush;

    // Compares the whole file with the expected chunks. It must open the file anew each time, as
    // the recording changes between the calls; an ASSERT in it returns from the lambda only.
    auto check = [&](const std::vector<Chunk>& expected, uint32_t abnormal) {
        CAviFile r;
        ASSERT_EQ(r.ReadOpen(path.c_str(), 0, 0, 0), 0);
        uint8_t* avih = CAviFile::SearchItem(r.m_ItemRoot, "avih", 0)->data;
        EXPECT_EQ(avih[40], abnormal);
        int counts[2] = {0, 0};
        for (const Chunk& c : expected) {
            // The reader numbers chunks within each stream, while the list mixes video and sound,
            // so each stream has its own counter.
            const int idx = counts[c.stream]++;
            uint32_t word = 0;
            ASSERT_EQ(r.ReadChunkToWorkBuf(c.stream, idx, &word), 1) << c.stream << " " << idx;
            ASSERT_EQ(word & 0x7fffffffu, c.bytes.size());
            // An empty vector may give a null pointer, which memcmp must not get even for a length
            // of 0.
            if (!c.bytes.empty()) {
                ASSERT_EQ(std::memcmp(r.m_WorkBuf, c.bytes.data(), c.bytes.size()), 0);
            }
        }
        EXPECT_EQ(r.GetIndexNum(0), counts[0]);
        EXPECT_EQ(r.GetIndexNum(1), counts[1]);
    };
    // Runs while rec is still open, as a recording cut off at this moment would be found.
    check(before, 1);

    ASSERT_TRUE(WriteAll(rec, after));
    ASSERT_EQ(rec.Close(), 0);
    std::vector<Chunk> all = before;
    all.insert(all.end(), after.begin(), after.end());
    // The close clears the abnormal-end mark that the flush copy left, and the chunks from before
    // and after the snapshot form one sequence.
    check(all, 0);
}

TEST(AviWriter, InitialFramesLowerTheTotals)
{
    TempDir dir;
    const std::string path = dir.Path("i.zem");
    CAviFile w;
    ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 32, 32, 30.0, 0, 0, 0, 0, 0), 1);
    ASSERT_TRUE(WriteAll(w, MakeRecording(10, 5, 0)));
    // Both values are set after the last frame but before Close, and must still reach the headers.
    // The 3 initial frames come off the 10 written, which leaves 7.
    w.SetInitialFrames(3);
    w.SetAbnormalFlg();
    ASSERT_EQ(w.Close(), 0);
    tagAviInfo* info = CAviFile::GetAviInfo(path.c_str());
    ASSERT_NE(info, nullptr);
    // The top byte is widened to unsigned first, since a value of 128 or more shifted by 24 would
    // not fit in an int.
    auto le = [](const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); };
    EXPECT_EQ(info->totalFrames, 7u);         // dmlh
    EXPECT_EQ(le(info->avih + 16), 7u);       // avih total
    EXPECT_EQ(le(info->avih + 20), 3u);       // avih initial
    // The mark set by hand survives a normal Close.
    EXPECT_EQ(le(info->avih + 40), 1u);       // abnormal end
    EXPECT_EQ(le(info->videoStrh + 16), 3u);  // strh initial
    EXPECT_EQ(le(info->videoStrh + 32), 7u);  // strh length
    delete info;
}

TEST(AviWriter, RefusesBadArguments)
{
    TempDir dir;
    const std::string longPath = dir.Path(std::string(1100, 'a'));
    CAviFile w;
    // The two open calls report failure differently: WriteOpen gives -1 and 0 for success,
    // WriteOpenZEMContainer gives 0 and 1 for success.
    EXPECT_EQ(w.WriteOpen(longPath.c_str(), nullptr, 1, 0, 0, 0), -1);
    EXPECT_EQ(w.WriteOpenZEMContainer(longPath.c_str(), 32, 32, 30, 0, 0, 0, 0, 0), 0);
    const std::string p = dir.Path("x.zem");
    // Each call from here on breaks one argument: width 0, frame rate 0, codec 9 when 0 to 8 are
    // used, 3 channels, and 8-bit samples for ADPCM.
    EXPECT_EQ(w.WriteOpenZEMContainer(p.c_str(), 0, 32, 30, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(w.WriteOpenZEMContainer(p.c_str(), 32, 32, 0.0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(w.WriteOpenZEMContainer(p.c_str(), 32, 32, 30, 9, 0, 0, 0, 0), 0);
    EXPECT_EQ(w.WriteOpenZEMContainer(p.c_str(), 32, 32, 30, 0, 44100, 3, 16, 0), 0);
    EXPECT_EQ(w.WriteOpenZEMContainer(p.c_str(), 32, 32, 30, 0, 44100, 2, 8, 1), 0);
    EXPECT_EQ(w.WriteStream(0, 1, 0, nullptr), 0);  // not open
    // A flush copy needs the recording's file to exist; it does not create one.
    EXPECT_EQ(w.WriteOpenForFlush(dir.Path("missing.zem").c_str(), 1), 0);
}

}  // namespace

namespace {

// A super index has room for 2048 standard indexes: the writer refuses the
// chunk that would need a 2049th and never writes past the indx chunk.
TEST(AviWriter, FullSuperIndexStopsCleanly)
{
    TempDir dir;
    const std::string path = dir.Path("full.zem");
    CAviFile w;
    ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 32, 32, 30, 0, 0, 0, 0, 0), 1);
    // Pretend 2046 standard indexes were already used (the last slot is 2047).
    uint8_t* super = w.m_AviSuperIndex[0];
    super[4] = 2047 & 0xff;
    super[5] = 2047 >> 8;
    int written = 0;
    while (written < 3 * 4096 && w.WriteStream(0, 1, 0, nullptr)) ++written;
    // Two slots are left, 2047 and 2048, with 4096 chunks each. The loop allows a third round of
    // 4096, so a writer that did not refuse would be noticed.
    EXPECT_EQ(written, 2 * 4096);
    EXPECT_EQ(super[4] | (super[5] << 8), 2048);
    // A full index refuses the chunk without counting as a disk error, and the file can still be
    // closed properly.
    EXPECT_EQ(w.HasWriteError(), 0u);
    EXPECT_EQ(w.Close(), 0);
}

}  // namespace

namespace {

// ZE-ADPCM sound headers: block size, byte rate and the extensible format.
TEST(AviWriter, AdpcmSoundHeaders)
{
    TempDir dir;
    // The byte rate is the sample rate times the block size over the frames in a block, cut to a
    // whole number: 44100 * 4104 / 4096 = 44186.13 gives 44186. At 22050 a block holds 2048
    // frames: 22050 * 2056 / 2048 = 22136.13 gives 22136.
    struct Case {
        int rate, channels;
        uint32_t block, strhRate, avgBytes;
    } cases[] = {{44100, 2, 4104, 44186, 44186},
                 {44100, 1, 2052, 22093, 22093},
                 {48000, 2, 4104, 48093, 48093},
                 {22050, 2, 2056, 22136, 22136}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        const std::string path = dir.Path("a.zem");
        CAviFile w;
        ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 32, 32, 30, 2, c.rate, c.channels, 16, 1), 1);
        // Closed without a single chunk, the file must still carry full headers.
        ASSERT_EQ(w.Close(), 0);
        const auto f = avitest::ReadFileBytes(path);
        auto le32 = [&](size_t p) { return f[p] | (f[p + 1] << 8) | (f[p + 2] << 16) | (uint32_t(f[p + 3]) << 24); };
        auto le16 = [&](size_t p) { return uint32_t(f[p] | (f[p + 1] << 8)); };
        // The headers are read at fixed file positions, so a change in the writer's layout has to
        // be followed here. The 8 bytes skip the chunk's id and length; the 64 between the two
        // chunks are those 8 and the 56 of the strh data.
        const size_t strh = 33024 + 8, strf = 33088 + 8;
        EXPECT_EQ(le32(strh + 20), c.block);     // scale
        EXPECT_EQ(le32(strh + 24), c.strhRate);  // rate
        EXPECT_EQ(le32(strh + 44), c.block);     // sample size
        // The suggested buffer is a fifth of a second of 16-bit PCM, kept even: 2 * 44100 * 16 /
        // 40 = 35280.
        EXPECT_EQ(le32(strh + 36), uint32_t(c.channels * c.rate * 16 / 40) & ~1u);
        // 40 bytes are the 18 of the basic sound format and the 22 of its extension, whose length
        // is checked at offset 16.
        EXPECT_EQ(le32(33088 + 4), 40u);
        EXPECT_EQ(le16(strf), 0xFFFEu);
        EXPECT_EQ(le16(strf + 2), uint32_t(c.channels));
        EXPECT_EQ(le32(strf + 4), uint32_t(c.rate));
        EXPECT_EQ(le32(strf + 8), c.avgBytes);
        EXPECT_EQ(le16(strf + 12), c.block);
        EXPECT_EQ(le16(strf + 14), 4u);
        EXPECT_EQ(le16(strf + 16), 22u);
        EXPECT_EQ(le16(strf + 18), 4u);
        // The speaker mask is front left for mono, front left and front right for stereo.
        EXPECT_EQ(le32(strf + 20), c.channels == 1 ? 1u : 3u);
        EXPECT_EQ(std::memcmp(&f[strf + 24], kZemAdpcmGuid, 16), 0);
        // The summary keeps the whole extensible format.
        tagAviInfo* info = CAviFile::GetAviInfo(path.c_str());
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(std::memcmp(info->audioFormat, &f[strf], 40), 0);
        delete info;
    }
}

// A writer opened on the headers of another file (as a stream copy does)
// keeps its formats; chunks copied over come out the same.
TEST(AviWriter, TemplateHeadersAndChunkCopy)
{
    TempDir dir;
    const std::string src = dir.Path("src.zem"), dst = dir.Path("dst.zem");
    const auto chunks = MakeRecording(50, 10, 2940);
    {
        CAviFile w;
        ASSERT_EQ(w.WriteOpenZEMContainer(src.c_str(), 48, 32, 25.0, 6, 44100, 2, 16, 0), 1);
        ASSERT_TRUE(WriteAll(w, chunks));
        ASSERT_EQ(w.Close(), 0);
    }
    CAviFile r;
    ASSERT_EQ(r.ReadOpen(src.c_str(), 0, 0, 0), 0);
    {
        CAviFile w;
        // The open reader's item tree serves as the template, so r has to stay open here; it also
        // supplies the chunks.
        ASSERT_EQ(w.WriteOpen(dst.c_str(), r.m_ItemRoot, 2, 0, 0, 0), 0);
        int n[2] = {0, 0};
        for (const Chunk& c : chunks) {
            uint32_t word = 0;
            ASSERT_EQ(r.ReadChunkToWorkBuf(c.stream, n[c.stream]++, &word), 1);
            // The top bit means "not a key frame", so it is inverted for the key argument. The
            // write must come before the next read, which refills the same work buffer.
            ASSERT_EQ(w.WriteStream(c.stream, !(word & 0x80000000u), word & 0x7fffffffu, r.m_WorkBuf), 1);
        }
        ASSERT_EQ(w.Close(), 0);
    }
    tagAviInfo* a = CAviFile::GetAviInfo(src.c_str());
    tagAviInfo* b = CAviFile::GetAviInfo(dst.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(std::memcmp(&a->videoFormat, &b->videoFormat, 40), 0);
    EXPECT_EQ(std::memcmp(a->audioFormat, b->audioFormat, 18), 0);
    EXPECT_EQ(std::memcmp(a->videoStrh, b->videoStrh, 56), 0);
    EXPECT_EQ(std::memcmp(a->audioStrh, b->audioStrh, 56), 0);
    std::memset(a->avih + 28, 0, 4);  // a new writer starts with no suggested buffer size
    EXPECT_EQ(std::memcmp(a->avih, b->avih, 56), 0);
    EXPECT_EQ(a->totalFrames, b->totalFrames);
    delete a;
    delete b;
    // ffprobe only adds a check here, so without it the test still counts instead of being
    // skipped.
    if (!avitest::FindTool("ffprobe").empty()) ExpectProbeMatches(dst, chunks);
}

}  // namespace

namespace {

// Video and sound written from two threads at once (as a recorder does):
// every chunk lands whole, each stream in its own order.
TEST(AviWriter, VideoAndSoundFromTwoThreads)
{
    TempDir dir;
    const std::string path = dir.Path("t.zem");
    const int n = 3000;
    {
        CAviFile w;
        ASSERT_EQ(w.WriteOpenZEMContainer(path.c_str(), 32, 32, 30, 1, 44100, 2, 16, 0), 1);
        // The threads only count their failures; the check follows once both have been joined.
        std::atomic<int> failures{0};
        auto writer = [&](int stream) {
            for (int i = 0; i < n; ++i) {
                // Sizes run from 16 to 44 bytes. The read-back loop recomputes each chunk with the
                // same formula, so the two must be changed together.
                const auto b = avitest::ChunkBytes(stream, i, 16 + static_cast<uint32_t>(i % 29));
                if (!w.WriteStream(stream, i % 10 == 0 || stream == 1, static_cast<uint32_t>(b.size()), b.data()))
                    ++failures;
            }
        };
        zemtest::TestThread a([&] { writer(0); });
        zemtest::TestThread b([&] { writer(1); });
        // Both writers must have finished before Close, and before w and the lambda they use go
        // out of scope.
        a.Join(zemtest::kWaitLimit, "the video writer");
        b.Join(zemtest::kWaitLimit, "the sound writer");
        EXPECT_EQ(failures.load(), 0);
        ASSERT_EQ(w.Close(), 0);
    }
    CAviFile r;
    ASSERT_EQ(r.ReadOpen(path.c_str(), 65536, 4, 0), 0);
    for (int s = 0; s < 2; ++s) {
        ASSERT_EQ(r.GetIndexNum(s), n);
        for (int i = 0; i < n; ++i) {
            const auto b = avitest::ChunkBytes(s, i, 16 + static_cast<uint32_t>(i % 29));
            uint32_t word = 0;
            ASSERT_EQ(r.ReadChunkToWorkBuf(s, i, &word), 1);
            ASSERT_EQ(word & 0x7fffffffu, b.size());
            ASSERT_EQ(std::memcmp(r.m_WorkBuf, b.data(), b.size()), 0) << s << " " << i;
        }
    }
    tagAviInfo* info = CAviFile::GetAviInfo(path.c_str());
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->totalFrames, uint32_t(n));
    delete info;
}

}  // namespace
