/*
 * Records what the computer is playing from PulseAudio's default monitor source and passes it to a
 * callback in 20 ms blocks of interleaved floats. Start opens the stream and runs a reader thread;
 * Stop ends both and is also called by Start and the destructor. Built without ZEM_HAVE_PULSE, the
 * same methods report that nothing can be captured.
 */
#include "InternalAudio.h"

#include <vector>

#ifdef ZEM_HAVE_PULSE
#include <pulse/error.h>
#include <pulse/simple.h>

struct CInternalAudio::Stream {
    pa_simple* pa = nullptr;
};

namespace {

pa_simple* OpenMonitor(uint32_t fragmentBytes)
{
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = CInternalAudio::kRate;
    spec.channels = CInternalAudio::kChannels;
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.fragsize = fragmentBytes;
    int error = 0;
    return pa_simple_new(nullptr, "ZEMPlayer", PA_STREAM_RECORD, "@DEFAULT_MONITOR@", "internal audio", &spec, nullptr,
                         &attr, &error);
}

// 20 ms blocks.
constexpr int32_t kBlockFrames = CInternalAudio::kRate / 50;

}  // namespace

bool CInternalAudio::ServerAnswers()
{
    pa_simple* pa = OpenMonitor(kBlockFrames * kChannels * 4);
    if (!pa) return false;
    pa_simple_free(pa);
    return true;
}

bool CInternalAudio::Start(Callback callback, void* user)
{
    Stop();
    auto stream = std::make_unique<Stream>();
    stream->pa = OpenMonitor(kBlockFrames * kChannels * 4);
    // Stream has no destructor that frees pa, so a refusal after a successful open must free it
    // here.
    if (!stream->pa || !callback) {
        if (stream->pa) pa_simple_free(stream->pa);
        return false;
    }
    m_Stream = std::move(stream);
    m_Stop = false;
    pa_simple* pa = m_Stream->pa;
    m_Thread = std::thread([this, pa, callback, user] {
        std::vector<float> block(static_cast<size_t>(kBlockFrames) * kChannels);
        int error = 0;
        // The flag is tested between blocks, so one more callback can arrive while Stop waits. The
        // callback must not call Stop itself: the thread would join itself.
        while (!m_Stop.load()) {
            if (pa_simple_read(pa, block.data(), block.size() * sizeof(float), &error) < 0) break;
            callback(user, block.data(), kBlockFrames);
        }
    });
    return true;
}

void CInternalAudio::Stop()
{
    m_Stop = true;
    // A read returns within one block: the monitor delivers silence too.
    if (m_Thread.joinable()) m_Thread.join();
    // Freed only after the join, because the reader uses this handle until it ends.
    if (m_Stream && m_Stream->pa) pa_simple_free(m_Stream->pa);
    m_Stream.reset();
}
#else
struct CInternalAudio::Stream {};
bool CInternalAudio::ServerAnswers() { return false; }
bool CInternalAudio::Start(Callback, void*) { return false; }
void CInternalAudio::Stop() {}
#endif

CInternalAudio::CInternalAudio() = default;
CInternalAudio::~CInternalAudio() { Stop(); }
