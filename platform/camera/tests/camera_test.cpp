// The camera layer against recorded driver answers, the pixel conversions
// against outside tools, and the synthetic camera.
#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

extern "C" {
#include <jpeglib.h>
}

#include "CameraCapture.h"
#include "CameraV4l2.h"

using namespace zem::camera;

namespace {

// ---- a recorded V4L2 device ----

struct FakeFormat {
    // Matched by FakeIoctl against the format a request names. Both lists belong to the format as
    // a whole, so all its sizes share the same intervals.
    uint32_t pix;
    bool stepwise = false;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;  // discrete, or {min, max} when stepwise
    std::vector<v4l2_fract> intervals;
};

// The upper fields are the script a test writes before opening; those under "state" are changed by
// FakeIoctl as the capture works. Once a capture is running, both are touched from its thread
// under g_FakeLock.
struct FakeDevice {
    std::string card;
    // V4L2_CAP_DEVICE_CAPS is not set, so CanCapture judges the fake by this field.
    uint32_t caps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    std::vector<FakeFormat> formats;
    bool refuseSParm = false;
    v4l2_fract ownInterval{1, 30};
    uint32_t bufferLength = 0;          // 0: the format's image size
    uint32_t answerW = 0, answerH = 0;  // the size S_FMT answers with, 0: the asked one
    // Played in a circle, so one entry is enough for an endless stream. With none, dequeuing keeps
    // answering EAGAIN.
    std::vector<std::vector<uint8_t>> frames;
    // ---- state ----
    uint32_t fmtW = 0, fmtH = 0, fmtPix = 0;
    v4l2_fract interval{1, 30};
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<bool> queued;
    // Counts all frames handed out and is not wrapped, which lets a test wait for a given number.
    size_t nextFrame = 0;
    bool streaming = false;
};

// Guards the two maps and the devices behind them, since requests come from the test's thread and
// from the capture thread.
std::mutex g_FakeLock;
// Both maps point at devices owned by the test bodies. A device must therefore outlive each
// capture opened on it, so the tests declare the device first.
std::map<int, FakeDevice*> g_Fds;
std::map<std::string, FakeDevice*> g_Nodes;
// Numbers only go up, so a descriptor used after its close finds no entry and fails with EBADF
// instead of reaching another device.
int g_NextFd = 100;

// Unknown paths fail as a missing node does. Opening the same path twice gives two descriptors
// that share one device and its state.
int FakeOpen(const char* path, int)
{
    std::lock_guard lk(g_FakeLock);
    auto it = g_Nodes.find(path);
    if (it == g_Nodes.end()) {
        errno = ENOENT;
        return -1;
    }
    g_Fds[g_NextFd] = it->second;
    return g_NextFd++;
}

int FakeClose(int fd)
{
    std::lock_guard lk(g_FakeLock);
    g_Fds.erase(fd);
    return 0;
}

// YUYV takes two bytes per pixel, so 640x480 gives 614400. Everything else gets four, a roomy
// bound for a compressed picture: 64x48 gives 12288.
uint32_t ImageSize(const FakeDevice& d) { return d.fmtPix == kPixYUYV ? d.fmtW * d.fmtH * 2 : d.fmtW * d.fmtH * 4; }

int Fail(int e)
{
    errno = e;
    return -1;
}

// Plays the driver for the requests the camera code makes, and holds the lock for the whole call
// so each is atomic. Lists end with EINVAL past the last index, which is what stops the
// enumeration loops; an unknown request gets ENOTTY.
int FakeIoctl(int fd, unsigned long req, void* arg)
{
    std::lock_guard lk(g_FakeLock);
    auto it = g_Fds.find(fd);
    if (it == g_Fds.end()) return Fail(EBADF);
    FakeDevice& d = *it->second;
    switch (req) {
    case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(arg);
        std::snprintf(reinterpret_cast<char*>(cap->card), sizeof(cap->card), "%s", d.card.c_str());
        cap->capabilities = d.caps;
        return 0;
    }
    case VIDIOC_ENUM_FMT: {
        auto* f = static_cast<v4l2_fmtdesc*>(arg);
        if (f->index >= d.formats.size()) return Fail(EINVAL);
        f->pixelformat = d.formats[f->index].pix;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(arg);
        for (auto& f : d.formats) {
            if (f.pix != s->pixel_format) continue;
            if (f.stepwise) {
                // A range is one answer at index 0, however many sizes it spans.
                if (s->index > 0) return Fail(EINVAL);
                s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
                // The order is minimum, maximum and step for the width, then the same for the
                // height, while sizes holds {min, max} pairs; hence the crossed indices.
                s->stepwise = {f.sizes[0].first, f.sizes[1].first, 8, f.sizes[0].second, f.sizes[1].second, 8};
                return 0;
            }
            if (s->index >= f.sizes.size()) return Fail(EINVAL);
            s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
            s->discrete = {f.sizes[s->index].first, f.sizes[s->index].second};
            return 0;
        }
        return Fail(EINVAL);
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* iv = static_cast<v4l2_frmivalenum*>(arg);
        for (auto& f : d.formats) {
            // An index past the end also skips the format, and the search then ends in the EINVAL
            // below.
            if (f.pix != iv->pixel_format || iv->index >= f.intervals.size()) continue;
            iv->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            iv->discrete = f.intervals[iv->index];
            return 0;
        }
        return Fail(EINVAL);
    }
    case VIDIOC_S_FMT: {
        auto* f = static_cast<v4l2_format*>(arg);
        // Overwrites the asked size in the caller's struct, as a real driver does when it picks
        // its nearest. The stride stays at the zero the capture sent, which it takes as packed
        // rows.
        if (d.answerW) f->fmt.pix.width = d.answerW;
        if (d.answerH) f->fmt.pix.height = d.answerH;
        d.fmtW = f->fmt.pix.width;
        d.fmtH = f->fmt.pix.height;
        d.fmtPix = f->fmt.pix.pixelformat;
        f->fmt.pix.sizeimage = ImageSize(d);
        return 0;
    }
    case VIDIOC_G_PARM: {
        auto* p = static_cast<v4l2_streamparm*>(arg);
        // Without the capability bit SetRate does not even try to set a rate and reports
        // ownInterval.
        p->parm.capture.capability = d.refuseSParm ? 0 : V4L2_CAP_TIMEPERFRAME;
        p->parm.capture.timeperframe = d.ownInterval;
        return 0;
    }
    case VIDIOC_S_PARM: {
        if (d.refuseSParm) return Fail(EINVAL);
        // Accepts any interval unchanged and records it, so a test can see what was really sent.
        d.interval = static_cast<v4l2_streamparm*>(arg)->parm.capture.timeperframe;
        return 0;
    }
    case VIDIOC_REQBUFS: {
        auto* r = static_cast<v4l2_requestbuffers*>(arg);
        // A count of zero is the release request sent by the capture's destructor.
        if (r->count == 0) {
            d.buffers.clear();
            return 0;
        }
        // Grants two although the capture asks for four, so these tests also cover a driver that
        // gives fewer.
        r->count = 2;
        const uint32_t len = d.bufferLength ? d.bufferLength : ImageSize(d);
        d.buffers.assign(2, std::vector<uint8_t>(len));
        d.queued.assign(2, false);
        return 0;
    }
    case VIDIOC_QUERYBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= d.buffers.size()) return Fail(EINVAL);
        b->length = uint32_t(d.buffers[b->index].size());
        // The offset is only a token here: FakeMmap divides it by 4096 to find the buffer again,
        // so buffer 1 gets 4096.
        b->m.offset = b->index * 4096;
        return 0;
    }
    case VIDIOC_QBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        if (b->index >= d.buffers.size()) return Fail(EINVAL);
        d.queued[b->index] = true;
        return 0;
    }
    case VIDIOC_DQBUF: {
        auto* b = static_cast<v4l2_buffer*>(arg);
        // Nothing is handed out before STREAMON, so a capture that forgot to start the stream
        // would receive no frames.
        if (!d.streaming || d.frames.empty()) return Fail(EAGAIN);
        for (uint32_t i = 0; i < d.buffers.size(); ++i) {
            // Only a queued buffer may be filled. If the capture failed to give buffers back, both
            // would be used up after two frames and the stream would stall.
            if (!d.queued[i]) continue;
            d.queued[i] = false;
            const auto& frame = d.frames[d.nextFrame++ % d.frames.size()];
            // The copy is cut to the buffer even though bytesused below reports the frame's full
            // size.
            const size_t n = std::min(frame.size(), d.buffers[i].size());
            std::memcpy(d.buffers[i].data(), frame.data(), n);
            b->index = i;
            // The recorded driver may claim more than it has: the capture
            // must never read past the buffer it mapped.
            b->bytesused = uint32_t(frame.size());
            b->flags = 0;
            return 0;
        }
        return Fail(EAGAIN);
    }
    case VIDIOC_STREAMON: d.streaming = true; return 0;
    case VIDIOC_STREAMOFF: d.streaming = false; return 0;
    default: return Fail(ENOTTY);
    }
}

