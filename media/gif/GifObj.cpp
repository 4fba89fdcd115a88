// CGifObj: object life, the file reader, the LZW decoder and raw frames.
#include "GifObj.h"

#include <algorithm>
#include <cstring>

#include "GifObjDetail.h"

using gifdetail::RunSplit;

// Both tables hold zeros until the first CGifObj is constructed, because WebSafeInit runs from the
// constructor. The check table gives a level number from 0 to 5 for a channel value, not a colour.
uint32_t CGifObj::m_WebSafeColorTbl[216];
uint8_t CGifObj::m_WebSafeColorCheckTbl[256];

namespace {

// LZW codes in a GIF are at most 12 bits wide, so 4096 entries cover every code that can be read.
constexpr int32_t kDictSize = 4096;
// Table lookups each worker must get before a frame is shared out: a frame
// of a few pixels is not worth starting threads for.
constexpr int64_t kMinLookupsPerWorker = 2048;

// Table lookups over a frame: on worker threads only when each gets a full
// share, else on the calling thread. Returns the number of threads used.
template <typename Fn>
int32_t SplitLookups(int64_t count, Fn fn)
{
    // The test is on the share per thread, not the total. If SplitThreads gives 8 for a 64x48
    // frame, each share is 3072 / 8 = 384 lookups, below 2048, so fn runs once over the whole
    // range. A count of 0 goes on to RunSplit.
    if (count > 0 && count / gifdetail::SplitThreads(count) < kMinLookupsPerWorker) {
        fn(int64_t(0), count);
        return 1;
    }
    return RunSplit(count, fn);
}

// Builds the web-safe tables once, whatever thread constructs first.
struct WebSafeInit {
    WebSafeInit()
    {
        static const int32_t levels[6] = {0, 51, 102, 153, 204, 255};
        int32_t k = 0;
        // The nesting order fixes the index of a colour at r * 36 + g * 6 + b, each a level number
        // from 0 to 5. Levels 1, 2, 3 land at 36 + 12 + 3 = 51. Changing the loop order would
        // break lookups that combine the two tables this way.
        for (int32_t r = 0; r < 6; r++) {
            for (int32_t g = 0; g < 6; g++) {
                for (int32_t b = 0; b < 6; b++) {
                    CGifObj::m_WebSafeColorTbl[k++] = 0xFF000000u | uint32_t(levels[b]) << 16 |
                                                      uint32_t(levels[g]) << 8 | uint32_t(levels[r]);
                }
            }
        }
        for (int32_t v = 0; v < 256; v++) {
            // Nearest level by squared distance. The levels lie 51 apart, so no value is equally
            // far from two of them: 25 goes to level 0 (625 against 676) and 26 to level 1.
            int32_t best = 0;
            int32_t bestDist = 1 << 30;
            for (int32_t i = 0; i < 6; i++) {
                int32_t d = (v - levels[i]) * (v - levels[i]);
                if (d < bestDist) {
                    bestDist = d;
                    best = i;
                }
            }
            CGifObj::m_WebSafeColorCheckTbl[v] = uint8_t(best);
        }
    }
};

}  // namespace

// ---------------------------------------------------------------------------
// Byte source of the reader: a file or a memory block.
struct CGifObj::Reader {
    // Used only while mem is null. The reader does not close the handle; LoadFile, which opened
    // it, does.
    HANDLE file = nullptr;
    // A non-null pointer selects the memory source. The block is borrowed and must outlive the
    // reader; memPos never passes memSize.
    const uint8_t* mem = nullptr;
    size_t memSize = 0;
    size_t memPos = 0;

    // Bytes actually read (fewer at the end of the data).
    size_t Read(void* buf, size_t n)
    {
        if (mem) {
            size_t k = std::min(n, memSize - memPos);
            std::memcpy(buf, mem + memPos, k);
            memPos += k;
            return k;
        }
        size_t total = 0;
        // One ReadFile call may deliver less than was asked for, and its count is 32 bits wide, so
        // the request is repeated in pieces of at most 1 GiB. A failed read ends the loop just as
        // the end of the file does, and callers see only the short count.
        while (total < n) {
            uint32_t done = 0;
            uint32_t want = uint32_t(std::min<size_t>(n - total, 1u << 30));
            if (!ReadFile(file, static_cast<uint8_t*>(buf) + total, want, &done) || done == 0) {
                break;
            }
            total += done;
        }
        return total;
    }
    bool Full(void* buf, size_t n) { return Read(buf, n) == n; }
    // -1 at the end of the data.
    int32_t Byte()
    {
        // The int32_t result keeps a data byte of 255 apart from the -1 that marks the end.
        uint8_t b = 0;
        return Read(&b, 1) == 1 ? b : -1;
    }
    // Skips data sub-blocks up to and including the terminator; false when
    // the data end first.
    bool SkipSubBlocks()
    {
        // A sub-block is one length byte followed by that many bytes. The length is at most 255,
        // so this buffer holds any of them.
        uint8_t buf[256];
        for (;;) {
            int32_t len = Byte();
            if (len < 0) {
                return false;
            }
            if (len == 0) {
                return true;
            }
            if (!Full(buf, size_t(len))) {
                return false;
            }
        }
    }
};

