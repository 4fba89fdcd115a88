// testcard: a test window for the capture tests. It paints its frame
// counter as 16 vertical stripes (most significant bit left, light = 1, as
// the recorder tests' synthetic pictures) plus a square that moves one step
// per frame, at a given rate, so captured frames can be numbered. A frame
// reaches the window whole, in one request.
//
//   testcard [--size WxH] [--pos X Y] [--rate FPS] [--title TEXT] [--frames N]
//            [--managed] [--solid RRGGBB] [--tone HZ] [--checker N]
//            [--hostile-title BYTES]
//
// --managed: an ordinary window the window manager frames and places, with
// _NET_WM_NAME and _NET_WM_PID (window recordings pick it); otherwise it is
// override-redirect, exactly at --pos. --solid: one colour, no stripes (a
// window that covers another). --tone: a sine of HZ played into the default
// PulseAudio sink by this process (per-application sound tests). --checker N:
// painted once, a checkerboard of N-pixel cells instead (light first at the
// window's top-left corner), for the magnifier tests. --hostile-title: the
// title is BYTES bytes that are not UTF-8 (stray lead and 0xFF bytes), as a
// broken or hostile client may set it.
//
// Prints "ready WINDOW-ID" once the window is shown, then one line per
// second "frame N". Runs until killed, or N frames with --frames.

#include <pulse/simple.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr int kBits = 16;

xcb_gcontext_t MakeGc(xcb_connection_t* c, xcb_window_t w, uint32_t rgb)
{
    const xcb_gcontext_t gc = xcb_generate_id(c);
    const uint32_t values[] = {rgb, 0};
    xcb_create_gc(c, gc, w, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
    return gc;
}

// Plays a sine of `hz` (44100 Hz stereo, half scale) until the process ends.
void PlayTone(double hz)
{
    const pa_sample_spec spec{PA_SAMPLE_S16LE, 44100, 2};
    int err = 0;
    pa_simple* s = pa_simple_new(nullptr, "testcard", PA_STREAM_PLAYBACK, nullptr, "tone", &spec, nullptr, nullptr,
                                 &err);
    if (!s) {
        fprintf(stderr, "testcard: no sound server for the tone\n");
        return;
    }
    int16_t block[2 * 441];
    for (uint64_t n = 0;; n += 441) {
        for (int i = 0; i < 441; ++i)
            block[2 * i] = block[2 * i + 1] = int16_t(16000 * std::sin(2 * M_PI * hz * double(n + i) / 44100.0));
        if (pa_simple_write(s, block, sizeof block, &err) < 0) break;
    }
    pa_simple_free(s);
}

}  // namespace

