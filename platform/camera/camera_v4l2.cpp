// Cameras through V4L2: device nodes with the video-capture capability,
// their formats, and memory-mapped streaming on a capture thread. Every
// answer of the driver is checked before it sizes a buffer or a copy.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

extern "C" {
#include <jpeglib.h>
#include <libswscale/swscale.h>
}
#include <csetjmp>

#include "CameraV4l2.h"

namespace zem::camera {
namespace {

// ioctl is variadic, so it cannot stand in the table as a plain function pointer; this gives it a
// fixed signature. RealOpen does the same for open.
int RealIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int RealOpen(const char* path, int flags) { return ::open(path, flags); }

const tagV4l2Ops kRealOps = {RealOpen, ::close, RealIoctl, ::mmap, ::munmap, ::poll};
// Every device call goes through this pointer, from the caller's thread and from the capture
// thread. It is read without a lock, so change it only while no capture exists.
const tagV4l2Ops* g_Ops = &kRealOps;

// Frames no camera delivers; larger answers are a driver fault.
constexpr int32_t kMaxSide = 16384;

// Repeats a request that a signal interrupted, so callers see only real results. Other failures
// come back as a negative value with errno untouched, which Run needs to tell EAGAIN from the
// rest.
int Xioctl(int fd, unsigned long request, void* arg)
{
    int r;
    do r = g_Ops->ioctl(fd, request, arg);
    while (r < 0 && errno == EINTR);
    return r;
}

// Closes a device node when it goes out of scope.
class DeviceFd {
public:
    // A failed open leaves -1, which callers test through get(). O_NONBLOCK keeps calls on the
    // node from waiting, and O_CLOEXEC keeps the descriptor out of programs the process starts.
    explicit DeviceFd(const std::string& path) : m_Fd(g_Ops->open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC)) {}
    ~DeviceFd()
    {
        if (m_Fd >= 0) g_Ops->close(m_Fd);
    }
    // A copy would close the same descriptor twice, and by then the number could belong to another
    // file.
    DeviceFd(const DeviceFd&) = delete;
    DeviceFd& operator=(const DeviceFd&) = delete;
    int get() const { return m_Fd; }

private:
    int m_Fd;
};

// Spells a pixel format code for log lines, lowest byte first: 0x56595559 gives 0x59, 0x55, 0x59,
// 0x56, which reads "YUYV".
std::string FourCCText(uint32_t code)
{
    std::string s;
    for (int i = 0; i < 4; ++i) s += char((code >> (8 * i)) & 0xff);
    return s;
}

// Compares as unsigned, before ListV4l2Formats casts to int32_t, so a huge driver value cannot
// turn into a negative size. A rejected size is logged and only that size is dropped.
bool SizeUsable(const std::string& path, uint32_t pix, uint32_t w, uint32_t h)
{
    if (w >= 1 && h >= 1 && w <= uint32_t(kMaxSide) && h <= uint32_t(kMaxSide)) return true;
    std::fprintf(stderr, "camera %s: %s size %ux%u left out\n", path.c_str(), FourCCText(pix).c_str(), w, h);
    return false;
}

// With V4L2_CAP_DEVICE_CAPS set, capabilities describes the whole physical device and device_caps
// just this node. A webcam's metadata node would otherwise pass as a camera because its sibling
// node captures video. Streaming is required too, as MapBuffers knows no read() path.
bool CanCapture(const v4l2_capability& cap)
{
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) && (caps & V4L2_CAP_STREAMING);
}

// Collects the frame intervals of one format and size. An empty result, whether the driver lists
// none or all are rejected, makes ListV4l2Formats drop that size.
std::vector<tagCameraInterval> ListIntervals(int fd, const std::string& path, uint32_t pix, uint32_t w, uint32_t h)
{
    std::vector<tagCameraInterval> out;
    // The driver ends the list by failing the request; the bound also ends it for a driver that
    // never does.
    for (uint32_t i = 0; i < 64; ++i) {
        v4l2_frmivalenum iv{};
        iv.index = i;
        iv.pixel_format = pix;
        iv.width = w;
        iv.height = h;
        if (Xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &iv) < 0) break;
        // An interval is a fraction of a second, so a zero in either part would give a rate of
        // zero or a division by zero later on.
        auto add = [&](const v4l2_fract& f) {
            if (f.numerator == 0 || f.denominator == 0) {
                std::fprintf(stderr, "camera %s: %s %ux%u interval %u/%u left out\n", path.c_str(),
                             FourCCText(pix).c_str(), w, h, f.numerator, f.denominator);
                return;
            }
            out.push_back({f.numerator, f.denominator});
        };
        if (iv.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            add(iv.discrete);
            continue;
        }
        // A range: its shortest interval (the highest rate) and its longest.
        add(iv.stepwise.min);
        // Compares the raw fractions, so a range with identical ends adds one entry instead of
        // two.
        if (std::memcmp(&iv.stepwise.min, &iv.stepwise.max, sizeof(v4l2_fract)) != 0) add(iv.stepwise.max);
        break;
    }
    return out;
}

}  // namespace