// Little-endian, as GIF stores its numbers: bytes 0x40 0x01 give 0x0140 = 320.
static int32_t U16(const uint8_t* p) { return int32_t(p[0]) | int32_t(p[1]) << 8; }

// ---------------------------------------------------------------------------
void tagColorObj::Clear()
{
    bits = 0;
    count = 0;
    mode = 1;
    rgba.clear();
    // clear() alone would keep the allocation, so the vector is also asked to give its memory
    // back.
    rgba.shrink_to_fit();
    bgra.clear();
    bgra.shrink_to_fit();
    level.clear();
    level.shrink_to_fit();
}

// Rebuilds bgra from rgba. MakeLut reads either one depending on the pixel order asked for, so
// after a change to rgba alone the two would give different colours until this runs.
void tagColorObj::SyncBgra()
{
    bgra.resize(rgba.size());
    for (size_t i = 0; i < rgba.size(); i++) {
        bgra[i] = gifdetail::SwapRB(rgba[i]);
    }
}

CGifObj::CGifObj()
{
    static WebSafeInit once;
    // The dictionary is allocated once per object and reused for each frame; InitDictionary resets
    // only the part a new stream relies on.
    m_dict.reset(new DictEntry[kDictSize]);
    for (int32_t i = 0; i < kDictSize; i++) {
        m_dict[i].value = uint8_t(i & 0xFF);
        // 0xFFFF marks a root, a string of one byte with nothing before it. Codes stay below 4096,
        // so the marker cannot be mistaken for a real prefix, and every entry starts as a root so
        // that chain walks end.
        m_dict[i].prefix = 0xFFFF;
    }
}

CGifObj::~CGifObj() { ClearAll(); }

// Also run by the destructor. It closes an output file that is still open, frees the frames and
// tables, and puts the settings back to their defaults, which turns the trace flag on again. Frame
// pointers handed out earlier are invalid afterwards.
void CGifObj::ClearAll()
{
    if (m_out) {
        CloseHandle(m_out);
        m_out = nullptr;
    }
    ClearImageObj();
    m_images.shrink_to_fit();
    m_current = nullptr;
    m_global.Clear();
    m_comment.clear();
    m_trace.clear();
    m_trace.shrink_to_fit();
    m_canvas.clear();
    m_canvas.shrink_to_fit();
    m_savedRect.clear();
    m_pageOnCanvas = -1;
    m_loopCount = -1;
    m_backgroundIndex = 0;
    m_traceFlag = 1;
    DelColorTbl();
    m_presence = {};
    m_cells = {};
    m_cellMap = {};
}

void CGifObj::ClearImageObj()
{
    m_images.clear();
    m_current = nullptr;
}

// Frames after the deleted one move down by one index. An index out of range is ignored.
void CGifObj::DelImageObj(int32_t index)
{
    if (index < 0 || index >= GetImageNum()) {
        return;
    }
    // m_current does not own its frame, so it must be dropped before erase destroys the object it
    // points to.
    if (m_current == m_images[size_t(index)].get()) {
        m_current = nullptr;
    }
    m_images.erase(m_images.begin() + index);
    // A page composed with a frame that is gone cannot be continued.
    m_pageOnCanvas = -1;
    m_savedRect.clear();
}

// Appends an empty frame and returns it without making it current. Frames are held through
// unique_ptr, so pointers to earlier frames stay valid when the vector grows.
tagImageObj* CGifObj::AddImageObj()
{
    if (m_images.size() == m_images.capacity()) {
        m_images.reserve(m_images.size() + 1000);
    }
    m_images.push_back(std::make_unique<tagImageObj>());
    return m_images.back().get();
}

