#pragma once
// Remote control of the main display from a browser: the screen as small
// difference pictures ("/remotecap.bin") and the browser's mouse, wheel,
// keys and text as input ("/remote").
//
// The screen is served only here, to the client holding the control's id:
// picture channel 4 has no picture route of its own, and it is emptied when
// a control starts and ends (by its page, by idleness, by the setting going
// off, by the server's stop).
//
// The pictures: the newest remote-capture frame (picture channel 4) is
// compared with the last one sent in an 8 x 8 grid of cells. A change is
// sent as one rectangle around the changed pixels, or, when that is larger,
// as a mosaic of the changed cells only, both at a low JPEG quality; once
// the screen holds still the changed cells are sent again at the default
// quality.
//
// Threads: the commands and picture requests run on the HTTP connection
// threads; the capture start and stop and every input event run on the
// main thread through DeliveryLinks::postToMain; the idle watchdog is a
// thread of this object.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DeliveryLinks.h"

namespace zem::input {
class IInputLayer;
}

namespace screnvo {

class CDeliveryServer;

// The message when the capture for the remote control cannot start.
extern const char kRemoteCapStartFailed[];

// ---- Mosaic shapes ----
// Columns and rows of the mosaic that packs n changed cells (1..64): up to
// 8 in one row; above that the exact product with the most columns, else
// the shape with the fewest spare places (more columns on a tie).
struct RemoteMosaicShape {
    int columns = 0;
    int rows = 0;
};
RemoteMosaicShape GetMosaicShape(int n);

// ---- Difference pictures ----
// The previous frame, the cell maps and the reply layout: all words u16
// little-endian; mode 1 (rectangle) width, height, x0, x1, y0, y1 and the
// JPEG of the box; mode 0 (tile) width, height, cell width, cell height,
// mosaic columns, mosaic rows, 64 cell flags and the JPEG of the mosaic.
class CRemoteCapCoder {
public:
    static constexpr int kGrid = 8;
    static constexpr int kCells = kGrid * kGrid;
    static constexpr size_t kRectHeader = 14;
    static constexpr size_t kTileHeader = 78;
    static constexpr double kMovingQuality = 0.3;

    enum class Kind { Full, Refine, Changed };

    // Frees the previous frame and clears both cell maps.
    void Reset();
    // A new zeroed previous frame when the size differs from it.
    void UseSize(int width, int height);
    bool HasFrame() const { return !m_Prev.empty(); }
    int Width() const { return m_Width; }
    int Height() const { return m_Height; }
    int CellWidth() const { return m_CellW; }
    int CellHeight() const { return m_CellH; }
    bool Pending() const { return m_Pending; }
    // Compares `frame` (the size of UseSize) with the previous frame and
    // marks the changed cells and the box; `full` marks everything. True
    // when anything changed; the frame then becomes the previous frame.
    bool Compare(const uint32_t* frame, bool full);
    // The reply of that kind from the previous frame; false when the JPEG
    // could not be made.
    bool MakeReply(Kind kind, std::vector<uint8_t>* out);

    // The last compare's result (tests).
    const std::array<uint8_t, kCells>& CellMap() const { return m_Cells; }
    std::array<int, 4> Box() const { return {m_X0, m_Y0, m_X1, m_Y1}; }

private:
    void CompareCell(const uint32_t* frame, int column, int row, bool* changed);

    std::vector<uint32_t> m_Prev;
    int m_Width = 0;
    int m_Height = 0;
    int m_CellW = 0;
    int m_CellH = 0;
    std::array<uint8_t, kCells> m_Cells{};
    std::array<uint8_t, kCells> m_PendingCells{};
    bool m_Pending = false;
    int m_X0 = 0;
    int m_Y0 = 0;
    int m_X1 = 0;
    int m_Y1 = 0;
    std::vector<uint32_t> m_Work;
};

// ---- Keys ----
// The key of a page key name (as it arrives in the query, %-encoded or
// not): its code and whether it is typed shifted; false for names the
// table does not hold. With `exBind` every key is unshifted.
bool RemoteKeyLookup(const std::string& name, bool exBind, int* code, bool* shifted);
// The first decoded name of each row holding `code` (tests and the page).
std::vector<std::string> RemoteKeyNames();

// ---- The control ----
class CRemoteControl {
public:
    CRemoteControl(CDeliveryServer& server, const DeliveryLinks& links);
    ~CRemoteControl();
    CRemoteControl(const CRemoteControl&) = delete;
    CRemoteControl& operator=(const CRemoteControl&) = delete;

