/*
 * Records playback streams on PulseAudio's threaded main loop and hands their sum to a callback,
 * block after block. Sink-input events and queries decide which streams get a Source; the reads of
 * each Source fill its own queue, and Emit adds the queues up over the next range of the clock.
 * Emit runs after every read and on a 20 ms timer, so silence goes on flowing when no stream
 * delivers. The mix's state is touched on the loop's thread or under the loop's lock. Without
 * ZEM_HAVE_PULSE the class is a set of stubs whose Start fails.
 */
#include "SystemAudioIn.h"

#include "SystemAudioQueue.h"

#ifdef ZEM_HAVE_PULSE
#include <pulse/pulseaudio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <vector>

namespace {

constexpr pa_usec_t kTickUs = 20000;
// The mix waits at most this long behind the clock for a stream's next
// block (they come every tick, a little late at times).
constexpr int64_t kTickFrames = CSystemAudioIn::kRate * kTickUs / 1000000;
// A tick is 48000 * 20000 / 1000000 = 960 frames, so this is 1920 frames, or 40 ms.
constexpr int64_t kLagFrames = 2 * kTickFrames;
// A stream that gave sound lately is waited for this long: under load the
// server delivers its blocks late, and they are sound, not a pause.
constexpr int64_t kHoldFrames = CSystemAudioIn::kRate * 3 / 10;
// The most a stream's queue holds (its clock may run apart from ours).
constexpr int64_t kMaxQueueFrames = CSystemAudioIn::kRate / 2;
// After a stall (a slow callback) no more than this is made up at once.
constexpr int64_t kMaxBlockFrames = CSystemAudioIn::kRate;
// The key of the default monitor's stream.
constexpr uint32_t kWholeMonitorKey = PA_INVALID_INDEX;

// Native-endian floats in two channels, 8 bytes a frame: the layout the callback takes, so no
// sample is converted on the way.
constexpr pa_sample_spec FloatSpec()
{
    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = CSystemAudioIn::kRate;
    spec.channels = CSystemAudioIn::kChannels;
    return spec;
}

// Parses the process id a client gave as text: "1234" gives 1234. A missing or empty text, "12a",
// "0" or a number beyond 32 bits gives false and leaves `*pid` untouched.
bool ProcessOf(const pa_proplist* props, uint32_t* pid)
{
    const char* text = props ? pa_proplist_gets(props, PA_PROP_APPLICATION_PROCESS_ID) : nullptr;
    if (!text || !*text) return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 10);
    if (*end != '\0' || v == 0 || v > 0xFFFFFFFFul) return false;
    *pid = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

struct CSystemAudioIn::Impl {
    // The stream's callbacks keep a raw pointer to this, so it lives behind a unique_ptr: moving
    // that from `sources` to `ending` does not change the address.
    struct Source {
        Impl* owner = nullptr;
        uint32_t key = 0;  // the sink input, or kWholeMonitorKey
        uint32_t sink = PA_INVALID_INDEX;
        pa_stream* stream = nullptr;
        CSystemAudioQueue queue{kChannels, kMaxQueueFrames};
        bool dead = false;
    };

    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* tick = nullptr;
    Scope scope = Scope::Computer;
    uint32_t pid = 0;
    uint32_t ownPid = static_cast<uint32_t>(getpid());
    Callback callback = nullptr;
    void* user = nullptr;
    std::map<uint32_t, std::unique_ptr<Source>> sources;
    std::vector<std::unique_ptr<Source>> ending;  // streams gone, queues not yet mixed
    pa_usec_t started = 0;
    // Where the next block starts on the clock. It also moves over frames skipped after a stall,
    // so it is not a count of the frames handed on.
    int64_t emitted = 0;
    int64_t lastTick = 0;  // the clock at the last tick
    std::vector<float> mix;
    // Read by the owner's thread without the loop's lock, hence atomic, like wholeMonitor.
    std::atomic<int32_t> streamCount{0};
    std::atomic<bool> wholeMonitor{false};

    ~Impl() { Close(); }