// The object keeps ownership; the pointer is valid until that frame is deleted or the list is
// cleared. Null for an index out of range.
tagImageObj* CGifObj::GetImageObj(int32_t index)
{
    if (index < 0 || index >= GetImageNum()) {
        return nullptr;
    }
    return m_images[size_t(index)].get();
}

// Two to the power n, held between 1 and 2^30 so that the shift never reaches the sign bit: 0 or
// less gives 1, 8 gives 256, 31 or more gives 0x40000000.
int32_t CGifObj::GetPower(int32_t n)
{
    if (n < 1) {
        return 1;
    }
    return n >= 31 ? 0x40000000 : 1 << n;
}

// ---------------------------------------------------------------------------
// Reading

bool CGifObj::IsGif(const char* path)
{
    HANDLE h = CreateFileW(path, 0);
    if (!h) {
        return false;
    }
    char sig[3] = {};
    uint32_t done = 0;
    // Only the first three bytes count; the version behind them is not looked at. A file that
    // cannot be opened or is shorter than three bytes is not a GIF.
    bool ok = ReadFile(h, sig, 3, &done) && done == 3 && std::memcmp(sig, "GIF", 3) == 0;
    CloseHandle(h);
    return ok;
}

// -1 means only that the file could not be opened. Damaged or truncated content still gives 0,
// with the frames gathered up to that point.
int32_t CGifObj::LoadFile(const char* path)
{
    HANDLE h = CreateFileW(path, 0);
    if (!h) {
        return -1;
    }
    Reader r;
    r.file = h;
    int32_t rc = LoadFrom(r);
    CloseHandle(h);
    return rc;
}

int32_t CGifObj::LoadMemory(const uint8_t* data, size_t size)
{
    // Reader takes a null mem as "read from the file handle", so a null block is replaced by a
    // valid address with size 0. It then reads as empty data.
    static const uint8_t empty = 0;
    Reader r;
    r.mem = data ? data : &empty;
    r.memSize = data ? size : 0;
    return LoadFrom(r);
}

// Walks the blocks of the stream and stores each frame still compressed; DecodeImage unpacks a
// frame when its pixels are first wanted. The result is 0 however the data end, so a caller has to
// look at GetImageNum to learn whether there are frames.
int32_t CGifObj::LoadFrom(Reader& r)
{
    // One file per object: whatever an earlier load left is dropped.
    ClearImageObj();
    m_global.Clear();
    m_canvas.clear();
    m_savedRect.clear();
    m_pageOnCanvas = -1;
    m_screenWidth = 0;
    m_screenHeight = 0;
    m_backgroundIndex = 0;

    enum class End { Eof, Trailer, BadIntroducer } end = End::Eof;
    bool lastUnread = true;  // the current image never received a descriptor
    uint8_t head[6];
    uint8_t lsd[7];
    if (r.Full(head, 6) && r.Full(lsd, 7)) {
        Trace("\n[Header]\n");
        Trace(" Signature = %c%c%c\n", head[0], head[1], head[2]);
        Trace(" Version = %c%c%c\n", head[3], head[4], head[5]);

        m_screenWidth = U16(lsd);
        m_screenHeight = U16(lsd + 2);
        int32_t packed = lsd[4];
        m_backgroundIndex = lsd[5];
        Trace("\n[Logical Screen Descriptor]\n");
        Trace(" Logical Screen Width = %d\n", m_screenWidth);
        Trace(" Logical Screen Height = %d\n", m_screenHeight);
        Trace(" Packed Fields = %x\n", packed);
        if (packed & 0x80) {
            Trace(" -->Global Color Table Flag = Yes\n");
            Trace(" -->Goloba Color Table Bit = %d\n", (packed & 7) + 1);
        } else {
            Trace(" -->Global Color Table Flag = No\n");
        }
        Trace(" -->Color Resolution = %d\n", ((packed >> 4) & 7) + 1);
        Trace(packed & 0x08 ? " -->Sort Flag = Yes\n" : " -->Sort Flag = No\n");
        Trace(" Background Color Index = %d\n", m_backgroundIndex);
        Trace(" Pixel Aspect Rasio = %d\n", lsd[6]);
        if (packed & 0x80) {
            // The low three bits hold the table's bit depth less one: 7 means 8 bits and 256
            // colours, 0 means 1 bit and 2 colours.
            m_global.bits = (packed & 7) + 1;
            m_global.count = GetPower(m_global.bits);
            m_global.mode = 1;
            readColorTbl(m_global, r);
        }

        // The frame is created before its descriptor is seen because a graphic control extension
        // comes ahead of the image it applies to and writes into m_current. The list therefore
        // carries one unfilled frame at its end while reading.
        m_current = AddImageObj();
        m_loopCount = -1;
        m_comment.clear();

        bool reading = true;
        while (reading) {
            int32_t intro = r.Byte();
            // The results of the extension readers are not needed here. One that fails has run out
            // of data, so the next r.Byte() returns -1 and ends the loop.
            if (intro == 0x21) {
                int32_t label = r.Byte();
                switch (label) {
                case -1: reading = false; break;
                case 0xFE: readCommentExtension(r); break;
                case 0xFF: readApplicationExtension(r); break;
                case 0x01: readPlainTextExtension(r); break;
                case 0xF9: readGraphicControlExtension(r); break;
                default: readNotSupportExtension(r, label); break;
                }
            } else if (intro == 0x2C) {
                // These breaks leave the loop with end still at Eof, and the half-read frame is
                // then removed below as the unread one.
                if (readImageDescriptor(r) < 0) {
                    break;
                }
                // The local table lies between the descriptor and the pixel data, so it has to be
                // read at this point for the image data to start at the right byte.
                if (m_current->local.bits > 0) {
                    readColorTbl(m_current->local, r);
                }
                if (readImageData(r) < 0) {
                    break;
                }
                if (GetImageNum() >= kMaxImages) {
                    // The frame count is capped: keep this frame and stop.
                    lastUnread = false;
                    break;
                }
                m_current = AddImageObj();
            } else if (intro == 0x3B) {
                end = End::Trailer;
                reading = false;
            } else if (intro >= 0) {
                end = End::BadIntroducer;
                reading = false;
            } else {
                reading = false;
            }
        }
        // Removes the frame that was waiting for a descriptor. After a file with three images the
        // list holds four entries here, and the last is dropped. At the frame cap no waiting frame
        // was added, so nothing may be removed.
        if (lastUnread && !m_images.empty()) {
            m_images.pop_back();
        }
    }
    switch (end) {
    case End::Trailer: Trace("\n[Tailer]\n"); break;
    case End::BadIntroducer: Trace("\n!! Abnormal End !!\n"); break;
    case End::Eof: Trace("!! Abnormal End !!"); break;
    }
    // Current frame is a notion of the loading loop only; the frame it pointed to may just have
    // been removed.
    m_current = nullptr;
    Trace(" -->All Image Num = %d\n", GetImageNum());
    // -1 still standing means no application extension set a count, and the animation plays once.
    if (m_loopCount == -1) {
        m_loopCount = 1;
    }
    return 0;
}