int main(int argc, char** argv)
{
    int width = 640, height = 360, x = 0, y = 0;
    double rate = 30;
    long frames = -1;
    int checker = 0;
    std::string title = "testcard";
    bool managed = false;
    long solid = -1;
    double tone = 0;
    // --clock: each frame's stripes show the steady clock's milliseconds at
    // its painting (the low 16 bits) instead of its number, so a recorded
    // frame tells how old the screen it shows was; only a band across the
    // middle is painted, cheap enough to keep its rate beside a recorder.
    // --clock-log FILE also writes each painting's clock there, a line each:
    // the clock it shows and when the server had carried it out.
    bool clock = false;
    FILE* clockLog = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc && sscanf(argv[i + 1], "%dx%d", &width, &height) == 2) {
            ++i;
        } else if (a == "--pos" && i + 2 < argc) {
            x = atoi(argv[++i]);
            y = atoi(argv[++i]);
        } else if (a == "--rate" && i + 1 < argc) {
            rate = atof(argv[++i]);
        } else if (a == "--title" && i + 1 < argc) {
            title = argv[++i];
        } else if (a == "--frames" && i + 1 < argc) {
            frames = atol(argv[++i]);
        } else if (a == "--tone" && i + 1 < argc) {
            tone = atof(argv[++i]);
        } else if (a == "--clock") {
            clock = true;
        } else if (a == "--clock-log" && i + 1 < argc) {
            clock = true;
            clockLog = fopen(argv[++i], "w");
            if (!clockLog) {
                perror(argv[i]);
                return 2;
            }
        } else if (a == "--managed") {
            managed = true;
        } else if (a == "--solid" && i + 1 < argc) {
            solid = strtol(argv[++i], nullptr, 16);
        } else if (a == "--checker" && i + 1 < argc) {
            checker = std::max(1, atoi(argv[++i]));
        } else if (a == "--hostile-title" && i + 1 < argc) {
            const std::string junk = "\xff\xc3\xe2\x82";
            title.clear();
            for (long n = std::max(0L, atol(argv[++i])); long(title.size()) < n;) title += junk[title.size() % 4];
        } else {
            fprintf(stderr, "usage: testcard [--size WxH] [--pos X Y] [--rate FPS] [--title TEXT] [--frames N] "
                            "[--managed] [--solid RRGGBB] [--tone HZ] [--checker N] [--hostile-title BYTES] [--clock] "
                            "[--clock-log FILE]\n");
            return 2;
        }
    }
    if (width < kBits || height < 8 || !(rate > 0)) {
        fprintf(stderr, "testcard: the window needs at least 16 x 8 pixels and a rate above 0\n");
        return 2;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "testcard: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t win = xcb_generate_id(c);
    // background, override-redirect (placed exactly) unless managed
    const uint32_t values[] = {solid >= 0 ? uint32_t(solid) : 0x141414u, managed ? 0u : 1u};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, int16_t(x), int16_t(y), uint16_t(width),
                      uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, uint32_t(title.size()),
                        title.data());
    if (managed) {
        auto atom = [c](const char* name) {
            xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name),
                                                               nullptr);
            const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
            free(r);
            return a;
        };
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                            uint32_t(title.size()), title.data());
        const uint32_t pid = uint32_t(getpid());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        // Where --pos puts it, as a user's request the window manager keeps.
        const uint32_t hints[18] = {1 | 4 | 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                            hints);
    }
    xcb_map_window(c, win);
    const xcb_gcontext_t light = MakeGc(c, win, 0xEBEBEB);
    const xcb_gcontext_t dark = MakeGc(c, win, 0x141414);
    const xcb_gcontext_t red = MakeGc(c, win, 0xE02020);
    xcb_flush(c);
    if (tone > 0) std::thread([tone] { PlayTone(tone); }).detach();
    if (checker > 0) {
        // Painted until killed; repainted on every expose.
        const uint32_t mask[] = {XCB_EVENT_MASK_EXPOSURE};
        xcb_change_window_attributes(c, win, XCB_CW_EVENT_MASK, mask);
        auto paint = [&] {
            for (int cy = 0; cy < height; cy += checker)
                for (int cx = 0; cx < width; cx += checker) {
                    const xcb_rectangle_t r{int16_t(cx), int16_t(cy), uint16_t(checker), uint16_t(checker)};
                    xcb_poly_fill_rectangle(c, win, ((cx / checker) + (cy / checker)) % 2 ? dark : light, 1, &r);
                }
            xcb_flush(c);
        };
        paint();
        printf("ready %u\n", win);
        fflush(stdout);
        while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
            if ((ev->response_type & 0x7F) == XCB_EXPOSE) paint();
            free(ev);
        }
        xcb_disconnect(c);
        return 0;
    }
    printf("ready %u\n", win);
    fflush(stdout);

    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
    // Each frame is painted off screen and shown by one copy: the server
    // carries out a request whole, so a capture never sees the stripes of
    // two frames at once (sixteen fills straight onto the window can be
    // split by a capture under load, reading a number that never was).
    const xcb_pixmap_t frame = xcb_generate_id(c);
    xcb_create_pixmap(c, screen->root_depth, frame, win, uint16_t(width), uint16_t(height));
    auto next = Clock::now();
    auto lastReport = Clock::now();
    const int square = std::max(8, height / 8);
    for (uint32_t n = 0; frames < 0 || n < uint32_t(frames); ++n) {
        if (xcb_connection_has_error(c)) return 1;
        if (solid >= 0) {
            // Only the background; the server keeps it painted.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch());
        const uint32_t shown = clock ? uint32_t(ms.count()) : n;
        if (clock) {
            const int band = std::min(height, 32), top = (height - band) / 2;
            for (int bit = 0; bit < kBits; ++bit) {
                const int x0 = bit * width / kBits;
                const int x1 = (bit + 1) * width / kBits;
                const xcb_rectangle_t r{int16_t(x0), int16_t(top), uint16_t(x1 - x0), uint16_t(band)};
                xcb_poly_fill_rectangle(c, frame, (shown >> (kBits - 1 - bit)) & 1 ? light : dark, 1, &r);
            }
            xcb_copy_area(c, frame, win, light, 0, int16_t(top), 0, int16_t(top), uint16_t(width), uint16_t(band));
            xcb_flush(c);
            if (clockLog) {
                // The painting is on the screen once the server has answered
                // a request sent after it: a busy machine can hold the copy
                // in the server long after it was sent, and a capture before
                // then rightly shows the painting before.
                free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                const auto onScreen = std::chrono::duration_cast<std::chrono::milliseconds>(
                    Clock::now().time_since_epoch());
                fprintf(clockLog, "%lld %lld\n", static_cast<long long>(ms.count()),
                        static_cast<long long>(onScreen.count()));
                fflush(clockLog);
            }
            next += period;
            std::this_thread::sleep_until(next);
            continue;
        }
        for (int bit = 0; bit < kBits; ++bit) {
            const int x0 = bit * width / kBits;
            const int x1 = (bit + 1) * width / kBits;
            const xcb_rectangle_t r{int16_t(x0), 0, uint16_t(x1 - x0), uint16_t(height)};
            xcb_poly_fill_rectangle(c, frame, (shown >> (kBits - 1 - bit)) & 1 ? light : dark, 1, &r);
        }
        // The square runs along the bottom edge, clear of the middle row the stripes are read on.
        const int travel = std::max(1, width - square);
        const xcb_rectangle_t sq{int16_t((n * 4) % travel), int16_t(height - square), uint16_t(square),
                                 uint16_t(square)};
        xcb_poly_fill_rectangle(c, frame, red, 1, &sq);
        xcb_copy_area(c, frame, win, light, 0, 0, 0, 0, uint16_t(width), uint16_t(height));
        xcb_flush(c);
        if (Clock::now() - lastReport >= std::chrono::seconds(1)) {
            lastReport = Clock::now();
            printf("frame %u\n", n);
            fflush(stdout);
        }
        next += period;
        std::this_thread::sleep_until(next);
    }
    xcb_disconnect(c);
    return 0;
}
