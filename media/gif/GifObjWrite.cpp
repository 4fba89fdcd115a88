// CGifObj: the GIF89a writer and the LZW encoder.
#include <algorithm>
#include <cstring>

#include "GifObj.h"
#include "GifObjDetail.h"

namespace {

constexpr size_t kOutChunk = 64 * 1024;

// LSB-first code packer over a growing buffer.
class BitPacker {
public:
    explicit BitPacker(std::vector<uint8_t>& out) : m_out(out)
    {
        m_out.clear();
        m_out.reserve(kOutChunk);
    }
    void Put(uint32_t code, int32_t bits)
    {
        // The mask keeps stray high bits out of later codes. With nothing pending, 256 in 9 bits
        // gives byte 0x00 and leaves a single 1 bit; 5 in 9 bits then gives 0x0B and leaves two
        // zero bits.
        m_acc |= uint64_t(code & ((1u << bits) - 1)) << m_nbits;
        m_nbits += bits;
        while (m_nbits >= 8) {
            Push(uint8_t(m_acc));
            m_acc >>= 8;
            m_nbits -= 8;
        }
    }
    void Flush()
    {
        if (m_nbits > 0) {
            Push(uint8_t(m_acc));  // spare bits are 0
        }
        m_acc = 0;
        m_nbits = 0;
    }

private:
    void Push(uint8_t b)
    {
        // Grows by a fixed step instead of a factor, so a large image leaves little spare
        // capacity.
        if (m_out.size() == m_out.capacity()) {
            m_out.reserve(m_out.capacity() + kOutChunk);
        }
        m_out.push_back(b);
    }
    std::vector<uint8_t>& m_out;
    uint64_t m_acc = 0;
    int32_t m_nbits = 0;
};

// Low byte first, as GIF stores it; bits above the low 16 are dropped.
void PutU16(uint8_t* p, int32_t v)
{
    p[0] = uint8_t(v & 0xFF);
    p[1] = uint8_t((v >> 8) & 0xFF);
}

}  // namespace

// Clears bits as well as setting them, so buf need not start at zero. Value 5 in three bits at pos
// 6 sets bit 6 and clears bit 7 of byte 0, then sets bit 0 of byte 1.
void CGifObj::SetBit(uint8_t* buf, int64_t pos, uint32_t value, int32_t bits)
{
    for (int32_t i = 0; i < bits; i++, pos++) {
        uint8_t mask = uint8_t(1u << (pos & 7));
        if ((value >> i) & 1) {
            buf[pos >> 3] |= mask;
        } else {
            buf[pos >> 3] &= uint8_t(~mask);
        }
    }
}

int32_t CGifObj::AddDictionary(int32_t prefix, uint8_t value)
{
    // The width grows only when the next code no longer fits, so the code the caller has just
    // written still used the old width. After code 4095 nothing is added, and -1 tells the caller
    // to start over.
    if (m_nextCode == m_codeLimit) {
        if (m_codeSize + 1 > 12) {
            return -1;
        }
        m_codeSize++;
        m_codeLimit = GetPower(m_codeSize);
    }
    DictEntry& e = m_dict[m_nextCode];
    e.value = value;
    e.prefix = uint16_t(prefix);
    // An entry already there stays: lookups find the first one made.
    uint32_t* slot = ChildSlot(prefix, value);
    // A slot packs prefix, value and code as 12, 8 and 12 bits: prefix 5, value 7 and code 258
    // make 0x00507102.
    if (*slot == gifdetail::kNoChild) {
        *slot = (uint32_t(prefix) << 8 | value) << 12 | uint32_t(m_nextCode);
    }
    m_nextCode++;
    return 0;
}