// The caller sets count first. Both channel orders are filled here, so SyncBgra is not needed
// afterwards: red 0x11, green 0x22, blue 0x33 become 0xFF332211 in rgba and 0xFF112233 in bgra.
int32_t CGifObj::readColorTbl(tagColorObj& tbl, Reader& r)
{
    Trace("\n[Color Table]\n");
    Trace(" Color Num = %d\n", tbl.count);
    std::vector<uint8_t> raw(size_t(tbl.count) * 3, 0);
    r.Read(raw.data(), raw.size());  // a short table keeps zero entries
    tbl.rgba.assign(size_t(tbl.count), 0);
    tbl.bgra.assign(size_t(tbl.count), 0);
    for (int32_t i = 0; i < tbl.count; i++) {
        uint32_t red = raw[size_t(i) * 3];
        uint32_t green = raw[size_t(i) * 3 + 1];
        uint32_t blue = raw[size_t(i) * 3 + 2];
        tbl.rgba[size_t(i)] = 0xFF000000u | blue << 16 | green << 8 | red;
        tbl.bgra[size_t(i)] = 0xFF000000u | red << 16 | green << 8 | blue;
    }
    return 1;
}

int32_t CGifObj::readApplicationExtension(Reader& r)
{
    // One length byte, eight bytes of identifier and three of authentication code.
    uint8_t fixed[12];
    if (!r.Full(fixed, 12)) {
        return -1;
    }
    Trace("\n[Application Extension]\n");
    Trace(" Identifier = ");
    // The identifier has no terminating zero, so it is appended by length. That goes past Trace,
    // which is why the flag is tested here.
    if (m_traceFlag) {
        m_trace.append(reinterpret_cast<const char*>(fixed + 1), 8);
    }
    Trace("\n");
    Trace(" Authentication Code = ");
    if (m_traceFlag) {
        m_trace.append(reinterpret_cast<const char*>(fixed + 9), 3);
    }
    Trace("\n");
    Trace(" Data = ");
    bool netscape = std::memcmp(fixed + 1, "NETSCAPE", 8) == 0 && std::memcmp(fixed + 9, "2.0", 3) == 0;
    int32_t loop = 65535;
    uint8_t buf[256];
    for (;;) {
        int32_t len = r.Byte();
        if (len <= 0) {
            if (len < 0) {
                return 1;  // the data end inside the block: it sets nothing
            }
            break;
        }
        size_t got = r.Read(buf, size_t(len));
        for (size_t i = 0; i < got; i++) {
            Trace("%x ", buf[i]);
        }
        if (got < size_t(len)) {
            return 1;
        }
        // The loop sub-block is the byte 1 followed by a 16-bit count. Bytes 1, 3, 0 give loop =
        // 3.
        if (netscape && len == 3 && buf[0] == 1) {
            loop = U16(buf + 1);
        }
    }
    Trace("\n");
    if (loop == 0) {
        Trace(" -->Animation Loop Num = Infinite\n");
        m_loopCount = 0;
    } else {
        Trace(" -->Animation Loop Num = %d\n", loop);
        // The file stores repeats after the first showing, while m_loopCount counts all showings,
        // with 0 for endless: 3 becomes 4. A stored 65535 wraps to 0 and so also means endless.
        m_loopCount = (loop + 1) % 65536;
    }
    return 1;
}

