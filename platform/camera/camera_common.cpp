// The camera list over both backends.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "CameraV4l2.h"

namespace zem::camera {
namespace {

// Puts the V4L2 and synthetic backends behind one camera list, and holds the thread handling their
// captures share. A device's path picks the backend: "synthetic" goes to the test camera, anything
// else to V4L2. Frames travel from Run through deliver to the sink until stop joins the thread.
constexpr const char* kSyntheticPath = "synthetic";

// /dev/videoN in the order of N.
std::vector<std::string> VideoNodes()
{
    std::vector<std::pair<long, std::string>> found;
    if (DIR* dir = opendir("/dev")) {
        while (dirent* e = readdir(dir)) {
            const std::string name = e->d_name;
            if (name.rfind("video", 0) != 0 || name.size() == 5) continue;
            char* end = nullptr;
            const long n = std::strtol(name.c_str() + 5, &end, 10);
            // Digits must run to the end of the name, so "video1x" is left out. Keeping N as a
            // number sorts video2 before video10.
            if (*end == '\0') found.emplace_back(n, "/dev/" + name);
        }
        closedir(dir);
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> out;
    for (auto& f : found) out.push_back(f.second);
    return out;
}

}  // namespace

bool CameraThread::start(CameraFrameSink sink)
{
    // A thread whose Run has returned stays joinable, so a restart needs stop first even when
    // running() is already false.
    if (m_Thread.joinable() || !beforeStart()) return false;
    m_Sink = std::move(sink);
    m_StopReq = false;
    m_Running = true;
    m_Frames = 0;
    m_Thread = std::thread([this] {
        Run();
        m_Running = false;
    });
    return true;
}

void CameraThread::stop()
{
    if (!m_Thread.joinable()) return;
    m_StopReq = true;
    // The join comes before afterStop, so Run can no longer be using what afterStop releases.
    m_Thread.join();
    afterStop();
    m_Running = false;
}

void CameraThread::deliver(const uint8_t* bgra, int32_t width, int32_t height)
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    ++m_Frames;
    m_Sink(bgra, width, height, uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count()));
}

std::vector<tagCameraDevice> ListCameras()
{
    auto out = ListV4l2Cameras(VideoNodes());
    if (SyntheticCameraEnabled()) out.push_back({kSyntheticCameraName, kSyntheticPath});
    return out;
}

std::vector<tagCameraFormat> ListCameraFormats(const tagCameraDevice& device)
{
    if (device.path == kSyntheticPath) return SyntheticCameraFormats();
    return ListV4l2Formats(device.path);
}

std::unique_ptr<ICameraCapture> OpenCamera(const tagCameraDevice& device, const tagCameraFormat& format, double rate)
{
    if (device.path == kSyntheticPath) return OpenSyntheticCamera(format, rate);
    return OpenV4l2Camera(device, format, rate);
}

}  // namespace zem::camera
