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
         "a493a6c1ccce41d2d1ef4aad5df4e98061d51bc23df8edff456578bc988e0e5b"},
        {{"-i", "@in", "-vcodec", "ZEM3-YV12"},
         "yv12b.zem",
         Hash::Content,
         "d41cd633fa3eff2173be6015c57063cdd6d044dc05980de7d7a2fe01d6ffce13"},
        {{"-i", "@in", "-vcodec", "ZEM2-RGB"},
         "rgb.zem",
         Hash::Content,
         "1b224e030a457a9ed7577ac1353f7637bb7787dbb2c89d89f9c1f09cd81ae008"},
        {{"-i", "@in", "-vcodec", "ZEM3-RGB"},
         "rgbb.zem",
         Hash::Content,
         "795d844bf062e5e1465ec1fb9541add2bb8398da954b9803d62d0e92055d3e88"},
        {{"-i", "@in", "-vcodec", "ZEM2-DCT"},
         "dct.zem",
         Hash::Content,
         "f041c306bc031186b102b226a43f4180c3d75c0ce0b6689b9c5d6af6eee3616e"},
        {{"-i", "@in", "-vcodec", "ZEM3-DCT"},
         "dctb.zem",
         Hash::Content,
         "74bcd4b3999a32737c789be32b3bb5de67dee6bbad05173992a13b494a1bf443"},
        {{"-i", "@in", "-vcodec", "ZEM2-DCT+"},
         "dctp.zem",
         Hash::Content,
         "efda05f1ea960233e527ed4b43edabe00b45510400e624595c98b6d1b6bad538"},
        {{"-i", "@in", "-vcodec", "ZEM3-DCT+"},
         "dctpb.zem",
         Hash::Content,
         "c873ca3c2440aaed1ac5c32b27e75a07ccfd1c420ea11d449910d3b877ccccfa"},
        {{"-i", "@in", "-vcodec", "ZEM3-DCT+", "-vq", "40", "-vk", "4", "-as", "4"},
         "dctq.zem",
         Hash::Content,
         "3b6a7195258d58f4702e13f244a5c65f4c9ea0b865e18a66bacc64e78f9bef71"},
        // Sound conversions, the scalers (down, up, odd sizes) and a new rate.
        {{"-i", "@in", "-vcodec", "ZEM2-YV12", "-as", "8", "-ac", "1", "-ar", "22050"},
         "snd.zem",
         Hash::Content,
         "1af778996e838bac02bfa78a19b6d30ed89e563de360159334dd0a1c46323df0"},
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
         "28054c711e2806352be515795996d5deb55e4482a1ddb53e9556e6b6dc6b95bc"},
        {{"-i", "@in"}, "plain.avi", Hash::Content, "c873ca3c2440aaed1ac5c32b27e75a07ccfd1c420ea11d449910d3b877ccccfa"},
        // ZEM inputs: every decoder, stream copy, and the other outputs.
        {{"-i", "@yv12.zem", "-vcodec", "ZEM3-DCT+"},
         "fromyv12.zem",
         Hash::Content,
         "1f1556c0bfe30524ce04468080988b7724e5918fcf2371814aaa31fc7782b794"},
        {{"-i", "@rgbb.zem", "-vcodec", "ZEM2-YV12"},
         "fromrgb.zem",
         Hash::Content,
         "1ad5f984cdc5d677055a8a442f771124bb6d9de915c94670eeca0b5205f2bede"},
        {{"-i", "@dctpb.zem", "-vcodec", "ZEM3-RGB"},
         "fromdct.zem",
         Hash::Content,
         "ca339d77281e5dea0d0f53d19cf37858a3e0f81e4573b4a8fe7d2c5a31f6f2ad"},
        {{"-i", "@dct.zem", "-s", "160x90", "-vcodec", "ZEM3-YV12"},
         "fromdct2.zem",
         Hash::Content,
         "43d708cf688ec57bac9bc303aff524657a7c80f5a1fc444dc120ffe62fcf36c5"},
        {{"-i", "@yv12.zem", "-ss", "0.2", "-vcodec", "copy"},
         "copy.zem",
         Hash::Content,
         "25abe061d4dd907e44945aee3c6528a5baf6a82dec208e5dd079c8cae0132321"},
        {{"-i", "@dctq.zem", "-ss", "0.3", "-vcodec", "copy"},
         "copydct.zem",
         Hash::Content,
         "32e3ee1a076d78a9c9a90437c5fe741c57e86a7b78d61c58b5a9227d141acdac"},
        {{"-i", "@in"}, "sound.wav", Hash::File, "94121a9a3172b51b83f4faa3b79d3911c58c75b10b82fa267980710e5716bcec"},
        {{"-i", "@dctq.zem", "-as", "8", "-ar", "22050"},
         "sound8.wav",
         Hash::File,
         "3179af84dc0e3e7770aadb53d37a7fefe23a61457e2bff31ca8fe038b86de26d"},
        {{"-i", "@in"}, "sound.m4a", Hash::File, "f13c73b35997ad2017b33c539bfe47924b3d4abd5380690c1ea270783e432de4"},
        {{"-i", "@in", "-r", "10", "-s", "160x90"},
         "small.gif",
         Hash::File,
         "8901df1cab93b6869c4e47445161bfa1d3778b7b5f60c158a3b4f5b2f00ab93c"},
        {{"-i", "@yv12.zem"},
         "full.gif",
         Hash::File,
         "c054ddca039ef66ba84cc5e1a5396872b8675a96ccac221714c3e4bf2b801733"},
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
         "b6c8543cac347c1e8a1e672eb8210603372cd96a5afb210ff5def8a5734bf412"},
        {{"-i", "@yv12.zem", "-b", "500k"},
         "back.mp4",
         Hash::OneCpu,
         "574b005acec2720e616eaef1aa2539c32d9a0cb80f864d7b10cf5a4bab436880"},
        {{"-i", "@in", "-s", "256x144", "-b", "300k"},
         "again.mp4",
         Hash::OneCpu,
         "213c0c9c00a5933649a83b48f5a5f25827ec2c0d96cd65244e43ad7491035bd5"},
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