int32_t CGifObj::readCommentExtension(Reader& r)
{
    Trace("\n[Comment Extension]\n");
    Trace(" Data = ");
    uint8_t buf[256];
    for (;;) {
        int32_t len = r.Byte();
        if (len <= 0) {
            break;
        }
        size_t got = r.Read(buf, size_t(len));
        // Text from every sub-block, and from every comment extension in the file, is joined into
        // one string. A block cut short still adds the bytes that arrived.
        m_comment.append(reinterpret_cast<const char*>(buf), got);
        if (m_traceFlag) {
            m_trace.append(reinterpret_cast<const char*>(buf), got);
        }
        if (got < size_t(len)) {
            break;
        }
    }
    Trace("\n");
    return 1;
}

int32_t CGifObj::readGraphicControlExtension(Reader& r)
{
    // Length byte, packed flags, delay in two bytes, transparent index, terminator. The terminator
    // is taken here, so no sub-blocks are left to skip.
    uint8_t b[6];
    if (!r.Full(b, 6)) {
        return -1;
    }
    int32_t packed = b[1];
    // The disposal method is kept in its place inside the packed byte, not shifted down: method 2
    // is stored as 8, although the trace prints 2. Code that compares this field must use the
    // unshifted values.
    m_current->disposal = packed & 0x1C;
    // -1 stands for no transparent colour, since 0 is a valid index.
    m_current->transparent = (packed & 1) ? b[4] : -1;
    m_current->delay = U16(b + 2);
    Trace("\n[Graphic Control Extension]\n");
    Trace(" Packed Fields = %x\n", packed);
    Trace(" -->Disposal Method = %d\n", (packed >> 2) & 7);
    Trace(packed & 2 ? " -->User Input Flag = Yes\n" : " -->User Input Flag = No\n");
    if (packed & 1) {
        Trace(" -->Transparent Color Flag = Yes\n");
        Trace(" Transparent Color Index = %d\n", b[4]);
    } else {
        Trace(" -->Transparent Color Flag = No\n");
    }
    Trace(" Delay Time = %d\n", m_current->delay);
    return 1;
}

int32_t CGifObj::readPlainTextExtension(Reader& r)
{
    // A length byte and twelve bytes of layout fields. The text follows in sub-blocks, which are
    // skipped; nothing of this extension is kept except in the trace.
    uint8_t b[13];
    if (!r.Full(b, 13)) {
        return -1;
    }
    Trace("\n[Plain Text Extension]\n");
    Trace(" Text Grid Left Position = %d\n", U16(b + 1));
    Trace(" Text Grid Top Position = %d\n", U16(b + 3));
    Trace(" Text Grid Width = %d\n", U16(b + 5));
    Trace(" Text Grid Height = %d\n", U16(b + 7));
    Trace(" Character Cell Width = %d\n", b[9]);
    Trace(" Character Cell Height = %d\n", b[10]);
    Trace(" Text Foreground Color Index = %d\n", b[11]);
    Trace(" Text Background Color Index = %d\n", b[12]);
    r.SkipSubBlocks();
    return 1;
}