    // Connects to the server named by the environment (or the default
    // one); false when none answers.
    bool Connect()
    {
        loop = pa_threaded_mainloop_new();
        if (!loop) return false;
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "ZEMPlayer");
        if (!context) return false;
        pa_context_set_state_callback(
            context, [](pa_context*, void* u) { pa_threaded_mainloop_signal(static_cast<Impl*>(u)->loop, 0); }, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
        // The lock is held from before the thread starts until the wait below, so no state change
        // can slip in between the check and the wait.
        pa_threaded_mainloop_lock(loop);
        if (pa_threaded_mainloop_start(loop) < 0) {
            pa_threaded_mainloop_unlock(loop);
            return false;
        }
        pa_context_state_t state;
        // The wait gives up the lock while it sleeps and is woken by the state callback. A failed
        // or terminated context is no longer "good" and ends the loop, so a refused connection
        // returns false.
        while ((state = pa_context_get_state(context)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
            pa_threaded_mainloop_wait(loop);
        pa_threaded_mainloop_unlock(loop);
        return state == PA_CONTEXT_READY;
    }

    // Also cleans up after a Connect that failed halfway, so loop and context may each be null.
    // Sound still waiting in the queues is discarded.
    void Close()
    {
        if (loop) pa_threaded_mainloop_lock(loop);
        if (tick && context) pa_threaded_mainloop_get_api(loop)->time_free(tick);
        tick = nullptr;
        for (auto& [key, src] : sources) Release(*src);
        sources.clear();
        ending.clear();
        streamCount = 0;
        if (context) {
            // Disconnecting changes the context's state, which would call back into an Impl that
            // is being torn down.
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_set_subscribe_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        if (loop) {
            // Stopping waits for the loop's thread to end, and that thread needs the lock to
            // finish. Once it has ended, the user's callback cannot run again.
            pa_threaded_mainloop_unlock(loop);
            pa_threaded_mainloop_stop(loop);
            pa_threaded_mainloop_free(loop);
            loop = nullptr;
        }
    }

    // The callbacks go first, so that disconnecting cannot report to a Source about to be
    // destroyed. The pointer is cleared at the end, which makes a second call harmless.
    static void Release(Source& src)
    {
        if (!src.stream) return;
        pa_stream_set_read_callback(src.stream, nullptr, nullptr);
        pa_stream_set_state_callback(src.stream, nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(src.stream))) pa_stream_disconnect(src.stream);
        pa_stream_unref(src.stream);
        src.stream = nullptr;
    }

    // ---- on the loop's thread from here on ----

    void Begin()
    {
        // Protocol 13 brought single-stream monitors.
        if (scope == Scope::Computer && pa_context_get_server_protocol_version(context) < 13) {
            UseWholeMonitor();
        } else {
            // Subscribing comes before listing, so a stream that starts in between is not missed.
            // One reported twice is recognised in OnSinkInput or Follow.
            pa_context_set_subscribe_callback(context, &Impl::OnEvent, this);
            pa_operation_unref(pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr));
            pa_operation_unref(pa_context_get_sink_input_info_list(context, &Impl::OnSinkInput, this));
        }
        // Start holds the loop's lock here, so no read or tick can use the clock before this sets
        // its zero.
        started = pa_rtclock_now();
        tick = pa_context_rttime_new(context, started + kTickUs, &Impl::OnTick, this);
    }

    // A stream that names no process counts as someone else's: left out for Scope::Process,
    // recorded for Scope::Computer.
    bool Wanted(const pa_sink_input_info& info) const
    {
        uint32_t owner = 0;
        const bool known = ProcessOf(info.proplist, &owner);
        if (scope == Scope::Process) return known && owner == pid;
        return !known || owner != ownPid;
    }

    static void OnEvent(pa_context* c, pa_subscription_event_type_t type, uint32_t index, void* u)
    {
        auto* self = static_cast<Impl*>(u);
        if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SINK_INPUT) return;
        if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE) {
            self->Drop(index);
            return;
        }
        // New streams and changed ones (moved to another sink, renamed).
        pa_operation_unref(pa_context_get_sink_input_info(c, index, &Impl::OnSinkInput, self));
    }