// Greedy LZW: cur is the code of the longest string matched so far. A miss writes cur, records cur
// plus the new index as an entry, and goes on from that index. Three equal indices v, v, v give v
// and then the code just made for the pair.
int32_t CGifObj::Encode(const uint8_t* index, int64_t count, std::vector<uint8_t>& out, int32_t m)
{
    m = std::clamp(m, 1, 8);
    const uint32_t rootMask = uint32_t(GetPower(m) - 1);
    InitDictionary(m);
    BitPacker bits(out);
    bits.Put(uint32_t(m_clearCode), m_codeSize);
    if (count > 0) {
        int32_t cur = int32_t(index[0] & rootMask);
        for (int64_t i = 1; i < count; i++) {
            uint8_t b = uint8_t(index[i] & rootMask);
            const uint32_t child = *ChildSlot(cur, b);
            if (child != gifdetail::kNoChild) {
                cur = int32_t(child & 0xFFF);
                continue;
            }
            bits.Put(uint32_t(cur), m_codeSize);
            if (AddDictionary(cur, b) < 0) {
                // AddDictionary fails only at the full 12-bit width, so the clear code goes out in
                // 12 bits, before the tables restart. b is not lost: it begins the next string.
                bits.Put(uint32_t(m_clearCode), 12);
                InitDictionary(m);
            }
            cur = b;
        }
        bits.Put(uint32_t(cur), m_codeSize);
    }
    bits.Put(uint32_t(m_endCode), m_codeSize);
    bits.Flush();
    return int32_t(std::min<size_t>(out.size(), 0x7fffffff));
}

std::vector<uint8_t> CGifObj::EncodeInterlace(const uint8_t* index, int32_t width, int32_t height)
{
    // Rows are copied into the stored order: for height 8 that is 0, 4, 2, 6, 1, 3, 5, 7.
    std::vector<uint8_t> rows(size_t(int64_t(width) * height));
    gifdetail::InterlaceRows(index, rows.data(), width, height, false);
    return rows;
}

bool CGifObj::Write(const void* data, size_t n)
{
    if (!m_out || n == 0) {
        return m_out != nullptr;
    }
    uint32_t done = 0;
    if (!WriteFile(m_out, data, uint32_t(n), &done) || done != n) {
        // The flag stays set until the next Save_Header opens a file, so callers may ignore the
        // result here and Save_Close still reports the failure.
        m_writeFailed = true;
        return false;
    }
    return true;
}

int32_t CGifObj::writeDataSubBlocks(const uint8_t* data, int64_t length)
{
    uint8_t block[256];
    // 600 bytes become blocks of 255, 255 and 90, each after its length byte. The zero byte ends
    // the chain; empty data gives that byte alone.
    for (int64_t at = 0; at < length; at += 255) {
        int32_t n = int32_t(std::min<int64_t>(255, length - at));
        block[0] = uint8_t(n);
        std::memcpy(block + 1, data + at, size_t(n));
        Write(block, size_t(n) + 1);
    }
    uint8_t zero = 0;
    Write(&zero, 1);
    return 0;
}

static void WriteTable(std::vector<uint8_t>& buf, const tagColorObj& tbl)
{
    for (int32_t i = 0; i < tbl.count; i++) {
        // The table must have as many entries as its header announced, so missing ones are written
        // as black.
        uint32_t c = size_t(i) < tbl.rgba.size() ? tbl.rgba[size_t(i)] : 0;
        buf.push_back(uint8_t(c & 0xFF));
        buf.push_back(uint8_t((c >> 8) & 0xFF));
        buf.push_back(uint8_t((c >> 16) & 0xFF));
    }
}

int32_t CGifObj::Save_Header(const char* path)
{
    if (m_out) {
        CloseHandle(m_out);
        m_out = nullptr;
    }
    m_out = CreateFileW(path, 1);
    if (!m_out) {
        return -1;
    }
    m_writeFailed = false;
    std::vector<uint8_t> buf = {'G', 'I', 'F', '8', '9', 'a'};
    uint8_t lsd[7] = {};
    PutU16(lsd, m_screenWidth);
    PutU16(lsd + 2, m_screenHeight);
    int32_t gb = std::clamp(m_global.bits, 0, 8);
    if (gb > 0) {
        // Both 3-bit fields hold bits minus one: an 8-bit table gives 0xF7.
        lsd[4] = uint8_t(0x80 | (gb - 1) << 4 | (gb - 1));
    }
    lsd[5] = uint8_t(m_backgroundIndex & 0xFF);
    buf.insert(buf.end(), lsd, lsd + 7);
    if (gb > 0) {
        tagColorObj t;
        t.count = GetPower(gb);
        t.rgba = m_global.rgba;
        WriteTable(buf, t);
    }
    // The block stores repeats after the first play, with 0 for endless: a count of 5 is written
    // as 4. A count of 1 needs no block.
    if (m_loopCount == 0 || m_loopCount >= 2) {
        int32_t value = m_loopCount == 0 ? 0 : m_loopCount - 1;
        static const uint8_t app[14] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
        buf.insert(buf.end(), app, app + 14);
        uint8_t sub[5] = {3, 1, 0, 0, 0};
        PutU16(sub + 2, value);
        buf.insert(buf.end(), sub, sub + 5);
        if (m_loopCount >= 2) {
            m_loopCount = value;
        }
    }
    Write(buf.data(), buf.size());
    if (!m_comment.empty()) {
        static const uint8_t ext[2] = {0x21, 0xFE};
        Write(ext, 2);
        writeDataSubBlocks(reinterpret_cast<const uint8_t*>(m_comment.data()), int64_t(m_comment.size()));
    }
    return 0;
}

