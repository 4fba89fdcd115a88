// Every output ZEMConv makes from fixed inputs, pinned by SHA-256: each
// video codec, the sound formats, the scalers, every output type, stream
// copy and ZEM inputs. A changed hash is a changed output byte, which no
// speed work may cause; the values hold with any SIMD level.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "drivers_support.h"
#include "zem_hash.h"

namespace {

using drvtest::RunConv;

// A 320x180 movie of moving test pictures with stereo sound; x264 on one
// thread makes the same bytes every time.
bool MakeHashInput(const std::string& dir)
{
    return avftest::Ffmpeg({"-f",   "lavfi",   "-i",           "testsrc2=size=320x180:rate=30",
                            "-f",   "lavfi",   "-i",           "sine=frequency=440:sample_rate=44100",
                            "-t",   "0.6",     "-ac",          "2",
                            "-c:v", "libx264", "-threads",     "1",
                            "-g",   "6",       "-pix_fmt",     "yuv420p",
                            "-c:a", "aac",     dir + "/in.mp4"});
}

enum class Hash {
    File,     // the whole file
    Content,  // a ZEM or AVI file's headers and chunks (threaded writers place chunks as they finish)
    OneCpu,   // the whole file, made on one processor: x264's output depends on its thread count
};

struct OutputCase {
    std::vector<std::string> args;  // "@in" is the generated movie, "@name" an earlier output
    std::string out;
    Hash hash;
    const char* sha256;
};

// The first processor this process may run on, for the one-processor runs.
std::string OneCpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &set)) return std::to_string(c);
    return "0";
}