// Returns the device's own storage, which stays valid until the buffers are released. The length
// must match what QUERYBUF reported, or the mapping fails. FakeMunmap therefore has nothing to
// free.
void* FakeMmap(void*, size_t length, int, int, int fd, off_t offset)
{
    std::lock_guard lk(g_FakeLock);
    FakeDevice& d = *g_Fds.at(fd);
    const size_t index = size_t(offset) / 4096;
    if (index >= d.buffers.size() || d.buffers[index].size() != length) return MAP_FAILED;
    return d.buffers[index].data();
}

int FakeMunmap(void*, size_t) { return 0; }

// Reports readiness every time after a 2 ms pause, which sets the pace of the fake stream. When no
// frame is there, the dequeue answers EAGAIN and the capture polls again.
int FakePoll(pollfd* fds, nfds_t, int)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    fds[0].revents = POLLIN;
    return 1;
}

const tagV4l2Ops kFakeOps = {FakeOpen, FakeClose, FakeIoctl, FakeMmap, FakeMunmap, FakePoll};

// Swaps the driver calls for the fake ones around each test. Captures are local to the test bodies
// and so are gone before TearDown, which matters because their destructor still calls through the
// table.
class CameraV4l2Test : public ::testing::Test {
protected:
    void SetUp() override { SetV4l2OpsForTest(&kFakeOps); }
    void TearDown() override
    {
        SetV4l2OpsForTest(nullptr);
        std::lock_guard lk(g_FakeLock);
        g_Nodes.clear();
        g_Fds.clear();
    }
    // Keeps the pointer, not a copy. Adding a node again replaces its device, which the tests with
    // loops rely on.
    void Add(const std::string& node, FakeDevice* d) { g_Nodes[node] = d; }
};