    static void OnSinkInput(pa_context* c, const pa_sink_input_info* info, int eol, void* u)
    {
        auto* self = static_cast<Impl*>(u);
        // A list ends with a call that has `eol` set and no info. Answers to queries sent before
        // the switch to the whole monitor are ignored.
        if (eol != 0 || !info || self->wholeMonitor.load()) return;
        auto it = self->sources.find(info->index);
        if (!self->Wanted(*info)) {
            // A change can turn a recorded stream into an unwanted one, as when its process id
            // property changes.
            if (it != self->sources.end()) self->Drop(info->index);
            return;
        }
        if (it != self->sources.end() && it->second->sink == info->sink && !it->second->dead) return;
        // The monitor of the stream's sink carries the stream's monitor.
        auto* ask = new std::pair<Impl*, uint32_t>(self, info->index);
        // The answer comes later, so `ask` carries the stream's index rather than a Source, which
        // may be gone by then. The closing call with `eol` set frees it; if no request could be
        // made, it is freed below.
        pa_operation* op = pa_context_get_sink_info_by_index(
            c, info->sink,
            [](pa_context*, const pa_sink_info* sink, int eol, void* u) {
                auto* ask = static_cast<std::pair<Impl*, uint32_t>*>(u);
                if (eol != 0) {
                    delete ask;
                    return;
                }
                if (sink) ask->first->Follow(ask->second, sink->index, sink->monitor_source);
            },
            ask);
        if (op)
            pa_operation_unref(op);
        else
            delete ask;
    }

    void Follow(uint32_t input, uint32_t sink, uint32_t monitorSource)
    {
        if (wholeMonitor.load()) return;
        // Checked again because several queries for one stream can be under way at once; the first
        // answer opens it and the others find it open. After a move, Drop keeps what the old
        // stream had queued for the mix.
        auto it = sources.find(input);
        if (it != sources.end() && it->second->sink == sink && !it->second->dead) return;
        Drop(input);
        char device[16];
        std::snprintf(device, sizeof device, "%u", monitorSource);
        Open(input, sink, device);
    }

    void UseWholeMonitor()
    {
        // Set first, so that late answers open no single streams. The default monitor carries
        // those streams already, and mixing both would double them, so their sources and queues
        // are thrown away.
        wholeMonitor = true;
        for (auto& [key, src] : sources) Release(*src);
        sources.clear();
        Open(kWholeMonitorKey, PA_INVALID_INDEX, "@DEFAULT_MONITOR@");
    }