// Null brings the real calls back. The table is kept by pointer and must outlive its use.
void SetV4l2OpsForTest(const tagV4l2Ops* ops) { g_Ops = ops ? ops : &kRealOps; }

// Keeps the order of the given nodes. A node that does not open or does not answer the capability
// query is passed over silently, since absent and busy nodes are ordinary.
std::vector<tagCameraDevice> ListV4l2Cameras(const std::vector<std::string>& nodes)
{
    std::vector<tagCameraDevice> out;
    for (const auto& node : nodes) {
        DeviceFd fd(node);
        if (fd.get() < 0) continue;
        v4l2_capability cap{};
        if (Xioctl(fd.get(), VIDIOC_QUERYCAP, &cap) < 0 || !CanCapture(cap)) continue;
        // The card name is a fixed array that may be filled to its last byte without a terminator,
        // hence the bounded length.
        const char* card = reinterpret_cast<const char*>(cap.card);
        out.push_back({std::string(card, strnlen(card, sizeof(cap.card))), node});
    }
    return out;
}

// Walks three nested driver lists: pixel formats, the sizes of each, and the intervals of each
// size. What it returns is only an offer; V4l2Capture::open still checks what the driver really
// sets.
std::vector<tagCameraFormat> ListV4l2Formats(const std::string& path)
{
    std::vector<tagCameraFormat> out;
    DeviceFd fd(path);
    if (fd.get() < 0) return out;
    for (uint32_t fi = 0; fi < 64; ++fi) {
        v4l2_fmtdesc desc{};
        desc.index = fi;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (Xioctl(fd.get(), VIDIOC_ENUM_FMT, &desc) < 0) break;
        const uint32_t pix = desc.pixelformat;
        // Only what the capture converts.
        if (pix != kPixYUYV && pix != kPixMJPG) continue;
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        for (uint32_t si = 0; si < 256; ++si) {
            v4l2_frmsizeenum fs{};
            fs.index = si;
            fs.pixel_format = pix;
            if (Xioctl(fd.get(), VIDIOC_ENUM_FRAMESIZES, &fs) < 0) break;
            if (fs.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
                sizes.emplace_back(fs.discrete.width, fs.discrete.height);
                continue;
            }
            // A range: its ends, and the two common sizes that lie inside.
            const auto& sw = fs.stepwise;
            sizes.emplace_back(sw.min_width, sw.min_height);
            for (auto [w, h] : {std::pair<uint32_t, uint32_t>{640, 480}, {1280, 720}}) {
                // For a range of 320x240 to 1920x1080 both common sizes are added, giving four
                // entries. For one that starts at 640x480, isEnd keeps that size from being listed
                // twice.
                const bool inside = w >= sw.min_width && w <= sw.max_width && h >= sw.min_height && h <= sw.max_height;
                const bool isEnd = (w == sw.min_width && h == sw.min_height) ||
                                   (w == sw.max_width && h == sw.max_height);
                if (inside && !isEnd) sizes.emplace_back(w, h);
            }
            // A range whose two ends are equal has already been added as its minimum.
            if (sw.max_width != sw.min_width || sw.max_height != sw.min_height)
                sizes.emplace_back(sw.max_width, sw.max_height);
            break;
        }
        for (auto [w, h] : sizes) {
            if (!SizeUsable(path, pix, w, h)) continue;
            tagCameraFormat f;
            f.pixelFormat = pix;
            f.width = int32_t(w);
            f.height = int32_t(h);
            f.intervals = ListIntervals(fd.get(), path, pix, w, h);
            if (f.intervals.empty()) continue;
            out.push_back(std::move(f));
        }
    }
    return out;
}