std::string Describe(const tagCameraFormat& f)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "%dx%d@%.1f/%zu", f.width, f.height, f.maxRate(), f.intervals.size());
    return buf;
}

std::vector<std::string> DescribeAll(const std::vector<tagCameraFormat>& fs)
{
    std::vector<std::string> out;
    for (auto& f : fs) out.push_back(Describe(f));
    return out;
}

FakeDevice YuyvWebcam()
{
    FakeDevice d;
    d.card = "USB Webcam";
    d.formats = {{kPixYUYV, false, {{640, 480}, {1280, 720}}, {{1, 30}, {1, 15}}}};
    return d;
}

// Of four nodes two count as cameras: video1 can stream but not capture video, and video3 does not
// exist, so its open fails. The ranged camera must list its two ends and the two common sizes
// between them.
TEST_F(CameraV4l2Test, RecordedDevicesListTheirCapturingCamerasAndFormats)
{
    FakeDevice webcam = YuyvWebcam();
    FakeDevice stepwise;
    stepwise.card = "Stepwise Cam";
    stepwise.formats = {{kPixMJPG, true, {{320, 240}, {1920, 1080}}, {{1, 60}}}};
    FakeDevice metadata;
    metadata.card = "Webcam metadata";
    metadata.caps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
    Add("/dev/video0", &webcam);
    Add("/dev/video1", &metadata);
    Add("/dev/video2", &stepwise);

    const auto cams = ListV4l2Cameras({"/dev/video0", "/dev/video1", "/dev/video2", "/dev/video3"});
    ASSERT_EQ(cams.size(), 2u);
    EXPECT_EQ(cams[0].name, "USB Webcam");
    EXPECT_EQ(cams[1].name, "Stepwise Cam");
    EXPECT_EQ(cams[1].path, "/dev/video2");

    EXPECT_EQ(DescribeAll(ListV4l2Formats("/dev/video0")),
              (std::vector<std::string>{"640x480@30.0/2", "1280x720@30.0/2"}));
    EXPECT_EQ(DescribeAll(ListV4l2Formats("/dev/video2")),
              (std::vector<std::string>{"320x240@60.0/1", "640x480@60.0/1", "1280x720@60.0/1", "1920x1080@60.0/1"}));
}