int32_t CGifObj::readNotSupportExtension(Reader& r, int32_t label)
{
    Trace("\n[Not Supported Extensions: %x]\n", label);
    Trace(" -->Data is Skipped\n");
    // Every extension carries its data in sub-blocks, so an unknown one can be stepped over
    // without knowing its meaning, and reading goes on at the next introducer.
    r.SkipSubBlocks();
    return 1;
}

// Fills position, size and flags of the current frame. For a local colour table only its size is
// set here; LoadFrom sees bits > 0 and reads the colours next.
int32_t CGifObj::readImageDescriptor(Reader& r)
{
    uint8_t b[9];
    if (!r.Full(b, 9)) {
        return -1;
    }
    tagImageObj& img = *m_current;
    img.left = U16(b);
    img.top = U16(b + 2);
    img.width = U16(b + 4);
    img.height = U16(b + 6);
    int32_t packed = b[8];
    Trace("\n[Image Descriptor]\n");
    Trace(" Image Left Position = %d\n", img.left);
    Trace(" Image Top Position = %d\n", img.top);
    Trace(" Image Width = %d\n", img.width);
    Trace(" Image Height = %d\n", img.height);
    Trace(" Packed Fields = %x\n", packed);
    if (packed & 0x80) {
        img.local.bits = (packed & 7) + 1;
        img.local.count = GetPower(img.local.bits);
        img.local.mode = 1;
        Trace(" -->Local Color Table Flag = Yes\n");
        Trace(" -->Local Color Table Bit = %d", img.local.bits);
    } else {
        img.local.bits = 0;
        img.local.count = 0;
        Trace(" -->Local Color Table Flag = No\n");
    }
    img.interlace = (packed & 0x40) ? 1 : 0;
    Trace(img.interlace ? " -->Interlace Flag = Yes\n" : " -->Interlace Flag = No\n");
    Trace(packed & 0x20 ? " -->Sort Flag = Yes\n" : " -->Sort Flag = No\n");
    return 1;
}

// Gathers the sub-blocks into one continuous stream, because LZW codes run across sub-block
// borders. -1 only when not even the code size byte is there; data cut off later still make a
// frame.
int32_t CGifObj::readImageData(Reader& r)
{
    int32_t m = r.Byte();
    if (m < 0) {
        return -1;
    }
    std::vector<uint8_t> data;
    uint8_t buf[256];
    for (;;) {
        int32_t len = r.Byte();
        if (len <= 0) {
            break;  // terminator, or the data end: keep what was gathered
        }
        size_t got = r.Read(buf, size_t(len));
        // Geometric growth keeps gathering linear; small frames stay small.
        data.insert(data.end(), buf, buf + got);
        if (got < size_t(len)) {
            break;
        }
    }
    Trace("\n[Image Data]\n");
    Trace(" LZW Minimum Code Size = %d\n", m);
    Trace(" All Data Size = %d\n", int32_t(std::min<size_t>(data.size(), 0x7fffffff)));
    m_current->lzwMinCodeSize = m;
    // Stays valid after DecodeImage has thrown the compressed bytes away. The size is capped
    // because the field is a signed 32-bit number.
    m_current->compressedSize = int32_t(std::min<size_t>(data.size(), 0x7fffffff));
    m_current->compressed.assign(data.begin(), data.end());
    m_current->decoded = false;
    return 1;
}

// ---------------------------------------------------------------------------
// LZW decoding

void CGifObj::InitDictionary(int32_t minCodeSize)
{
    // For a minimum code size of 8 the roots are 0 to 255, clear is 256, end is 257, the first
    // free code is 258, and codes start 9 bits wide with a limit of 512.
    m_rootCount = GetPower(minCodeSize);
    m_clearCode = m_rootCount;
    m_endCode = m_clearCode + 1;
    m_codeSize = minCodeSize + 1;
    m_codeLimit = GetPower(m_codeSize);
    m_nextCode = m_clearCode + 2;
    // No previous code: the first code after a reset only outputs its string and adds no entry.
    m_prevCode = -1;
    // Entries at and above the next code are written before they are read;
    // roots never change. Only the encoder's child table needs clearing.
    for (int32_t i = 0; i < m_rootCount && i < kDictSize; i++) {
        m_dict[i].value = uint8_t(i & 0xFF);
        m_dict[i].prefix = 0xFFFF;
    }
    if (m_childTable) {
        std::fill(m_childTable.get(), m_childTable.get() + gifdetail::kChildSlots, gifdetail::kNoChild);
    }
}

