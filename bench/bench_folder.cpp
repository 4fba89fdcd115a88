// Packed thumbnails: pack and unpack rates of 128 x 72 and 256 x 144
// pictures on one core, with bytes per image, beside libjpeg-turbo at
// quality 75 (4:2:0, what tjbench measures by default) on the same
// pictures. Then entering a folder of 5,000 movies without its cache
// (listing, probing every file, sorting, writing the cache) and with it
// (reading back 5,000 records with 128 x 72 thumbnails). And thumbnails of
// 1080p H.264 and ZEM DCT+ movies made through CQrvFiler::MakeThumbnail
// (with the player's engine CVideoFile, as the launch registers it) beside
// `ffmpeg -ss 5 -i f -frames:v 1 -s 128x72 t.png` per file, wall time.
//
//   bench_folder [SECONDS_PER_ROW]      (default 1)
//
// Targets: 2,000 unpacked 256 x 144 thumbnails a second (a screenful of 40
// in 20 ms); entering the folder with its cache under 1 s. Times are CPU
// time of the measuring thread (file system waits are not counted).

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CFileData.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "CQrvImage.h"
#include "PlayerServices.h"
#include "VideoFile.h"
#include "winport.h"

#ifdef ZEM_FOLDERBENCH_JPEG
#include <jpeglib.h>
#endif

namespace {

// Least CPU time that Rate() spends on one measurement. main() may replace it before the first
// measurement.
double g_Seconds = 1.0;

// Times are the thread's CPU time: on a shared machine the wall clock
// counts other processes' turns too.
double CpuNow()
{
    // This clock leaves out other threads and child processes. Work that runs in either needs
    // WallSeconds() instead.
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9;
}

// Runs fn until the time is spent; calls per second.
double Rate(const std::function<void()>& fn)
{
    int64_t n = 0;
    double start = CpuNow();
    double spent = 0;
    // The body runs before the time is checked, so even a limit of 0 gives one call. The rate
    // divides by the time really spent, not by the limit: calls of 0.4 s with a limit of 1 s stop
    // after three, and 3 / 1.2 gives 2.5 per second.
    do {
        fn();
        ++n;
        spent = CpuNow() - start;
    } while (spent < g_Seconds);
    return static_cast<double>(n) / spent;
}

// A picture with what thumbnails hold: smooth areas, edges and texture.
std::vector<uint32_t> Picture(int w, int h)
{
    std::vector<uint32_t> p(static_cast<size_t>(w) * h);
    // The fixed seed makes the same picture on each call, so both coders work on equal pixels and
    // sizes can be compared between runs.
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Four bits of the generator, 0 to 15, moved to -8 to 7.
            int noise = static_cast<int>((seed >> 16) & 15) - 8;
            double fx = static_cast<double>(x) / w;
            double fy = static_cast<double>(y) / h;
            int r = static_cast<int>(128 + 100 * std::sin(fx * 9 + fy * 3)) + noise;
            int g = static_cast<int>(255 * fy) + noise;
            // A checkerboard for hard edges. At 128 x 72 a cell is 128 / 8 + 1 = 17 pixels wide
            // and 72 / 4 + 1 = 19 high; the + 1 also keeps the divisors above zero for tiny
            // pictures.
            int b = ((x / (w / 8 + 1) + y / (h / 4 + 1)) % 2) != 0 ? 200 : 40;
            // Green needs the clamp: the top row can reach -8 and the bottom row of a 72-line
            // picture 251 + 7 = 258. Without it such values would spill into the neighbouring
            // channels.
            auto c = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[static_cast<size_t>(y) * w + x] = 0xFF000000u | c(r) << 16 | c(g) << 8 | c(b);
        }
    }
    return p;
}

// Signal-to-noise ratio in dB over red, green and blue; higher means closer to the original. b
// must hold at least as many pixels as a. If each channel is off by 5, the mean square error is 25
// and the result is 10 * log10(65025 / 25), about 34.15.
double Psnr(const std::vector<uint32_t>& a, const uint32_t* b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        // Shifts 0, 8 and 16 pick the three colours. Alpha is left out, as it would only dilute
        // the error.
        for (int s = 0; s < 24; s += 8) {
            double d = static_cast<double>((a[i] >> s) & 255) - static_cast<double>((b[i] >> s) & 255);
            se += d * d;
        }
    }
    double mse = se / (a.size() * 3.0);
    // Equal pictures have no error to divide by, so 99 stands for a perfect match.
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