// Each bad answer costs only its own entry: the zero and the oversized sizes go, 640x480 stays,
// and the MJPEG format disappears because its only interval is 0/0. All three must be named on
// stderr.
TEST_F(CameraV4l2Test, ImpossibleDriverAnswersLeaveTheFormatOut)
{
    FakeDevice odd;
    odd.card = "Odd";
    odd.formats = {{kPixYUYV, false, {{0, 0}, {100000, 100000}, {640, 480}}, {{1, 30}}},
                   {kPixMJPG, false, {{320, 240}}, {{0, 0}}}};
    Add("/dev/video0", &odd);
    testing::internal::CaptureStderr();
    const auto formats = ListV4l2Formats("/dev/video0");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(DescribeAll(formats), (std::vector<std::string>{"640x480@30.0/1"}));
    EXPECT_NE(err.find("0x0"), std::string::npos);
    EXPECT_NE(err.find("100000x100000"), std::string::npos);
    EXPECT_NE(err.find("0/0"), std::string::npos);
}

// A pattern that varies in both directions, so swapped channels or shifted rows show up. Luma
// stays within 16 to 235; even pixels carry one chroma channel and odd ones the other. At x=1, y=2
// the bytes are 16+13=29 and 128+10=138.
std::vector<uint8_t> YuyvFixture(int w, int h)
{
    std::vector<uint8_t> f(size_t(w) * h * 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = &f[(size_t(y) * w + x) * 2];
            p[0] = uint8_t(16 + (x * 7 + y * 3) % 220);
            p[1] = uint8_t((x & 1) ? 128 + (y * 5) % 100 : 128 - (x * 3) % 100);
        }
    return f;
}

// Filled by the callback on the capture thread while the test polls count(), so both sides take
// the lock.
struct Collected {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> frames;
    size_t count()
    {
        std::lock_guard lk(lock);
        return frames.size();
    }
};

// Polls about every 5 ms, 600 times by default, and returns as soon as the condition holds. The
// last check catches a change made during the final sleep.
bool WaitFor(const std::function<bool()>& cond, int ms = 3000)
{
    for (int i = 0; i < ms / 5; ++i) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return cond();
}

// In the first row 15 is one of the listed intervals and is set. In the second the device refuses,
// and the capture must report the device's own 1/30 instead of the asked rate.
TEST_F(CameraV4l2Test, OpensWithTheChosenFormatAndRateOrKeepsTheDevicesOwnRate)
{
    struct Row {
        bool refuse;
        double asked;
        double expected;
    };
    for (const Row& row : {Row{false, 15.0, 15.0}, Row{true, 15.0, 30.0}}) {
        FakeDevice cam = YuyvWebcam();
        cam.refuseSParm = row.refuse;
        cam.frames = {YuyvFixture(640, 480)};
        Add("/dev/video0", &cam);
        const auto formats = ListV4l2Formats("/dev/video0");
        auto capture = OpenV4l2Camera({"USB Webcam", "/dev/video0"}, formats[0], row.asked);
        ASSERT_TRUE(capture);
        EXPECT_DOUBLE_EQ(capture->rate(), row.expected) << row.refuse;
        EXPECT_EQ(cam.fmtW, 640u);
        EXPECT_EQ(cam.fmtPix, kPixYUYV);
        if (!row.refuse) {
            // Shows that the rate reached the driver and was not merely echoed by rate().
            EXPECT_EQ(cam.interval.denominator, 15u);
        }
        Collected got;
        ASSERT_TRUE(capture->start([&](const uint8_t* px, int32_t w, int32_t h, uint64_t) {
            std::lock_guard lk(got.lock);
            // Copied because the capture reuses its pixel buffer for the next frame.
            got.frames.emplace_back(px, px + size_t(w) * h * 4);
        }));
        EXPECT_TRUE(WaitFor([&] { return got.count() >= 3; }));
        capture->stop();
        EXPECT_FALSE(capture->running());
        const size_t n = got.count();
        // At 2 ms per poll a thread still running would add several frames in this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(got.count(), n) << "no frame after stop";
    }
}