TEST(OutputHash, EveryOutputKeepsItsBytes)
{
    const std::string fixtures = avftest::FixtureDir("hash_fixtures_v1", MakeHashInput);
    ASSERT_FALSE(fixtures.empty());
    const std::string taskset = avftest::FindTool("taskset");
    ASSERT_FALSE(taskset.empty());
    zemtest::TempDir dir;
    const OutputCase cases[] = {
        // Every video codec from decoded YV12 pictures.
        {{"-i", "@in", "-vcodec", "ZEM2-YV12"},
         "yv12.zem",
         Hash::Content,
         "58725774f65d2a71f1d18f3849147fc2e01cd1e97a26fff463674faf7fa322b9"},
        {{"-i", "@in", "-vcodec", "ZEM3-YV12"},
         "yv12b.zem",
         Hash::Content,
         "b46af78920d4b8bcbdb21ad6c87f3afa40a5a4b9e861c429e8481d5bc22160ea"},
        {{"-i", "@in", "-vcodec", "ZEM2-RGB"},
         "rgb.zem",
         Hash::Content,
         "b237fca4a9838b1daaf02ed4041fd35463baf946adfd70daf6e1b95e869ac7d1"},
        {{"-i", "@in", "-vcodec", "ZEM3-RGB"},
         "rgbb.zem",
         Hash::Content,
         "2411f40a37af716dc2b8ec65cc59fcfa74cf3d54559128e6e655f6d7fe19f265"},
        {{"-i", "@in", "-vcodec", "ZEM2-DCT"},
         "dct.zem",
         Hash::Content,
         "361d1f53898c2bf3d272d96d869c1bffce4bf8f18be7c3b2b76d21c30f0587fe"},
        {{"-i", "@in", "-vcodec", "ZEM3-DCT"},
         "dctb.zem",
         Hash::Content,
         "123b85872cea48dc6cebc726c3745d1f5052f1764ecb349f08b5bcfb8014cf75"},
        {{"-i", "@in", "-vcodec", "ZEM2-DCT+"},
         "dctp.zem",
         Hash::Content,
         "8322a116b97500b0fc7672de0ad98f02988dff9808996379abd1bf6897af67d4"},
        {{"-i", "@in", "-vcodec", "ZEM3-DCT+"},
         "dctpb.zem",
         Hash::Content,
         "87fe631df82d8c6d019525c224ef0abc419815cfc905793c9f5c6a13e614d60d"},
        {{"-i", "@in", "-vcodec", "ZEM3-DCT+", "-vq", "40", "-vk", "4", "-as", "4"},
         "dctq.zem",
         Hash::Content,
         "e60ca4505c0c7e9b16b36c04745ad05af5f00325afca213f8efe2f7e22c3b9ec"},
        // Sound conversions, the scalers (down, up, odd sizes) and a new rate.
        {{"-i", "@in", "-vcodec", "ZEM2-YV12", "-as", "8", "-ac", "1", "-ar", "22050"},
         "snd.zem",
         Hash::Content,
         "f7d587987a7563d10ab5c3da077092683f5e331706b198c5b9e91a999ee3773c"},
        {{"-i", "@in", "-vcodec", "ZEM2-YV12", "-s", "200x112"},
         "down.zem",
         Hash::Content,
         "1fe6372f6916ce5f54ee4ed985d010365b953f63c58163e2c617a6c9512d45d1"},
        {{"-i", "@in", "-vcodec", "ZEM2-RGB", "-s", "480x270"},
         "up.zem",
         Hash::Content,
         "76c8171ab76815832f3ae1c48afd77d100f01a3194a50d072fee14462b5db37c"},
        {{"-i", "@in", "-vcodec", "ZEM3-DCT+", "-s", "333x187", "-r", "12"},
         "odd.zem",
         Hash::Content,
         "682b6368e091fa13d884048514f2bbb07d769b0b912e500455816049aa0644e1"},
        {{"-i", "@in"}, "plain.avi", Hash::Content, "87fe631df82d8c6d019525c224ef0abc419815cfc905793c9f5c6a13e614d60d"},
        // ZEM inputs: every decoder, stream copy, and the other outputs.
        {{"-i", "@yv12.zem", "-vcodec", "ZEM3-DCT+"},
         "fromyv12.zem",
         Hash::Content,
         "87fe631df82d8c6d019525c224ef0abc419815cfc905793c9f5c6a13e614d60d"},
        {{"-i", "@rgbb.zem", "-vcodec", "ZEM2-YV12"},
         "fromrgb.zem",
         Hash::Content,
         "ed3bdda2f093ba05234e9a4aee367883c20c692b7aed12e2af6b8aba52700723"},
        {{"-i", "@dctpb.zem", "-vcodec", "ZEM3-RGB"},
         "fromdct.zem",
         Hash::Content,
         "328fa0288967f6b941c51885adbb7a528d37f968720b750174a8cd13fd74194a"},
        {{"-i", "@dct.zem", "-s", "160x90", "-vcodec", "ZEM3-YV12"},
         "fromdct2.zem",
         Hash::Content,
         "d82cb735126b26dbb8e8dfdd00415f81338baf5038647be6ee611d3397828a0f"},
        {{"-i", "@yv12.zem", "-ss", "0.2", "-vcodec", "copy"},
         "copy.zem",
         Hash::Content,
         "20f63c77457320538489088787c1344189a1b5289dd2a9e6ef19e92066caa95b"},
        {{"-i", "@dctq.zem", "-ss", "0.3", "-vcodec", "copy"},
         "copydct.zem",
         Hash::Content,
         "2806fa2a67576d040fcb20998916eace4431441cc6fb5bd539a3ae34872d14a0"},
        {{"-i", "@in"}, "sound.wav", Hash::File, "5fefb62fd923b8cc7627c6fe90104a13b4ae37b43fe12676fc987f9d966afb64"},
        {{"-i", "@dctq.zem", "-as", "8", "-ar", "22050"},
         "sound8.wav",
         Hash::File,
         "3179af84dc0e3e7770aadb53d37a7fefe23a61457e2bff31ca8fe038b86de26d"},
        {{"-i", "@in"}, "sound.m4a", Hash::File, "b55913ae1bab2c22e7e711b92686da01cd55fd15fc99179ce2ebe1581b3e15b8"},
        {{"-i", "@in", "-r", "10", "-s", "160x90"},
         "small.gif",
         Hash::File,
         "8901df1cab93b6869c4e47445161bfa1d3778b7b5f60c158a3b4f5b2f00ab93c"},
        {{"-i", "@yv12.zem"},
         "full.gif",
         Hash::File,
         "17eef7ba799e58fe3dbb4ae9b003facf89f458fb6d5cf9760839bee8fb689975"},
        {{"-i", "@in", "-ss", "0.3"},
         "still.png",
         Hash::File,
         "e507a4ec4cc9e54360eba63124868da3f204cf162a8c48f19a295e33fcf77a43"},
        {{"-i", "@in", "-ss", "0.3"},
         "still.jpg",
         Hash::File,
         "48c740ff641cc88d6b01290ae49c087cb0b9f98b6ba97fc6d52e00d43b2f0a94"},
        {{"-i", "@dctpb.zem", "-ss", "0.2", "-s", "240x135"},
         "scaled.jpg",
         Hash::File,
         "6993c60a6c69e151d03a8f8d985c15cdd601e4f683fb95ff8f3479276e782f6b"},
        {{"-i", "@yv12.zem", "-b", "500k"},
         "back.mp4",
         Hash::OneCpu,
         "ff88fc520bef6faaf1171cf7c04975222137fd7a71dae8992205ab6381a6568b"},
        {{"-i", "@in", "-s", "256x144", "-b", "300k"},
         "again.mp4",
         Hash::OneCpu,
         "78b5535fc7eabfb0af1771c3edf2575602053dd0185466b9b6af9e2261c5471c"},
    };
    // Two rounds, the movie's outputs and then those made from them, each
    // run a few conversions at a time: the default run stays short.
    const size_t count = sizeof cases / sizeof cases[0];
    std::vector<std::string> got(count), label(count);
    std::vector<int> status(count, -1);
    auto convert = [&](size_t k) {
        const OutputCase& c = cases[k];
        std::vector<std::string> args;
        for (const std::string& a : c.args)
            args.push_back(a == "@in" ? fixtures + "/in.mp4" : a[0] == '@' ? dir.Path(a.substr(1)) : a);
        const std::string out = dir.Path(c.out);
        args.insert(args.end(), {"-y", out});
        label[k] = drvtest::Label(args);
        if (c.hash == Hash::OneCpu) {
            std::vector<std::string> argv{taskset, "-c", OneCpu(), ZEMCONV_PATH};
            argv.insert(argv.end(), args.begin(), args.end());
            status[k] = avftest::RunTool(argv);
        } else {
            status[k] = RunConv(args).status;
        }
        if (status[k] == 0)
            got[k] = c.hash == Hash::Content ? zemtest::ZemContentHash(out)
                                             : zemtest::Sha256Hex(zemtest::ReadFileBytes(out));
    };
    for (const bool fromMovie : {true, false}) {
        std::atomic<size_t> next{0};
        auto work = [&] {
            for (size_t k; (k = next.fetch_add(1)) < count;)
                if ((cases[k].args[1] == "@in") == fromMovie) convert(k);
        };
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back(work);
        for (std::thread& t : threads) t.join();
    }
    for (size_t k = 0; k < count; ++k) {
        EXPECT_EQ(status[k], 0) << label[k];
        EXPECT_EQ(got[k], cases[k].sha256) << label[k];
    }
}

}  // namespace
