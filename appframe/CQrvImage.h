#pragma once
// CQrvImage: the picture type of the library (thumbnails, folder and server
// icons, the pictures sent to peers). Held as 32-bit pixels (B, G, R, A in
// memory), as a packed form made by the image's own lossy coder, or both.
//
// The packed form is a stored and transmitted format (tag 11 of the
// folder-info cache, the payload of thumbnail and frame replies), so it is
// bit-exact: a 32-byte header of eight little-endian u32 words
//     format (0), width, height, PW, PH (width, height rounded up to 8),
//     L0, L1, L2 (lengths of the three coded byte planes)
// followed by the three planes. Each plane codes byte 0, 1 or 2 of the
// pixels in 8x8 integer-DCT blocks with a fixed quantiser and a small bit
// coder; alpha is not stored and unpacked pixels are opaque.
//
// Packed forms come from cache files and from peers: they are checked
// before decoding (format word 0, width and height 1..8192, PW and PH the
// rounded sizes, the planes inside the bytes held, no symbol length above
// 10), and a form that fails decodes to nothing (GetPixels NULL, DecodeTo
// 0); such an image is drawn as nothing, so the caller's placeholder shows.
//
// One image is used by one thread at a time; different images may be packed
// and unpacked on different threads at once (the coder's tables are shared
// and read-only after a once-initialisation).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

struct tagMyCGContextRef;

class CQrvImage {
public:
    // Largest width or height a packed form may declare (8K pictures fit).
    static constexpr int kMaxPackedSide = 8192;

    // An image over a copy of width x height pixels (negative sizes count as
    // 0; NULL pixels give zeros); no packed form.
    CQrvImage(int width, int height, const unsigned int* pixels);
    // An image of one colour.
    CQrvImage(int width, int height, unsigned int colour);
    // Copies `length` bytes at `offset` of `buf` as the packed form; no pixels
    // until GetPixels. The display size is the packed size fitted into
    // boxW x boxH (0 x 0 when the header is not a valid packed form).
    CQrvImage(int boxW, int boxH, const unsigned char* buf, int offset, int length);
    // The same over `length` bytes at `bytes` without copying them: the image
    // shares the buffer they lie in (an aliasing pointer into it), which is
    // never written, so a whole cache file read at once serves every
    // thumbnail in it.
    CQrvImage(int boxW, int boxH, std::shared_ptr<const unsigned char> bytes, size_t length);
    // Copies the display size, the pixels and the packed form (whose packed
    // size becomes the source's display size); work buffers start empty. The
    // copy holds its packed bytes alone, so it never keeps a shared buffer.
    CQrvImage(const CQrvImage& other);
    CQrvImage& operator=(const CQrvImage&) = delete;
    ~CQrvImage();

    // Builds the packed form from the pixels at the display size, unless
    // the image has one already (never packed twice). The pixels stay.
    void Pack();
    // The display-size pixels, decoding (and stretching) the packed form on
    // first use; NULL when there are neither pixels nor a valid packed form.
    // Owned by the image, valid until Resize or destruction.
    unsigned int* GetPixels();
    // Decodes the packed form at its own size into `out`, which holds
    // `capacityPixels` pixels. 1 on success; 0, with nothing written, when
    // the form is invalid or width x height exceeds the capacity.
    int DecodeTo(unsigned int* out, size_t capacityPixels);
    // Sets a new display size (sizes below 1 are ignored); present pixels
    // are stretched to it. The packed form and its size stay.
    void Resize(int w, int h);
    // Blends the image at w x h into the rectangle x, y, w, h of the context
    // with the given opacity (0..1); the result is opaque. Defined with the
    // drawing helpers (zem_appframe_widgets). The work buffers are kept and
    // reused while the drawn size stays.
    void Draw(tagMyCGContextRef* ctx, int x, int y, int w, int h, double alpha);

    // Display size.
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    // Size recorded with the packed form (0 x 0 when there is none).
    int GetPackedWidth() const { return m_PackedWidth; }
    int GetPackedHeight() const { return m_PackedHeight; }
    // The packed form as held; NULL and 0 when there is none.
    const unsigned char* GetPackedBytes() const { return m_PackedSize == 0 ? nullptr : m_Packed.get(); }
    int GetPackedLength() const { return static_cast<int>(m_PackedSize); }
    bool HasPixels() const { return !m_Pixels.empty(); }

    // Whether `length` bytes hold a packed form that decodes safely; on
    // success the header's width and height are returned through the
    // pointers (either may be NULL).
    static bool IsValidPacked(const unsigned char* bytes, size_t length, int* width, int* height);

private:
    // Decodes the held packed form at its header's size into `out` (when it
    // holds that many pixels) or, with `grow`, into *grow resized to fit.
    // Nothing is written when the form turns out to be damaged.
    bool Unpack(uint32_t* out, size_t capacityPixels, std::vector<uint32_t>* grow) const;
    // Takes bytes as the packed form and sets the packed and display sizes.
    void SetPacked(int boxW, int boxH, std::shared_ptr<const unsigned char> bytes, size_t length);
    // The bytes in a buffer of their own.
    static std::shared_ptr<const unsigned char> OwnCopy(const unsigned char* bytes, size_t length);

    std::vector<uint32_t> m_Pixels;  // display size, empty until made or decoded
    std::vector<uint32_t> m_DrawBuffer;
    std::vector<uint32_t> m_Scaled;  // pixels stretched to the last drawn size
    int m_Width = 0;
    int m_Height = 0;
    int m_PackedWidth = 0;
    int m_PackedHeight = 0;
    int m_DrawW = 0;
    int m_DrawH = 0;
    int m_ScaledW = 0;
    int m_ScaledH = 0;
    // The packed form: m_PackedSize bytes, either the image's own or a part
    // of a larger read-only buffer that other images share.
    std::shared_ptr<const unsigned char> m_Packed;
    size_t m_PackedSize = 0;
};