// The format lists 640x480 but the driver answers 640x478. Its buffers then hold 611840 bytes; a
// capture that kept the asked height would want 614400 and refuse every frame, so the wait below
// would fail.
TEST_F(CameraV4l2Test, TheSizeTheDriverAnswersIsTheCapturesSize)
{
    FakeDevice cam = YuyvWebcam();
    cam.answerW = 640;
    cam.answerH = 478;
    cam.frames = {YuyvFixture(640, 478)};
    Add("/dev/video0", &cam);
    const auto formats = ListV4l2Formats("/dev/video0");
    auto capture = OpenV4l2Camera({"USB Webcam", "/dev/video0"}, formats[0], 30);
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->width(), 640);
    EXPECT_EQ(capture->height(), 478);
    Collected got;
    std::vector<std::pair<int, int>> sizes;
    ASSERT_TRUE(capture->start([&](const uint8_t* px, int32_t w, int32_t h, uint64_t) {
        std::lock_guard lk(got.lock);
        got.frames.emplace_back(px, px + size_t(w) * h * 4);
        sizes.emplace_back(w, h);
    }));
    EXPECT_TRUE(WaitFor([&] { return got.count() >= 2; }));
    capture->stop();
    // Read without the lock, since the capture has been stopped and the callback no longer runs.
    for (const auto& [w, h] : sizes) EXPECT_EQ(std::make_pair(w, h), std::make_pair(640, 478));
}