    void Open(uint32_t key, uint32_t sink, const char* device)
    {
        const pa_sample_spec spec = FloatSpec();
        pa_stream* stream = pa_stream_new(context, "internal audio", &spec, nullptr);
        if (!stream) return;
        // The stream to monitor can only be chosen before the stream is connected.
        if (key != kWholeMonitorKey && pa_stream_set_monitor_stream(stream, key) < 0) {
            pa_stream_unref(stream);
            return;
        }
        auto src = std::make_unique<Source>();
        src->owner = this;
        src->key = key;
        src->sink = sink;
        src->stream = stream;
        // A capture time more than 1920 frames past the end of an emptied queue counts as a pause;
        // smaller gaps are closed up.
        src->queue.SetJitter(kLagFrames);
        pa_stream_set_read_callback(stream, &Impl::OnRead, src.get());
        pa_stream_set_state_callback(stream, &Impl::OnStreamState, src.get());
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<uint32_t>(-1);
        // 20 ms at 8 bytes a frame: 960 * 8 = 7680 bytes per fragment, about one block a tick.
        attr.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(kTickUs, &spec));
        // DONT_MOVE ties the recording to this sink's monitor; a playback stream that moves gets a
        // new recording through Follow. The two timing flags keep latency estimates at hand, so
        // OnRead can ask for one without waiting for the server.
        const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY |
                                                          PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
        if (pa_stream_connect_record(stream, device, &attr, flags) < 0) {
            Release(*src);
            return;
        }
        sources[key] = std::move(src);
        streamCount = static_cast<int32_t>(sources.size());
    }

    // Keys without a source are ignored: removal events also come for streams that were never
    // recorded.
    void Drop(uint32_t key)
    {
        auto it = sources.find(key);
        if (it == sources.end()) return;
        Retire(std::move(it->second));
        sources.erase(it);
        streamCount = static_cast<int32_t>(sources.size());
    }

    // A stream that ended still owes the mix what waits in its queue (its
    // last blocks are often not due yet).
    void Retire(std::unique_ptr<Source> src)
    {
        // This ends the PulseAudio stream, while the queue's own Release below marks its sound as
        // final. Emit mixes the queues in `ending` but does not wait for them.
        Release(*src);
        if (src->queue.Empty()) return;
        src->queue.Release();
        ending.push_back(std::move(src));
    }

    static void OnStreamState(pa_stream* s, void* u)
    {
        auto* src = static_cast<Source*>(u);
        const pa_stream_state_t state = pa_stream_get_state(s);
        if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
        // Its stream went away (or moved); the clock removes it, since a
        // stream is not freed from its own callback.
        src->dead = true;
        // Only the Computer scope falls back to the whole monitor, which would bring other
        // processes into a Process capture. The switch is left to Mix, because it releases this
        // very stream.
        Impl* self = src->owner;
        if (state == PA_STREAM_FAILED && self->scope == Scope::Computer && !self->wholeMonitor.load() &&
            pa_context_errno(self->context) == PA_ERR_NOTSUPPORTED)
            self->wantWholeMonitor = true;
    }

    // The clock: frames since the capture started.
    int64_t Due() const { return static_cast<int64_t>((pa_rtclock_now() - started) * kRate / 1000000); }

    static void OnRead(pa_stream* s, size_t, void* u)
    {
        auto* src = static_cast<Source*>(u);
        Impl* self = src->owner;
        const void* data = nullptr;
        size_t bytes = 0;
        // Several fragments may be waiting after a delay, and all are read before mixing. A null
        // `data` with a size is a hole, which still takes up its time; a size of 0 means nothing
        // is left.
        while (pa_stream_readable_size(s) > 0) {
            if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
            const auto frames = static_cast<int64_t>(bytes / (sizeof(float) * kChannels));
            // Where the block's first frame was captured: the server's
            // latency of the data now at the read index (it runs on while
            // the server is slow to deliver).
            const int64_t now = self->Due();
            int64_t captured = -1;
            pa_usec_t latency = 0;
            int negative = 0;
            // With the clock at 48000, a latency of 30000 us is 1440 frames, so the block starts
            // at 46560. Without a usable latency `captured` stays -1 and the queue goes by
            // arrival.
            if (pa_stream_get_latency(s, &latency, &negative) == 0 && !negative)
                captured = std::max<int64_t>(0, now - static_cast<int64_t>(latency * kRate / 1000000));
            src->queue.Push(static_cast<const float*>(data), frames, now, self->emitted, captured);  // NULL: a hole
            pa_stream_drop(s);
        }
        // Sound goes on the moment it comes, so its arrival stays its time.
        self->Emit();
    }

    static void OnTick(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* u)
    {
        auto* self = static_cast<Impl*>(u);
        // Mix runs before lastTick is renewed, so that its bound counts from the previous tick.
        // After a stall from 48000 to 96000 the mix is forced only to 48960 - 1920 = 47040, which
        // leaves time to read the blocks that piled up.
        self->Mix();
        self->lastTick = self->Due();
        // The timer fires once and is set again from the present time, so missed ticks are not
        // made up in a burst.
        pa_context_rttime_restart(self->context, e, pa_rtclock_now() + kTickUs);
    }

    // Runs from the timer, outside any stream's callback, so dead streams can be released here and
    // the switch to the whole monitor made.
    void Mix()
    {
        for (auto it = sources.begin(); it != sources.end();) {
            if (it->second->dead) {
                Retire(std::move(it->second));
                it = sources.erase(it);
            } else {
                ++it;
            }
        }
        streamCount = static_cast<int32_t>(sources.size());
        if (wantWholeMonitor) {
            wantWholeMonitor = false;
            UseWholeMonitor();
        }
        Emit();
    }

    // Mixes what every stream has up to where the mix may go now.
    void Emit()
    {
        const int64_t due = Due();
        // Say the clock is at 50000 and the last tick was at 49500: the mix must reach min(50000,
        // 50460) - 1920 = 48080. A stream with sound up to 49800 allows 49800, one whose last
        // block came at 30000, over 14400 frames ago, allows 48080. The smaller wins; with
        // `emitted` at 47120, 960 frames go out.
        CSystemAudioBound bound(due, lastTick, kTickFrames, kLagFrames, kHoldFrames);
        for (auto& [key, src] : sources) bound.Add(src->queue);
        int64_t frames = bound.End() - emitted;
        if (frames <= 0) return;
        if (frames > kMaxBlockFrames) {
            // With 100000 frames due, 52000 are skipped and 48000 mixed. MixInto then drops the
            // queued sound that lies before the new start.
            emitted += frames - kMaxBlockFrames;
            frames = kMaxBlockFrames;
        }
        const size_t samples = static_cast<size_t>(frames) * kChannels;
        // Zeroed first because MixInto adds; where no queue has sound the block stays silent.
        mix.assign(samples, 0.0f);
        for (auto& [key, src] : sources) src->queue.MixInto(mix.data(), emitted, emitted + frames);
        for (auto& src : ending) src->queue.MixInto(mix.data(), emitted, emitted + frames);
        std::erase_if(ending, [](const std::unique_ptr<Source>& src) { return src->queue.Empty(); });
        emitted += frames;
        // Called with the loop's lock held, and `mix` is reused for the next block: the samples
        // are valid only during the call, and a slow callback delays reading.
        callback(user, mix.data(), static_cast<int32_t>(frames));
    }

    bool wantWholeMonitor = false;
};

