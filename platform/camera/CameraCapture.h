#pragma once
// Cameras for the camera window: the list of cameras, the capture formats
// of one camera (pixel format, frame size, frame rates) and a capture that
// hands every frame, converted to 32-bit B, G, R, A pixels (rows top first,
// width x 4 bytes apart, alpha 255), to a sink on its own capture thread.
//
// Backends: V4L2 device nodes (/dev/video*) and, when SCRENVO_TEST_CAMERA
// is set, the synthetic "Screnvo Test Camera" (numbered stripe frames).
// A format or frame that the driver describes impossibly is left out with
// one line on stderr; nothing is read past a buffer the driver handed out.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zem::camera {

// Four-character pixel codes as V4L2 spells them (first character lowest).
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t kPixYUYV = FourCC('Y', 'U', 'Y', 'V');
constexpr uint32_t kPixMJPG = FourCC('M', 'J', 'P', 'G');

// One frame interval, num / den seconds.
struct tagCameraInterval {
    uint32_t num = 0;
    uint32_t den = 0;
    double rate() const { return num ? double(den) / num : 0.0; }
};

struct tagCameraFormat {
    uint32_t pixelFormat = 0;
    int32_t width = 0;
    int32_t height = 0;
    // The driver's order; the first is the format's own (highest) rate.
    std::vector<tagCameraInterval> intervals;
    double maxRate() const { return intervals.empty() ? 0.0 : intervals.front().rate(); }
};

struct tagCameraDevice {
    std::string name;  // the card name shown to the user
    std::string path;  // device node, or "synthetic"
};

// Cameras that can capture, in device-node order, the synthetic one last.
std::vector<tagCameraDevice> ListCameras();
// The capture formats of one camera; empty when it cannot be asked.
std::vector<tagCameraFormat> ListCameraFormats(const tagCameraDevice& device);

// Frame sink: pixels valid only during the call; captureMs is the
// GetTickCount64 time the frame was taken. Runs on the capture thread.
using CameraFrameSink = std::function<void(const uint8_t* bgra, int32_t width, int32_t height, uint64_t captureMs)>;

// One open camera. open/start/stop from one thread (the window's); the sink
// runs on the capture thread between start and the end of stop.
class ICameraCapture {
public:
    virtual ~ICameraCapture() = default;
    // Starts capturing; false when the capture thread could not start.
    virtual bool start(CameraFrameSink sink) = 0;
    // Ends the capture and joins its thread; no sink call follows.
    virtual void stop() = 0;
    virtual bool running() const = 0;
    // The rate the device runs at (the asked one, or the device's own when
    // it refused the asked one).
    virtual double rate() const = 0;
    // The frame size the device accepted; a driver may adjust the asked one,
    // and every frame has this size.
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    // Frames delivered since start.
    virtual uint64_t frames() const = 0;
};

// Opens `device` with `format` at `rate` frames per second; a device that
// refuses the rate keeps its own. NULL when the device cannot be opened or
// refuses the format.
std::unique_ptr<ICameraCapture> OpenCamera(const tagCameraDevice& device, const tagCameraFormat& format, double rate);

// The synthetic camera: whether SCRENVO_TEST_CAMERA lists it, its formats
// (three by default, or the one "WxH@FPS" of the variable; "WxH@FPS>AxB"
// lists WxH but delivers AxB, as a driver that adjusts the size), and a pause
// switch for tests (a paused camera sends no frames).
constexpr const char* kSyntheticCameraName = "Screnvo Test Camera";
bool SyntheticCameraEnabled();
std::vector<tagCameraFormat> SyntheticCameraFormats();
void PauseSyntheticCamera(bool paused);
// The frame number a synthetic frame carries in its stripes, -1 when the
// picture holds none.
int64_t SyntheticFrameNumber(const uint8_t* bgra, int32_t width, int32_t height);

// Pixel conversions of the V4L2 backend, shared with the tests. YUYV
// through libswscale (false when the size is unusable or the source is
// shorter than width x height x 2); MJPEG through libjpeg (false on a
// corrupt or truncated picture, or one whose size differs).
bool ConvertYuyvToBgra(const uint8_t* src, size_t srcBytes, int32_t width, int32_t height, uint8_t* dst);
bool DecodeMjpegToBgra(const uint8_t* src, size_t srcBytes, int32_t width, int32_t height, uint8_t* dst);

}  // namespace zem::camera