TEST_F(CameraV4l2Test, ShortOrCorruptFramesAreSkippedWithOneLine)
{
    // A buffer shorter than the image, and a truncated MJPEG picture.
    FakeDevice shortYuyv = YuyvWebcam();
    // Half of the 614400 bytes a 640x480 picture needs. The fake still claims the full size, so
    // the capture must cut the claim to the mapping and then refuse the frame as too short.
    shortYuyv.bufferLength = 640 * 480;
    shortYuyv.frames = {YuyvFixture(640, 480)};
    FakeDevice mjpg;
    mjpg.card = "MJPG cam";
    mjpg.formats = {{kPixMJPG, false, {{64, 48}}, {{1, 30}}}};
    // Long enough to pass the decoder's own length check, so it is libjpeg that has to reject it.
    std::vector<uint8_t> truncated = {0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
    mjpg.frames = {truncated};
    for (FakeDevice* dev : {&shortYuyv, &mjpg}) {
        Add("/dev/video0", dev);
        const auto formats = ListV4l2Formats("/dev/video0");
        ASSERT_FALSE(formats.empty());
        auto capture = OpenV4l2Camera({dev->card, "/dev/video0"}, formats[0], 30);
        ASSERT_TRUE(capture);
        std::atomic<int> delivered{0};
        testing::internal::CaptureStderr();
        ASSERT_TRUE(capture->start([&](const uint8_t*, int32_t, int32_t, uint64_t) { ++delivered; }));
        WaitFor([&] {
            std::lock_guard lk(g_FakeLock);
            // The fifth frame is taken only after four have been handled, enough to tell one line
            // per capture from one per frame.
            return dev->nextFrame >= 5;
        });
        capture->stop();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(delivered.load(), 0) << dev->card;
        // Counts line ends. Each device gets a new capture, and with it a new allowance of one
        // line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

// ---- conversions against outside tools ----

std::string TempPath(const char* name) { return ::testing::TempDir() + name; }

// A file that cannot be opened gives an empty vector, which the size checks in the tests then
// report.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& data)
{
    // The stream is a temporary that closes at the end of this statement, so the data is on disk
    // before an outside tool reads it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// Largest difference between two bytes at the same position. It stops at the shorter input, so
// callers compare the sizes first. With ignoreAlpha each fourth byte is passed over.
int MaxDiff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, bool ignoreAlpha)
{
    int worst = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (ignoreAlpha && i % 4 == 3) continue;
        worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    }
    return worst;
}

// Allows a difference of two per byte for rounding, alpha included. The final check takes one byte
// from the 6144 that 64x48 needs, and the conversion must refuse it.
TEST(CameraConversion, YuyvMatchesFfmpegWithinTwo)
{
    if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg missing";
    const int w = 64, h = 48;
    const auto yuyv = YuyvFixture(w, h);
    const std::string in = TempPath("cam_fixture.yuyv"), out = TempPath("cam_fixture.bgra");
    WriteAll(in, yuyv);
    const std::string cmd = "ffmpeg -loglevel error -y -f rawvideo -pix_fmt yuyv422 -s 64x48 -i " + in +
                            " -f rawvideo -pix_fmt bgra " + out;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const auto expected = ReadAll(out);
    std::vector<uint8_t> got(size_t(w) * h * 4);
    ASSERT_TRUE(ConvertYuyvToBgra(yuyv.data(), yuyv.size(), w, h, got.data()));
    ASSERT_EQ(expected.size(), got.size());
    EXPECT_LE(MaxDiff(got, expected, false), 2);
    EXPECT_FALSE(ConvertYuyvToBgra(yuyv.data(), yuyv.size() - 1, w, h, got.data()));
}

TEST(CameraConversion, MjpegMatchesImageMagickWithinTwoAndRefusesTruncation)
{
    if (std::system("command -v convert >/dev/null") != 0) GTEST_SKIP() << "ImageMagick missing";
    const int w = 40, h = 30;
    // A gradient PPM made into a JPEG by ImageMagick, decoded by both.
    std::string ppm = "P6\n40 30\n255\n";
    // The factors keep each channel within one byte: at most 234, 232 and 204 in the far corner.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ppm += {char(x * 6), char(y * 8), char((x + y) * 3)};
    const std::string src = TempPath("cam_grad.ppm"), jpg = TempPath("cam_grad.jpg"), ref = TempPath("cam_ref.bgra");
    WriteAll(src, std::vector<uint8_t>(ppm.begin(), ppm.end()));
    ASSERT_EQ(std::system(("convert " + src + " -quality 90 -sampling-factor 4:2:2 " + jpg).c_str()), 0);
    ASSERT_EQ(std::system(("convert " + jpg + " -depth 8 BGRA:" + ref).c_str()), 0);
    const auto jpeg = ReadAll(jpg);
    const auto expected = ReadAll(ref);
    std::vector<uint8_t> got(size_t(w) * h * 4);
    ASSERT_TRUE(DecodeMjpegToBgra(jpeg.data(), jpeg.size(), w, h, got.data()));
    ASSERT_EQ(expected.size(), got.size());
    // Alpha is left out, as a JPEG carries none and each tool fills it in by itself.
    EXPECT_LE(MaxDiff(got, expected, true), 2);
    // Half a file still has a valid header, so this depends on the decoder counting libjpeg's
    // warnings. The line after it asks for a width of 41 against the header's 40.
    EXPECT_FALSE(DecodeMjpegToBgra(jpeg.data(), jpeg.size() / 2, w, h, got.data()));
    EXPECT_FALSE(DecodeMjpegToBgra(jpeg.data(), jpeg.size(), w + 1, h, got.data()));
}

// ---- the synthetic camera ----

TEST(SyntheticCamera, AnswersASizeRequestAsADriverDoes)
{
    struct Row {
        const char* value;
        int askW, askH;
        int gotW, gotH;
    };
    // Nearest means the smallest sum of width and height differences. 1000x700 is 280+20=300 from
    // 1280x720 but 360+220=580 from 640x480; 600x400 is only 40+80=120 from 640x480.
    const Row rows[] = {
        {"1", 1280, 720, 1280, 720},                     // a size it lists
        {"1", 1000, 700, 1280, 720},                     // the nearest listed
        {"1", 600, 400, 640, 480},                       //
        {"1280x720@30>1280x718", 1280, 720, 1280, 718},  // the variable's answer
        {"1280x720@30>0x718", 1280, 720, 1280, 720},     // not a size: the default formats
    };
    for (const Row& row : rows) {
        setenv("SCRENVO_TEST_CAMERA", row.value, 1);
        const auto cams = ListCameras();
        ASSERT_FALSE(cams.empty());
        // The tests take the synthetic camera as the last in the list, so real cameras on the
        // machine do not get in the way.
        auto capture = OpenCamera(cams.back(), {kPixYUYV, row.askW, row.askH, {{1, 30}}}, 30);
        ASSERT_TRUE(capture) << row.value;
        EXPECT_EQ(capture->width(), row.gotW) << row.value << " " << row.askW;
        EXPECT_EQ(capture->height(), row.gotH) << row.value << " " << row.askW;
        std::mutex lock;
        std::pair<int, int> size;
        ASSERT_TRUE(capture->start([&](const uint8_t*, int32_t w, int32_t h, uint64_t) {
            std::lock_guard lk(lock);
            size = {w, h};
        }));
        EXPECT_TRUE(WaitFor([&] {
            std::lock_guard lk(lock);
            // Width stays zero until the first callback, which makes it the sign that a frame has
            // arrived.
            return size.first != 0;
        }));
        capture->stop();
        EXPECT_EQ(size, std::make_pair(row.gotW, row.gotH)) << row.value;
    }
    unsetenv("SCRENVO_TEST_CAMERA");
}

TEST(SyntheticCamera, ListsItsFormatsFromTheVariableAndNumbersItsFrames)
{
    struct Row {
        const char* value;
        std::vector<std::string> formats;
    };
    // The last value has the right form but a width of zero, so it is dropped and the three
    // default formats are listed, just as for "1".
    const Row rows[] = {
        {"1", {"1280x720@30.0/1", "640x480@30.0/1", "1920x1080@15.0/1"}},
        {"320x240@60", {"320x240@60.0/1"}},
        {"0x240@60", {"1280x720@30.0/1", "640x480@30.0/1", "1920x1080@15.0/1"}},
    };
    for (const Row& row : rows) {
        setenv("SCRENVO_TEST_CAMERA", row.value, 1);
        EXPECT_TRUE(SyntheticCameraEnabled());
        EXPECT_EQ(DescribeAll(SyntheticCameraFormats()), row.formats) << row.value;
    }
    // At 320 pixels each of the 32 stripes is 10 wide, enough for the number to be read back, and
    // 100 frames a second keeps the test short.
    setenv("SCRENVO_TEST_CAMERA", "320x240@100", 1);
    const auto cams = ListCameras();
    ASSERT_FALSE(cams.empty());
    EXPECT_EQ(cams.back().name, kSyntheticCameraName);
    auto capture = OpenCamera(cams.back(), ListCameraFormats(cams.back())[0], 100);
    ASSERT_TRUE(capture);
    std::mutex lock;
    std::vector<int64_t> numbers;
    ASSERT_TRUE(capture->start([&](const uint8_t* px, int32_t w, int32_t h, uint64_t) {
        std::lock_guard lk(lock);
        numbers.push_back(SyntheticFrameNumber(px, w, h));
    }));
    auto count = [&] {
        std::lock_guard lk(lock);
        return numbers.size();
    };
    ASSERT_TRUE(WaitFor([&] { return count() >= 5; }));
    PauseSyntheticCamera(true);
    // Lets a frame that was already under way when the flag was set arrive before the count is
    // taken. The next wait spans about six frame periods, in which nothing may come.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const size_t paused = count();
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(count(), paused);
    // The pause is shared by the whole process, so it has to be lifted for this capture and for
    // later tests.
    PauseSyntheticCamera(false);
    ASSERT_TRUE(WaitFor([&] { return count() >= paused + 3; }));
    capture->stop();
    std::lock_guard lk(lock);
    // The number advances only with drawn frames, so the sequence must run on from zero without a
    // gap, even across the pause.
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], int64_t(i));
    // The environment outlives the test, and a value left set would add the synthetic camera to
    // later ones.
    unsetenv("SCRENVO_TEST_CAMERA");
    EXPECT_FALSE(SyntheticCameraEnabled());
}

}  // namespace