    // "/remote": status (200, 404, 409) and the body.
    int Command(const char* query, std::string* body);
    // "/remotecap.bin": status and the body (empty unless 200).
    int CapFrame(const char* query, std::vector<uint8_t>* body);
    // Whether a request may have the control's screen or sound: 0 when its
    // query carries the control's id and remote control is on, else the
    // status to answer (409 without the id, 404 when switched off).
    int CheckHolder(const char* query) const;
    // Ends a running control and its watchdog (server stop).
    void Shutdown();

    uint64_t RemoteId() const { return m_RemoteId.load(); }
    // The longest wait for the main thread.
    static constexpr int kMainWaitMs = 10000;
    static constexpr int kIdleStopMs = 5000;
    static constexpr int kFrameWaitMs = 500;

private:
    struct Mouse {
        int32_t x = 0;
        int32_t y = 0;
        uint32_t pressed[3] = {};
        uint32_t lastRelease[3] = {};
        uint32_t heldBack[3] = {};
    };
    struct Latches {
        uint32_t exBind = 0;
        uint32_t shift = 0;
        uint32_t control = 0;
        uint32_t option = 0;
        uint32_t command = 0;
    };

    bool UseRemote() const;
    // The state reply; the control's id only for the client that gave it.
    std::string Json(bool withId) const;
    // Runs `block` on the main thread and waits for it at most kMainWaitMs.
    bool RunOnMain(std::function<void()> block);
    // Runs an input action on the main thread after the earlier ones.
    void PostInput(std::function<void(zem::input::IInputLayer&)> action);
    // Connection thread: the start block and its wait. `asked` holds the
    // rate, pixel, sound and coding values of the start command.
    bool StartCapture(const tagRemoteCapParam& asked);
    void EndCapture();
    // Main thread: the capture (re)started or ended and the state with it;
    // a start command's `asked` values go into the capture record first (a
    // restart for a changed display keeps the record's).
    bool StartBlock(const tagRemoteCapParam* asked = nullptr);
    void EndBlock();
    void StartWatchdog();
    void StopWatchdog();
    void Watch(uint64_t generation);
    // The main display in points (HiDPI halved) and its origin.
    RemoteMainDisplay DisplayBox() const;
    void ToDisplay(int32_t* x, int32_t* y) const;
    void MouseMove(int32_t x, int32_t y);
    void MouseButton(int button, bool down);
    void Key(const std::string& name, bool down);
    int ExpectedSize(int* width, int* height) const;

    CDeliveryServer& m_Server;
    DeliveryLinks m_Links;

    mutable std::mutex m_Mutex;  // the remote state below
    // A random id (HttpRandomId) while a control runs, else 0.
    std::atomic<uint64_t> m_RemoteId{0};
    std::atomic<uint32_t> m_Stopped{1};
    std::atomic<uint64_t> m_LastAccess{0};
    std::atomic<int> m_Serving{0};  // picture requests being answered
    uint32_t m_LastSent = 0xFFFFFFFFu;
    uint64_t m_LastChange = 0;  // tick of the last picture that differed
    Mouse m_Mouse;
    Latches m_Latches;
    CRemoteCapCoder m_Coder;
    // The capture the last start made: its display and output size.
    uint32_t m_CapDisplay = 0;
    int m_CapWidth = 0;
    int m_CapHeight = 0;
    bool m_Capturing = false;
    // The last start's full-pixel choice, which the pointer's coordinates
    // follow (the capture record is the main thread's).
    std::atomic<bool> m_Pixel{false};

    // Blocks still queued for the main thread when this object goes (main
    // thread) find it gone.
    std::shared_ptr<std::atomic<bool>> m_Alive = std::make_shared<std::atomic<bool>>(true);

    // The watchdog's thread and its wait (a stop or a new generation wakes it).
    std::mutex m_WatchMutex;
    std::condition_variable m_WatchWake;
    std::thread m_Watchdog;
    std::atomic<uint64_t> m_WatchGeneration{0};
};

}  // namespace screnvo