// Expects packed rows of two bytes per pixel and a dst of width * height * 4 bytes. At 640x480 the
// source must hold 614400 bytes; a shorter one is refused before swscale reads it. Extra bytes at
// the end are ignored.
bool ConvertYuyvToBgra(const uint8_t* src, size_t srcBytes, int32_t width, int32_t height, uint8_t* dst)
{
    if (width < 2 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    if (srcBytes < size_t(width) * size_t(height) * 2) return false;
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_YUYV422, width, height, AV_PIX_FMT_BGRA,
                                     SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!sws) return false;
    const uint8_t* srcPlanes[4] = {src, nullptr, nullptr, nullptr};
    const int srcStride[4] = {width * 2, 0, 0, 0};
    uint8_t* dstPlanes[4] = {dst, nullptr, nullptr, nullptr};
    const int dstStride[4] = {width * 4, 0, 0, 0};
    const int rows = sws_scale(sws, srcPlanes, srcStride, 0, height, dstPlanes, dstStride);
    sws_freeContext(sws);
    // Fewer rows than asked means the picture is incomplete, so it counts as a failure.
    return rows == height;
}

namespace {

// mgr must stay the first member: libjpeg hands back a pointer to it, and OnJpegError casts that
// pointer to the whole struct to reach jump.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg's own handler ends the process, and the library does not expect this one to return. The
// jump lands at the setjmp in DecodeMjpegToBgra, which cleans up and returns false.
[[noreturn]] void OnJpegError(j_common_ptr info)
{
    auto* err = reinterpret_cast<JpegError*>(info->err);
    std::longjmp(err->jump, 1);
}

// Silences libjpeg's text output; Deliver writes its own single line for a bad frame.
void OnJpegMessage(j_common_ptr) {}

// A truncated picture makes libjpeg pad with grey and warn: count the
// warnings so such a frame is refused rather than shown half grey.
void OnJpegWarning(j_common_ptr info, int level)
{
    if (level < 0) info->err->num_warnings++;
}

}  // namespace

// Decodes straight into dst, which must hold width * height * 4 bytes. After a false return dst
// may already contain some rows, so the caller must not show it.
bool DecodeMjpegToBgra(const uint8_t* src, size_t srcBytes, int32_t width, int32_t height, uint8_t* dst)
{
    if (srcBytes < 4 || srcBytes > (1u << 30)) return false;
    jpeg_decompress_struct info{};
    JpegError err{};
    // jpeg_std_error fills the whole table with defaults, so the three replacements have to follow
    // it.
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnJpegError;
    err.mgr.output_message = OnJpegMessage;
    err.mgr.emit_message = OnJpegWarning;
    // Set before the first libjpeg call that can fail. info starts zeroed, so destroying it here
    // is valid even when the error came while it was being created.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, src, static_cast<unsigned long>(srcBytes));
    // The picture's own size must equal the expected one before a row is written, because dst was
    // sized from width and height and not from the header.
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK || int32_t(info.image_width) != width ||
        int32_t(info.image_height) != height) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    info.out_color_space = JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = dst + size_t(info.output_scanline) * size_t(width) * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    // Read after the finish call, so warnings raised at the end of the data count as well.
    const bool clean = err.mgr.num_warnings == 0;
    jpeg_destroy_decompress(&info);
    return clean;
}

namespace {

class V4l2Capture final : public CameraThread {
public:
    // stop() has to run here and not in the base destructor: the thread runs this class's Run,
    // which uses the mappings and the descriptor. Then the order is unmap, release the driver's
    // buffers with a count of zero, close. It also cleans up after an open() that failed half way.
    ~V4l2Capture() override
    {
        stop();
        for (auto& b : m_Buffers)
            if (b.data) g_Ops->munmap(b.data, b.length);
        if (m_Fd >= 0) {
            v4l2_requestbuffers req{};
            req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            req.memory = V4L2_MEMORY_MMAP;
            Xioctl(m_Fd, VIDIOC_REQBUFS, &req);
            g_Ops->close(m_Fd);
        }
    }