bool CSystemAudioIn::ServerAnswers()
{
    // Blocks until the server accepts or refuses. Begin is not called, so nothing is recorded, and
    // the probe's destructor closes the connection.
    Impl probe;
    return probe.Connect();
}

bool CSystemAudioIn::Start(Scope scope, uint32_t pid, Callback callback, void* user)
{
    // A running capture ends even if the new one then fails; m_Impl is set only on success.
    Stop();
    if (!callback) return false;
    auto impl = std::make_unique<Impl>();
    impl->scope = scope;
    impl->pid = pid;
    impl->callback = callback;
    impl->user = user;
    if (!impl->Connect()) return false;
    // Connect has already started the loop's thread, so Begin needs the lock. Once it is released,
    // the callback may run before Start has returned.
    pa_threaded_mainloop_lock(impl->loop);
    impl->Begin();
    pa_threaded_mainloop_unlock(impl->loop);
    m_Impl = std::move(impl);
    return true;
}

// Destroying the Impl runs Close; with no capture running this does nothing.
void CSystemAudioIn::Stop() { m_Impl.reset(); }

int32_t CSystemAudioIn::StreamCount() const { return m_Impl ? m_Impl->streamCount.load() : 0; }

bool CSystemAudioIn::WholeMonitor() const { return m_Impl && m_Impl->wholeMonitor.load(); }

#else
// The unique_ptr member needs a complete Impl to destroy, even though none is ever created here.
struct CSystemAudioIn::Impl {};
bool CSystemAudioIn::ServerAnswers() { return false; }
bool CSystemAudioIn::Start(Scope, uint32_t, Callback, void*) { return false; }
void CSystemAudioIn::Stop() {}
int32_t CSystemAudioIn::StreamCount() const { return 0; }
bool CSystemAudioIn::WholeMonitor() const { return false; }
#endif

CSystemAudioIn::CSystemAudioIn() = default;
// Defined here rather than in the header, where Impl is still incomplete.
CSystemAudioIn::~CSystemAudioIn() { Stop(); }
