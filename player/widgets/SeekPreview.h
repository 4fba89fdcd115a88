#pragma once
// SeekPreview: the small window over the control bar's seek track that
// shows the time under the resting pointer, a picture of the movie at that
// time, or both (the controller's preview mode). Opened after 201 ms of
// rest on the track by the bar's 0.1 s poll, redrawn when the pointed time
// changes, closed when the pointer leaves the track or a button is pressed.
// Main thread only.

#include <QPoint>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "SeekPreviewBitmap.h"

class TransparentWindow;
struct tagMyCGContextRef;

namespace zemplayer {

// Where the pictures come from (the controller's seek-preview services).
struct tagSeekPreviewSource {
    std::function<int()> mode;  // bit 0 time, bit 1 picture; 0 none
    std::function<void*()> make;
    // new[] pixels of the picture at a time (the caller frees them), or NULL.
    std::function<uint32_t*(void* source, double seconds, int32_t* w, int32_t* h)> image;
    std::function<void(void* source)> free;
};

class SeekPreview {
public:
    static constexpr uint32_t kRestMs = 201;
    static constexpr int kWindowCX = 160;
    static constexpr int kWindowCY = 90;
    // Pictures kept for the open window (see m_Shown).
    static constexpr size_t kShownPictures = 32;

    // trackTop: the seek track's top in global points for a window with a
    // picture or without one (the bar knows its own geometry).
    struct tagPlace {
        int trackLeftX = 0;  // global x of the bar's left edge
        int bottomWithPicture = 0;
        int bottomWithoutPicture = 0;
    };
    SeekPreview();
    ~SeekPreview();
    SeekPreview(const SeekPreview&) = delete;
    SeekPreview& operator=(const SeekPreview&) = delete;

    void SetSource(tagSeekPreviewSource source) { m_Source = std::move(source); }
    const tagSeekPreviewSource& Source() const { return m_Source; }
    void SetTickSource(std::function<uint32_t()> tick) { m_Tick = std::move(tick); }
    // The time under the pointer on the track (or its band while open).
    void Pointed(double seconds);
    // The poll: opens after the rest, redraws for a new time. px is the
    // pointer's x in the bar (points); length the movie's length.
    void Poll(int px, double length, const tagPlace& place);
    void Destroy();

    bool IsOpen() const { return m_Wnd != nullptr; }
    TransparentWindow* Window() const { return m_Wnd.get(); }
    double CurPos() const { return m_CurPos; }
    double DrawPos() const { return m_DrawPos; }
    // How often the bitmap was drawn (opening included).
    int DrawCount() const { return m_DrawCount; }

private:
    bool Create(double seconds, int px, double length, const tagPlace& place);
    void Draw(double seconds, int px, const tagPlace& place);
    // Asks for the picture and scales it; false when there is none.
    bool MakePicture(double seconds, std::unique_ptr<uint32_t[]>* out, int32_t* pw, int32_t* ph);
    void Place(int px, bool picture, const tagPlace& place);
    uint32_t Now() const;

    // Pictures made for the open window, scaled, oldest first: pointing
    // back at a time already shown draws it again without decoding. Dropped
    // with the picture source.
    struct tagShownPicture {
        double seconds = 0.0;
        double ratio = 0.0;
        int32_t w = 0;
        int32_t h = 0;
        std::vector<uint32_t> pixels;
    };
    std::vector<tagShownPicture> m_Shown;

    tagSeekPreviewSource m_Source;
    std::function<uint32_t()> m_Tick;
    std::unique_ptr<TransparentWindow> m_Wnd;
    void* m_Obj = nullptr;
    double m_CurPos = -1.0;
    double m_DrawPos = -1.0;
    uint32_t m_PosTick = 0;
    bool m_Creating = false;
    bool m_Destroying = false;
    int m_DrawCount = 0;
};

}  // namespace zemplayer
