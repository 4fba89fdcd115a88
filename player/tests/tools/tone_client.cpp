// zem-tone-client: a stand-in application for the recorder's tests. It
// opens a window of its own (when $DISPLAY names an X server) carrying its
// process id, prints the window id on stdout, waits, then plays a sine
// tone through the sound server and exits.
//
//   zem-tone-client FREQUENCY_HZ DELAY_MS LENGTH_MS
#include <pulse/error.h>
#include <pulse/simple.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;

// A 240 x 180 window named after the tone; 0 without an X server.
uint32_t OpenWindow(xcb_connection_t* c, double hz)
{
    if (!c || xcb_connection_has_error(c)) return 0;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t win = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, s->root, 0, 0, 240, 180, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      s->root_visual, 0, nullptr);
    char name[64];
    std::snprintf(name, sizeof name, "tone %.0f Hz", hz);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    if (a) {
        const uint32_t pid = static_cast<uint32_t>(getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, a->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
        std::free(a);
    }
    xcb_map_window(c, win);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the window exists now
    return win;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: zem-tone-client FREQUENCY_HZ DELAY_MS LENGTH_MS\n");
        return 2;
    }
    const double hz = std::atof(argv[1]);
    const int delayMs = std::atoi(argv[2]);
    const int lengthMs = std::atoi(argv[3]);

    xcb_connection_t* c = std::getenv("DISPLAY") ? xcb_connect(nullptr, nullptr) : nullptr;
    std::printf("%u\n", OpenWindow(c, hz));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));

    pa_sample_spec spec{};
    spec.format = PA_SAMPLE_FLOAT32NE;
    spec.rate = kRate;
    spec.channels = 2;
    // A player's usual short buffer (50 ms), not the server's default of
    // seconds: the tone is heard as it is written.
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(50000, &spec));
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    int error = 0;
    pa_simple* pa = pa_simple_new(nullptr, "zem-tone-client", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr,
                                  &attr, &error);
    if (!pa) {
        std::fprintf(stderr, "zem-tone-client: %s\n", pa_strerror(error));
        return 1;
    }
    const int64_t frames = static_cast<int64_t>(lengthMs) * kRate / 1000;
    std::vector<float> block(2 * 960);
    for (int64_t f0 = 0; f0 < frames; f0 += 960) {
        for (int64_t i = 0; i < 960; ++i) {
            const float v = f0 + i < frames ? static_cast<float>(0.5 * std::sin(2 * M_PI * hz * (f0 + i) / kRate))
                                            : 0.f;
            block[2 * i] = block[2 * i + 1] = v;
        }
        if (pa_simple_write(pa, block.data(), block.size() * sizeof(float), &error) < 0) break;
    }
    pa_simple_drain(pa, &error);
    pa_simple_free(pa);
    if (c) xcb_disconnect(c);
    return 0;
}