    // The format comes first, since the driver sizes its buffers by it and commonly refuses to
    // change it once they exist. On failure the descriptor and any mappings stay in the members
    // for the destructor to release, so a failed object can only be destroyed.
    bool open(const tagCameraDevice& device, const tagCameraFormat& format, double rate)
    {
        m_Path = device.path;
        m_Fd = g_Ops->open(device.path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (m_Fd < 0) return false;
        v4l2_format fmt{};
        fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        fmt.fmt.pix.width = uint32_t(format.width);
        fmt.fmt.pix.height = uint32_t(format.height);
        fmt.fmt.pix.pixelformat = format.pixelFormat;
        fmt.fmt.pix.field = V4L2_FIELD_NONE;
        if (Xioctl(m_Fd, VIDIOC_S_FMT, &fmt) < 0) return false;
        // A driver may answer with another size than asked (its nearest);
        // that size is what every frame has, and the window asks for it. A
        // different pixel format, or a size we cannot convert, is refused.
        const int32_t w = int32_t(fmt.fmt.pix.width);
        const int32_t h = int32_t(fmt.fmt.pix.height);
        // A width or height beyond the int32_t range becomes negative in the cast and fails the
        // lower bounds.
        if (fmt.fmt.pix.pixelformat != format.pixelFormat || w < 2 || h < 1 || w > kMaxSide || h > kMaxSide)
            return false;
        // A stride of zero is taken as packed. At width 640 a packed row has 1280 bytes; an answer
        // of 1344 would shear the picture and is refused.
        if (fmt.fmt.pix.pixelformat == kPixYUYV && fmt.fmt.pix.bytesperline != 0 &&
            fmt.fmt.pix.bytesperline != uint32_t(w) * 2)
            return false;  // padded rows: the conversion takes packed ones
        m_Pix = format.pixelFormat;
        m_Width = w;
        m_Height = h;
        m_Rate = SetRate(format, rate);
        return MapBuffers();
    }

    // Hands every buffer to the driver before streaming is switched on, so the first frames have
    // somewhere to go. Returns false if open() never got a descriptor or the driver refuses a
    // step.
    bool beforeStart() override
    {
        if (m_Fd < 0) return false;
        for (uint32_t i = 0; i < m_Buffers.size(); ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (Xioctl(m_Fd, VIDIOC_QBUF, &buf) < 0) return false;
        }
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        return Xioctl(m_Fd, VIDIOC_STREAMON, &type) == 0;
    }

    // Stopping the stream also takes all buffers off the driver's queue, which is why beforeStart
    // queues them anew each time.
    void afterStop() override
    {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Xioctl(m_Fd, VIDIOC_STREAMOFF, &type);
    }
    double rate() const override { return m_Rate; }
    int32_t width() const override { return m_Width; }
    int32_t height() const override { return m_Height; }

private:
    struct Mapped {
        void* data = nullptr;
        size_t length = 0;
    };

    // Returns the rate the capture reports, and never fails: when the driver cannot set a rate or
    // refuses, the device's own rate stands. Without a usable own interval it falls back to the
    // format's highest rate.
    double SetRate(const tagCameraFormat& format, double rate)
    {
        v4l2_streamparm parm{};
        parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        const bool canSet = Xioctl(m_Fd, VIDIOC_G_PARM, &parm) == 0 &&
                            (parm.parm.capture.capability & V4L2_CAP_TIMEPERFRAME) != 0;
        // Copied now because the same struct is reused for the request below, which overwrites the
        // interval.
        const v4l2_fract own = parm.parm.capture.timeperframe;
        const double ownRate = own.numerator ? double(own.denominator) / own.numerator : format.maxRate();
        if (!canSet || rate <= 0) return ownRate;
        // The format's own interval nearest the asked rate, else 1/rate.
        v4l2_fract want{1000, uint32_t(rate * 1000.0 + 0.5)};
        // Taking the listed fraction sends the driver a value it named itself: 15 becomes 1/15
        // rather than 1000/15000. An unlisted 29.97 goes out as 1000/29970.
        for (const auto& iv : format.intervals)
            if (std::abs(iv.rate() - rate) < 0.01) want = {iv.num, iv.den};
        parm.parm.capture.timeperframe = want;
        if (Xioctl(m_Fd, VIDIOC_S_PARM, &parm) < 0) return ownRate;
        const v4l2_fract got = parm.parm.capture.timeperframe;
        // The driver writes back the interval it chose, which may differ from the request. If it
        // leaves a zero there, the asked rate is reported.
        return got.numerator && got.denominator ? double(got.denominator) / got.numerator : rate;
    }

    // Asks for four buffers, but the driver may grant fewer or more; any number from one up works,
    // and at most 32 are mapped.
    bool MapBuffers()
    {
        v4l2_requestbuffers req{};
        req.count = 4;
        req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        req.memory = V4L2_MEMORY_MMAP;
        if (Xioctl(m_Fd, VIDIOC_REQBUFS, &req) < 0 || req.count < 1) return false;
        const uint32_t count = req.count > 32 ? 32 : req.count;
        for (uint32_t i = 0; i < count; ++i) {
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            buf.index = i;
            if (Xioctl(m_Fd, VIDIOC_QUERYBUF, &buf) < 0 || buf.length == 0) return false;
            void* p = g_Ops->mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, m_Fd, buf.m.offset);
            if (p == MAP_FAILED) return false;
            // Stored only after a successful mapping, so the destructor never meets MAP_FAILED and
            // can undo a loop that stopped part way.
            m_Buffers.push_back({p, buf.length});
        }
        m_Pixels.resize(size_t(m_Width) * size_t(m_Height) * 4);
        return true;
    }