#ifdef ZEM_FOLDERBENCH_JPEG
std::vector<uint8_t> JpegPack(const std::vector<uint32_t>& px, int w, int h)
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // The standard handler ends the program on a fatal error, which is why the calls below have no
    // checks of their own.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // With a null buffer and size 0 the library allocates the output itself and grows it as
    // needed. It belongs to this function, which must free it.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, so that has to be set before. The quality
    // comes after, because the defaults would overwrite it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    while (c.next_scanline < c.image_height) {
        const uint32_t* src = px.data() + static_cast<size_t>(c.next_scanline) * w;
        // The scanline is repacked from 0xAARRGGBB words to R, G, B bytes, dropping alpha. This
        // conversion is part of the measured time.
        for (int x = 0; x < w; ++x) {
            row[3 * x] = static_cast<uint8_t>(src[x] >> 16);
            row[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(src[x]);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Only after jpeg_finish_compress are out and size final. Destroying the compressor does not
    // release the buffer, hence the copy and the free here.
    std::vector<uint8_t> bytes(out, out + size);
    free(out);
    return bytes;
}

void JpegUnpack(const std::vector<uint8_t>& jpg, std::vector<uint32_t>* px)
{
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpg.data(), static_cast<unsigned long>(jpg.size()));
    jpeg_read_header(&d, TRUE);
    // Reading the header fills in default output settings, so the colour space is chosen after it
    // and before decompression starts.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    std::vector<uint8_t> row(static_cast<size_t>(d.output_width) * 3);
    // The output size is known once decompression has started. On repeated calls with the same
    // vector and size this allocates nothing, so the rate shows mostly decoding.
    px->resize(static_cast<size_t>(d.output_width) * d.output_height);
    while (d.output_scanline < d.output_height) {
        uint32_t* dst = px->data() + static_cast<size_t>(d.output_scanline) * d.output_width;
        JSAMPROW r = row.data();
        jpeg_read_scanlines(&d, &r, 1);
        for (JDIMENSION x = 0; x < d.output_width; ++x) {
            // JPEG carries no alpha, so each pixel is made opaque, as Picture() makes them.
            dst[x] = 0xFF000000u | static_cast<uint32_t>(row[3 * x]) << 16 |
                     static_cast<uint32_t>(row[3 * x + 1]) << 8 | row[3 * x + 2];
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
}
#endif

void ThumbnailRates()
{
    std::printf("%-10s %-8s %12s %12s %10s %8s\n", "coder", "size", "pack/s", "unpack/s", "bytes", "PSNR");
    const int sizes[][2] = {{128, 72}, {256, 144}};
    for (const auto& s : sizes) {
        const int w = s[0];
        const int h = s[1];
        std::vector<uint32_t> px = Picture(w, h);
        // A new image is built for each call, so its construction counts towards the pack rate.
        double pack = Rate([&] {
            CQrvImage image(w, h, px.data());
            image.Pack();
        });
        // Packed once outside the timing. The unpack rate then decodes this one image again and
        // again into a buffer allocated beforehand, and the last decode is what Psnr() compares.
        CQrvImage packed(w, h, px.data());
        packed.Pack();
        std::vector<uint32_t> out(px.size());
        double unpack = Rate([&] { packed.DecodeTo(out.data(), out.size()); });
        std::printf("%-10s %3dx%-4d %12.0f %12.0f %10d %8.2f\n", "packed", w, h, pack, unpack, packed.GetPackedLength(),
                    Psnr(px, out.data()));
#ifdef ZEM_FOLDERBENCH_JPEG
        std::vector<uint8_t> jpg;
        // Each call replaces jpg, and the last result becomes the input of the unpack measurement
        // and the source of the size.
        double jpack = Rate([&] { jpg = JpegPack(px, w, h); });
        std::vector<uint32_t> jout;
        double junpack = Rate([&] { JpegUnpack(jpg, &jout); });
        std::printf("%-10s %3dx%-4d %12.0f %12.0f %10zu %8.2f\n", "jpeg q75", w, h, jpack, junpack, jpg.size(),
                    Psnr(px, jout.data()));
        // For the two rates a ratio above 1 favours the packed coder; for bytes a ratio below 1
        // does.
        std::printf("  ratio packed/jpeg: pack %.2fx, unpack %.2fx, bytes %.2fx\n", pack / jpack, unpack / junpack,
                    static_cast<double>(packed.GetPackedLength()) / jpg.size());
#endif
        if (w == 256) std::printf("  target 2000 unpacked/s: %s\n", unpack >= 2000 ? "met" : "MISSED");
    }
}

// Movies by their first bytes, as the player's probe reads them.
int IsZem(CFileObj* file)
{
    char head[3] = {};
    FILE* f = std::fopen(file->GetRealPath(), "rb");
    if (f == nullptr) return 0;
    size_t n = std::fread(head, 1, 3, f);
    std::fclose(f);
    // The count is checked first, so a file shorter than three bytes gives 0, as does one that
    // cannot be opened.
    return n == 3 && std::memcmp(head, "ZEM", 3) == 0 ? 1 : 0;
}

// CPU time of a single call on this thread, for steps that cannot be repeated freely, such as the
// first visit to a folder.
double Seconds(const std::function<void()>& fn)
{
    double start = CpuNow();
    fn();
    return CpuNow() - start;
}

void FolderEntering()
{
    const int kMovies = 5000;
    // mkdtemp writes the chosen name over the X characters, so it needs this writable string. The
    // folder is new and empty, which guarantees that no cache exists yet.
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/zem-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl.data());
    for (int i = 0; i < kMovies; ++i) {
        // Each file is 512 bytes: the three that IsZem() looks for and 509 of filler.
        std::ofstream(dir + "/movie" + std::to_string(i) + ".zem", std::ios::binary) << "ZEM" << std::string(509, 'z');
    }
    tagPlayerServices services;
    services.isZEMFile = IsZem;
    // Installed before the first SetDir(), so that the probe of the files can use it.
    SetPlayerServices(services);
    std::string cache = dir + "/" + CQrvFiler::kInfoFileName;

    // This must be the first visit, since later ones find the cache file. The time covers the
    // whole life of the filer, from constructor to destructor.
    double cold = Seconds([&] {
        CQrvFiler filer(nullptr, nullptr, nullptr, nullptr);
        filer.SetThumbnailSize(128, 128);
        filer.SetDir(dir.c_str());
    });
    // Thumbnails for every entry, as the view leaves them after a first visit.
    {
        CQrvFiler filer(nullptr, nullptr, nullptr, nullptr);
        filer.SetThumbnailSize(128, 128);
        filer.SetDir(dir.c_str());
        std::vector<uint32_t> px = Picture(256, 144);
        // The same 256 x 144 picture goes to each entry. Halved to 128 x 72 it fits the 128 x 128
        // limit.
        for (int i = 0; i < filer.GetCount(); ++i) filer.SetThumbnailImage(i, px.data(), 256, 144);
        filer.SaveInfoFile();
    }
    struct stat st {};
    // Taken after the thumbnails were saved, so the size printed is that of the cache the warm
    // runs read.
    stat(cache.c_str(), &st);
    double warm = 0;
    const int kRuns = 5;
    // Each run uses a new filer, so nothing held in memory by an earlier one helps; the mean of
    // five is reported.
    for (int r = 0; r < kRuns; ++r) {
        warm += Seconds([&] {
            CQrvFiler filer(nullptr, nullptr, nullptr, nullptr);
            filer.SetThumbnailSize(128, 128);
            filer.SetDir(dir.c_str());
        });
    }
    warm /= kRuns;
    // The first screenful drawn: 40 thumbnails decoded from the cache.
    double screen = 0;
    {
        // Opening the folder stays outside the timing here, which leaves only the fetching of 40
        // images and their pixels.
        CQrvFiler filer(nullptr, nullptr, nullptr, nullptr);
        filer.SetThumbnailSize(128, 128);
        filer.SetDir(dir.c_str());
        screen = Seconds([&] {
            for (int i = 0; i < 40; ++i) filer.GetImage(i)->GetPixels();
        });
    }
    // Takes IsZem out again, so the movie measurements below do not work with this reduced probe.
    SetPlayerServices(tagPlayerServices{});
    std::filesystem::remove_all(dir);
    std::printf("\nentering a folder of %d movies\n", kMovies);
    std::printf("  without cache (list, probe, sort, write): %8.1f ms\n", cold * 1000);
    std::printf("  with cache of %.1f MB (128x72 thumbnails): %8.1f ms  (target < 1000 ms: %s)\n",
                st.st_size / 1048576.0, warm * 1000, warm < 1.0 ? "met" : "MISSED");
    std::printf("  first screenful of 40 thumbnails decoded:  %8.2f ms\n", screen * 1000);
}

// Elapsed time, needed where ffmpeg does the work: it is a child process, which CpuNow() would not
// see.
double WallSeconds(const std::function<void()>& fn)
{
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns 0 when the command succeeded; the callers treat any other value as a failure.
int Run(const std::string& command) { return std::system(command.c_str()); }

void MovieThumbnails()
{
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/zem-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl.data());
    std::string h264 = dir + "/h264.mp4";
    std::string zem = dir + "/dct.zem";
    std::printf("\nthumbnails of 1080p movies at 5 s (128 x 72), wall time per file\n");
    // Eight seconds, so that the position at 5 s exists. With at most 60 frames between key
    // frames, frame 150 at 5 s can be reached from frame 120 or a later one. If the movie cannot
    // be made, the whole section is skipped and its folder removed.
    if (Run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=1920x1080:rate=30 -t 8 -c:v libx264 "
            "-preset veryfast -g 60 " +
            h264) != 0) {
        std::printf("  skipped: ffmpeg cannot make the H.264 movie\n");
        std::filesystem::remove_all(dir);
        return;
    }
    std::vector<std::pair<std::string, std::string>> movies = {{"H.264", h264}};
#ifdef ZEM_FOLDERBENCH_ZEMCONV
    // The second movie is converted from the first, so both show the same pictures. It joins the
    // list only if the conversion succeeds; otherwise H.264 is measured alone.
    if (Run(std::string(ZEM_FOLDERBENCH_ZEMCONV) + " -y -i " + h264 + " -vcodec ZEM3-DCT+ -an " + zem +
            " > /dev/null 2>&1") == 0) {
        movies.emplace_back("ZEM DCT+", zem);
    }
#endif
    // The player's own engine, as the launch registers it.
    RegisterPlayerEngineServices();
    for (const auto& movie : movies) {
        const std::string& kind = movie.first;
        const std::string& path = movie.second;  // named, as clang 14 lambdas cannot take bindings
        std::string name = path.substr(path.rfind('/') + 1);
        // The first three characters, "H.2" or "ZEM", give each movie a folder of its own.
        std::string folder = dir + "/" + kind.substr(0, 3);
        std::filesystem::create_directory(folder);
        std::filesystem::copy_file(path, folder + "/" + name);
        const int kRuns = 5;
        double ours = 0;
        bool made = true;
        for (int r = 0; r < kRuns; ++r) {
            // A new filer for each run, so a thumbnail made in an earlier run cannot be reused.
            CQrvFiler filer(nullptr, nullptr, nullptr, nullptr);
            filer.SetThumbnailSize(128, 72);
            CFileData rec;
            std::strcpy(rec.m_Name, name.c_str());
            // The entry is put together by hand instead of through SetDir(), so the filer holds
            // just this movie at index 0.
            rec.m_File = new CFileObj((folder + "/" + name).c_str());
            rec.m_Value10 = rec.m_File->GetMovieType();
            CFileData* copy = new CFileData;
            copy->Copy(&rec);
            filer.AddEntry(copy, 1);
            // Only this call is timed; building the entry and adding it are not.
            ours += WallSeconds([&] { filer.MakeThumbnail(0); });
            // A time without a picture measures nothing.
            const CQrvImage* image = filer.GetImage(0);
            // One run without a 128 x 72 picture keeps made false for the rest. That size is exact
            // for these movies: 1920 / 15 = 128 and 1080 / 15 = 72.
            made = made && image != nullptr && image->GetWidth() == 128 && image->GetHeight() == 72;
        }
        if (!made) std::printf("  %-9s no thumbnail made\n", kind.c_str());
        double theirs = 0;
        bool read = true;
        // The first failure ends the loop. The sum is then incomplete, and the branch below prints
        // only the filer's time.
        for (int r = 0; r < kRuns && read; ++r) {
            theirs += WallSeconds([&] {
                // Given before -i, the seek applies to the input, so ffmpeg does not decode the
                // first five seconds in full. Its time includes starting the process; -y lets
                // later runs overwrite t.png.
                read = Run("ffmpeg -nostdin -loglevel quiet -y -ss 5 -i " + path + " -frames:v 1 -s 128x72 " + dir +
                           "/t.png") == 0;
            });
        }
        if (!read) {
            std::printf("  %-9s CQrvFiler::MakeThumbnail %7.1f ms   (ffmpeg has no decoder for it)\n", kind.c_str(),
                        ours / kRuns * 1000);
            continue;
        }
        // Times are means in milliseconds. The ratio is ffmpeg's time over the filer's: 90 ms
        // against 30 ms gives 3.00x.
        std::printf("  %-9s CQrvFiler::MakeThumbnail %7.1f ms   ffmpeg %7.1f ms   ratio %.2fx\n", kind.c_str(),
                    ours / kRuns * 1000, theirs / kRuns * 1000, theirs / ours);
    }
    SetPlayerServices(tagPlayerServices{});
    std::filesystem::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv)
{
    // Only the coder rates depend on this value; the other two parts have fixed numbers of runs.
    // Text that is no number gives 0, and then each rate rests on a single call.
    if (argc > 1) g_Seconds = std::atof(argv[1]);
    ThumbnailRates();
    FolderEntering();
    MovieThumbnails();
    return 0;
}