// First byte of the string a code stands for, found by following prefixes back to the root. The
// step count bounds the walk at the size of the dictionary.
int32_t CGifObj::GetTopData(int32_t code)
{
    int32_t steps = 0;
    while (m_dict[code].prefix != 0xFFFF && steps++ < kDictSize) {
        code = m_dict[code].prefix;
    }
    return m_dict[code].value;
}

// Writes the string of a code at pos and returns its full length, even when part of it lies beyond
// outSize and is dropped. The caller can thus advance pos by the result and see that the frame is
// full.
int32_t CGifObj::GetRawData(int32_t code, uint8_t* out, int64_t pos, int64_t outSize)
{
    int32_t len = 1;
    for (int32_t c = code; m_dict[c].prefix != 0xFFFF && len <= kDictSize; c = m_dict[c].prefix) {
        len++;
    }
    // The chain runs from the last byte to the first, so the length is measured first and the
    // bytes are written backwards. A string of 3 at pos 10 fills 12, 11, then 10.
    int64_t at = pos + len - 1;
    for (int32_t c = code, k = 0; k < len; k++, at--) {
        if (at < outSize) {
            out[at] = m_dict[c].value;
        }
        if (m_dict[c].prefix == 0xFFFF) {
            break;
        }
        c = m_dict[c].prefix;
    }
    return len;
}

// Outputs one code and adds one entry: the previous string plus the first byte of the current one.
// Clear and end codes must be filtered out by the caller. A refused code returns -1 with position
// and dictionary unchanged.
int32_t CGifObj::Decode(int32_t code, uint8_t* out, int64_t& pos, int64_t outSize)
{
    if (code > m_nextCode) {
        return -1;
    }
    int32_t len;
    if (code == m_nextCode) {
        // The string not yet known: the previous string and its first
        // byte. Without a previous code there is nothing to build it from.
        if (m_prevCode < 0 || m_nextCode >= kDictSize) {
            return -1;
        }
        // The entry has to exist before GetRawData can follow it. With a minimum code size of 2
        // the first free code is 6: code 1 followed by 6 makes entry 6 from prefix 1 and value 1,
        // and outputs 1, then 1 1.
        DictEntry& e = m_dict[m_nextCode];
        e.value = uint8_t(GetTopData(m_prevCode));
        e.prefix = uint16_t(m_prevCode);
        m_nextCode++;
        len = GetRawData(code, out, pos, outSize);
    } else {
        len = GetRawData(code, out, pos, outSize);
        // Once all 4096 entries are in use nothing more is added, and the existing ones serve
        // until a clear code comes.
        if (m_prevCode >= 0 && m_nextCode < kDictSize) {
            DictEntry& e = m_dict[m_nextCode];
            e.value = uint8_t(GetTopData(code));
            e.prefix = uint16_t(m_prevCode);
            m_nextCode++;
        }
    }
    pos += len;
    m_prevCode = code;
    // The width grows as soon as the next free code no longer fits: with 3-bit codes, adding entry
    // 7 makes the next code 8, and reading goes on with 4 bits. It must happen before the next
    // code is taken from the stream, and stops at 12 bits.
    if (m_nextCode >= m_codeLimit && m_codeSize < 12) {
        m_codeSize++;
        m_codeLimit = GetPower(m_codeSize);
    }
    return len;
}

int32_t CGifObj::DecodeBuf(const uint8_t* data, int64_t size, int32_t minCodeSize, uint8_t* out, int64_t outSize)
{
    // A 12-bit root alphabet leaves no room in the 4,096-entry dictionary.
    if (minCodeSize < 0 || minCodeSize >= 12) {
        return -1;
    }
    InitDictionary(minCodeSize);
    int64_t pos = 0;
    uint32_t acc = 0;
    int32_t nbits = 0;
    for (int64_t i = 0; i < size; i++) {
        // Codes are packed from the lowest bit up. Fewer than 12 bits are left over from the
        // previous byte, so acc never holds more than 19 and cannot overflow.
        acc |= uint32_t(data[i]) << nbits;
        nbits += 8;
        while (nbits >= m_codeSize) {
            int32_t code = int32_t(acc & ((1u << m_codeSize) - 1));
            acc >>= m_codeSize;
            nbits -= m_codeSize;
            if (code == m_endCode) {
                return 0;
            }
            if (code == m_clearCode) {
                InitDictionary(minCodeSize);
                continue;
            }
            // The result is not used: a refused code has changed nothing, and decoding carries on
            // with the next one.
            Decode(code, out, pos, outSize);
            if (pos >= outSize && outSize > 0) {
                // Everything further would be dropped.
                return 0;
            }
        }
    }
    return 0;
}