    // The capture thread's loop: wait, take a filled buffer, deliver it, give it back. Any driver
    // error other than an interruption or an empty queue ends the loop, for instance when the
    // camera is unplugged.
    void Run() override
    {
        while (!stopRequested()) {
            pollfd pfd{m_Fd, POLLIN, 0};
            // The 100 ms limit bounds how long a stop request can go unnoticed while no frames
            // arrive.
            const int r = g_Ops->poll(&pfd, 1, 100);
            if (r < 0 && errno != EINTR) break;
            if (r <= 0) continue;
            v4l2_buffer buf{};
            buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
            buf.memory = V4L2_MEMORY_MMAP;
            if (Xioctl(m_Fd, VIDIOC_DQBUF, &buf) < 0) {
                // The descriptor is non-blocking, so a wake-up without a filled buffer ends here
                // and not in a wait.
                if (errno == EAGAIN) continue;
                break;
            }
            if (buf.index < m_Buffers.size() && !(buf.flags & V4L2_BUF_FLAG_ERROR)) Deliver(m_Buffers[buf.index], buf);
            // Given back only after Deliver has read it, as the driver may overwrite a queued
            // buffer at once. Damaged frames are returned too, or the queue would run dry.
            if (Xioctl(m_Fd, VIDIOC_QBUF, &buf) < 0) break;
        }
    }

    // Converts one mapped buffer into m_Pixels and passes it on. A frame that cannot be converted
    // is dropped and the stream goes on.
    void Deliver(const Mapped& mapped, const v4l2_buffer& buf)
    {
        // Never past the mapping, whatever the driver says it filled.
        const size_t used = buf.bytesused < mapped.length ? buf.bytesused : mapped.length;
        const auto* src = static_cast<const uint8_t*>(mapped.data);
        const bool ok = m_Pix == kPixYUYV ? ConvertYuyvToBgra(src, used, m_Width, m_Height, m_Pixels.data())
                                          : DecodeMjpegToBgra(src, used, m_Width, m_Height, m_Pixels.data());
        if (!ok) {
            // One line per capture, not one per frame.
            if (!m_Complained)
                std::fprintf(stderr, "camera %s: unreadable %zu-byte frame skipped\n", m_Path.c_str(), used);
            m_Complained = true;
            return;
        }
        deliver(m_Pixels.data(), m_Width, m_Height);
    }

    std::string m_Path;
    int m_Fd = -1;
    uint32_t m_Pix = 0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    double m_Rate = 0;
    // Position i holds the driver's buffer i, so the index of a dequeued buffer can be used
    // directly.
    std::vector<Mapped> m_Buffers;
    // Sized once in MapBuffers and overwritten by each frame.
    std::vector<uint8_t> m_Pixels;  // capture thread only
    bool m_Complained = false;      // capture thread only
};

}  // namespace

// Returns a capture that is set up but not yet streaming. On failure the unique_ptr destroys the
// half-open object, which releases what it had acquired.
std::unique_ptr<ICameraCapture> OpenV4l2Camera(const tagCameraDevice& device, const tagCameraFormat& format,
                                               double rate)
{
    auto cap = std::make_unique<V4l2Capture>();
    if (!cap->open(device, format, rate)) return nullptr;
    return cap;
}

}  // namespace zem::camera