int32_t CGifObj::writeImage(int32_t at)
{
    tagImageObj& img = *m_images[size_t(at)];
    std::vector<uint8_t> buf;
    if (img.transparent >= 0 || img.delay != 0) {
        uint8_t gce[8] = {0x21, 0xF9, 4, 0, 0, 0, 0, 0};
        // disposal already sits in bits 2 to 4, so 8 with a transparent index gives 0x09.
        gce[3] = uint8_t((img.disposal & 0x1C) | (img.transparent >= 0 ? 1 : 0));
        PutU16(gce + 4, img.delay);
        gce[6] = uint8_t(img.transparent >= 0 ? img.transparent : 0);
        buf.insert(buf.end(), gce, gce + 8);
    }
    uint8_t desc[10] = {0x2C};
    PutU16(desc + 1, img.left);
    PutU16(desc + 3, img.top);
    PutU16(desc + 5, img.width);
    PutU16(desc + 7, img.height);
    int32_t lb = std::clamp(img.local.bits, 0, 8);
    desc[9] = uint8_t((img.interlace ? 0x40 : 0) | (lb > 0 ? 0x80 | (lb - 1) : 0));
    buf.insert(buf.end(), desc, desc + 10);
    if (lb > 0) {
        tagColorObj t;
        t.count = GetPower(lb);
        t.rgba = img.local.rgba;
        WriteTable(buf, t);
    }
    // The minimum code size; it must equal the 8 passed to Encode below, whatever the size of the
    // colour table.
    buf.push_back(8);
    Write(buf.data(), buf.size());

    // A frame read from a file is decoded first. One too large to decode
    // gets an empty code stream (readers leave its pixels unset); a short
    // index image is padded with index 0.
    const int64_t area = int64_t(img.width) * img.height;
    if (!img.decoded) {
        DecodeImage(at);
    }
    int64_t count = area;
    // fallback and rows own memory that index may point to, so both must live until Encode
    // returns.
    std::vector<uint8_t> fallback;
    const uint8_t* index = img.index.data();
    if (img.index.size() != size_t(area)) {
        if (area > kMaxFramePixels) {
            count = 0;
        } else {
            fallback.assign(size_t(area), 0);
            std::copy_n(img.index.begin(), std::min(img.index.size(), fallback.size()), fallback.begin());
            index = fallback.data();
        }
    }
    std::vector<uint8_t> rows;
    if (img.interlace && count > 0) {
        rows = EncodeInterlace(index, img.width, img.height);
        index = rows.data();
    }
    m_current = &img;
    std::vector<uint8_t> code;
    Encode(index, count, code, 8);
    writeDataSubBlocks(code.data(), int64_t(code.size()));
    m_current = nullptr;
    return 0;
}

int32_t CGifObj::Save_ImageObj()
{
    if (!m_out) {
        return -1;
    }
    for (int32_t i = 0; i < GetImageNum(); i++) {
        writeImage(i);
    }
    return 0;
}

int32_t CGifObj::Save_Close()
{
    if (!m_out) {
        return -1;
    }
    uint8_t trailer = 0x3B;
    Write(&trailer, 1);
    CloseHandle(m_out);
    m_out = nullptr;
    // A write that failed (disk full, ...) leaves a broken file: say so.
    return m_writeFailed ? -1 : 0;
}

int32_t CGifObj::SaveFile(const char* path)
{
    if (Save_Header(path) < 0) {
        return -1;
    }
    Save_ImageObj();
    return Save_Close();
}
