#pragma once
// The V4L2 backend's system calls, through one table so that tests can
// answer them with a recorded device.

#include <poll.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "CameraCapture.h"

namespace zem::camera {

struct tagV4l2Ops {
    int (*open)(const char* path, int flags);
    int (*close)(int fd);
    int (*ioctl)(int fd, unsigned long request, void* arg);
    void* (*mmap)(void* addr, size_t length, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void* addr, size_t length);
    int (*poll)(struct pollfd* fds, nfds_t count, int timeoutMs);
};

// NULL restores the real calls. Not thread safe: tests set it before use.
void SetV4l2OpsForTest(const tagV4l2Ops* ops);

// The capture-capable devices among `nodes`, named by their card names.
std::vector<tagCameraDevice> ListV4l2Cameras(const std::vector<std::string>& nodes);
std::vector<tagCameraFormat> ListV4l2Formats(const std::string& path);
std::unique_ptr<ICameraCapture> OpenV4l2Camera(const tagCameraDevice& device, const tagCameraFormat& format,
                                               double rate);

// The capture thread both backends share: start runs Run on a new thread,
// stop asks it to end and joins it. Run polls stopRequested at least every
// 100 ms and hands frames to deliver.
class CameraThread : public ICameraCapture {
public:
    ~CameraThread() override { stop(); }
    bool start(CameraFrameSink sink) override;
    void stop() override;
    bool running() const override { return m_Running; }
    uint64_t frames() const override { return m_Frames; }

protected:
    // Before the thread starts (false: not started) and after it ended.
    virtual bool beforeStart() { return true; }
    virtual void afterStop() {}
    virtual void Run() = 0;
    bool stopRequested() const { return m_StopReq; }
    void deliver(const uint8_t* bgra, int32_t width, int32_t height);

private:
    CameraFrameSink m_Sink;
    std::thread m_Thread;
    std::atomic<bool> m_StopReq{false};
    std::atomic<bool> m_Running{false};
    std::atomic<uint64_t> m_Frames{0};
};

std::unique_ptr<ICameraCapture> OpenSyntheticCamera(const tagCameraFormat& format, double rate);

}  // namespace zem::camera