void CGifObj::DecodeInterlace(tagImageObj& img)
{
    // Rows cannot be reordered in place without overwriting ones still needed, so they go through
    // a second buffer, which the swap then hands to the frame without another copy.
    std::vector<uint8_t> rows(img.index.size());
    gifdetail::InterlaceRows(img.index.data(), rows.data(), img.width, img.height, true);
    img.index.swap(rows);
}

bool CGifObj::DecodeImage(int32_t index)
{
    tagImageObj* img = GetImageObj(index);
    if (!img) {
        return false;
    }
    // Decoding happens once per frame. The compressed bytes are gone afterwards, so a second run
    // would have nothing to work from.
    if (img->decoded) {
        return true;
    }
    // Computed in 64 bits: 65535 x 65535 is 4,294,836,225, more than an int32_t holds.
    int64_t area = int64_t(img->width) * img->height;
    if (area > kMaxFramePixels || img->lzwMinCodeSize >= 12) {
        return false;
    }
    // Pixels a short stream does not reach stay 0.
    img->index.assign(size_t(area), 0);
    if (area > 0) {
        DecodeBuf(img->compressed.data(), int64_t(img->compressed.size()), img->lzwMinCodeSize, img->index.data(),
                  area);
        if (img->interlace) {
            DecodeInterlace(*img);
        }
    }
    // Index pixels replace the compressed data, so a frame does not keep both in memory.
    img->compressed = {};
    img->decoded = true;
    return true;
}

// ---------------------------------------------------------------------------
// Raw frames

void CGifObj::MakeLut(const tagImageObj& img, bool bgra, bool clearTransparent, uint32_t lut[256]) const
{
    // A local table replaces the global one entirely; the two are never mixed.
    const tagColorObj& tbl = img.local.bits > 0 ? img.local : m_global;
    const std::vector<uint32_t>& colors = bgra ? tbl.bgra : tbl.rgba;
    int32_t n = int32_t(std::min<size_t>(colors.size(), size_t(std::max(tbl.count, 0))));
    for (int32_t i = 0; i < 256; i++) {
        if (n == 0) {
            // No table at all: a grey ramp.
            lut[i] = 0xFF000000u | uint32_t(i) << 16 | uint32_t(i) << 8 | uint32_t(i);
        } else {
            // An index beyond the table takes colour 0, so all 256 slots are filled and the pixel
            // loops need no range check. In a table of 4 colours, index 9 shows colour 0.
            lut[i] = colors[size_t(i < n ? i : 0)];
        }
    }
    // Comes after the fill so that it overrides the table colour. Zero clears the alpha as well as
    // the colour.
    if (clearTransparent && img.transparent >= 0 && img.transparent < 256) {
        lut[img.transparent] = 0;
    }
}

// Pixels of the frame alone, width x height, not placed on the logical screen. Transparent pixels
// are 0, and the result is empty when the frame does not exist or cannot be decoded.
std::vector<uint32_t> CGifObj::GetRawImage(int32_t index)
{
    if (!DecodeImage(index)) {
        return {};
    }
    const tagImageObj& img = *m_images[size_t(index)];
    uint32_t lut[256];
    MakeLut(img, false, true, lut);
    std::vector<uint32_t> out(img.index.size());
    const uint8_t* src = img.index.data();
    uint32_t* dst = out.data();
    // Each worker writes only its own range of dst and merely reads the table and the indexes, so
    // no locking is needed.
    m_lastWorkers = SplitLookups(int64_t(out.size()), [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; i++) {
            dst[i] = lut[src[i]];
        }
    });
    return out;
}

// Replaces the colour of each pixel and keeps the alpha already in the caller's buffer, which must
// hold width x height pixels. On failure the buffer is left as it was.
void CGifObj::SetRawImageWithAlpha(int32_t index, uint32_t* pixels)
{
    if (!pixels || !DecodeImage(index)) {
        return;
    }
    const tagImageObj& img = *m_images[size_t(index)];
    uint32_t lut[256];
    // The transparent index keeps its table colour here, since visibility comes from the caller's
    // alpha and not from the table.
    MakeLut(img, false, false, lut);
    const uint8_t* src = img.index.data();
    m_lastWorkers = SplitLookups(int64_t(img.index.size()), [&](int64_t b, int64_t e) {
        for (int64_t i = b; i < e; i++) {
            pixels[i] = (lut[src[i]] & 0xFFFFFFu) | (pixels[i] & 0xFF000000u);
        }
    });
}
