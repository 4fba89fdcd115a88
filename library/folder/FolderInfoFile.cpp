/*
 * Turns file records into the bytes of a folder's cache file and back, without touching the disk
 * itself. Writing appends the fields of each record to one growing byte vector. Reading moves a
 * cursor over the bytes; its first failed read makes all later ones fail too, so the parsing loops
 * check once after a group of reads. A record goes to the caller's callback only after its end tag
 * has been seen. Thumbnails read this way point into the file's bytes and share ownership of them,
 * so those bytes must not change while a thumbnail lives.
 */
#include "FolderInfoFile.h"

#include <cstring>
#include <memory>

#include "CFileData.h"
#include "CQrvImage.h"

namespace {

constexpr uint8_t kMagic[4] = {'z', 'e', 'm', '0'};
constexpr size_t kMaxName = 1023;             // the record's fields hold 1024 bytes
constexpr int kSwitchWords[] = {3, 5, 7, 9};  // on/off words of the video settings

class Writer {
public:
    // Keeps the low byte only, and the wider writers rely on that: U16(0x0102) appends 02, then
    // 01.
    void U8(uint32_t v) { m_Out.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v)
    {
        U8(v);
        U8(v >> 8);
    }
    void U32(uint32_t v)
    {
        U16(v);
        U16(v >> 16);
    }
    void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
    void U64(uint64_t v)
    {
        U32(static_cast<uint32_t>(v));
        U32(static_cast<uint32_t>(v >> 32));
    }
    void Bytes(const void* p, size_t n)
    {
        const auto* b = static_cast<const uint8_t*>(p);
        m_Out.insert(m_Out.end(), b, b + n);
    }
    void Tag(uint8_t tag, uint32_t length)
    {
        U8(tag);
        U32(length);
    }
    std::vector<uint8_t>& Out() { return m_Out; }

private:
    std::vector<uint8_t> m_Out;
};

// Bounded little-endian reads over the file's bytes; any read past the end
// marks the reader failed and yields zeros.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    // m_Pos never passes m_Size, so the subtraction cannot wrap; comparing n with what is left
    // also avoids the overflow that m_Pos + n could give for a huge length.
    bool Has(size_t n) const { return !m_Failed && n <= m_Size - m_Pos; }
    bool Skip(uint64_t n)
    {
        if (m_Failed || n > m_Size - m_Pos) {
            m_Failed = true;
            return false;
        }
        m_Pos += static_cast<size_t>(n);
        return true;
    }
    const uint8_t* Take(size_t n)
    {
        if (!Has(n)) {
            m_Failed = true;
            return nullptr;
        }
        const uint8_t* p = m_Data + m_Pos;
        m_Pos += n;
        return p;
    }
    uint32_t U8()
    {
        const uint8_t* p = Take(1);
        return p != nullptr ? p[0] : 0;
    }
    uint32_t U16()
    {
        const uint8_t* p = Take(2);
        return p != nullptr ? static_cast<uint32_t>(p[0] | p[1] << 8) : 0;
    }
    uint32_t U32()
    {
        const uint8_t* p = Take(4);
        if (p == nullptr) return 0;
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    uint64_t U64()
    {
        // Read in its own statement: the order of two calls within one expression is not fixed,
        // and the low half comes first in the file.
        uint64_t lo = U32();
        return lo | static_cast<uint64_t>(U32()) << 32;
    }
    bool Failed() const { return m_Failed; }
    bool AtEnd() const { return m_Pos >= m_Size; }
    size_t Pos() const { return m_Pos; }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Pos = 0;
    bool m_Failed = false;
};

int32_t Switch(int32_t v) { return v != 0 ? 1 : 0; }

// Appends one record. rec is not const because its image may have to be packed here. With an empty
// preset and no thumbnail a record takes 169 bytes plus its name, so "Folder" takes 175.
void WriteRecord(Writer& w, CFileData* rec)
{
    // Cutting at 1023 bytes keeps the name within the length above which the reader drops a
    // record.
    size_t nameLen = strnlen(rec->m_Name, kMaxName);
    w.U16(static_cast<uint32_t>(nameLen));
    w.Bytes(rec->m_Name, nameLen);
    w.Tag(1, 4);
    w.I32(rec->m_ThumbTimeMs);
    w.Tag(2, 4);
    w.I32(rec->m_ResumePosMs);
    size_t presetLen = strnlen(rec->m_EqualizerPreset, kMaxName);
    // 47 is 1 switch byte, 2 length bytes and 44 gain bytes; with the preset "Rock" the field says
    // 51.
    w.Tag(3, static_cast<uint32_t>(47 + presetLen));
    w.U8(Switch(rec->m_EqualizerOn));
    w.U16(static_cast<uint32_t>(presetLen));
    w.Bytes(rec->m_EqualizerPreset, presetLen);
    for (int32_t gain : rec->m_EqualizerGains) w.I32(gain);
    if (rec->m_Image != nullptr) {
        // Packing has to come before the packed length, bytes and size are asked for.
        rec->m_Image->Pack();
        auto length = static_cast<uint32_t>(rec->m_Image->GetPackedLength());
        w.Tag(11, length);
        w.Bytes(rec->m_Image->GetPackedBytes(), length);
        w.Tag(4, 4);
        w.I32(rec->m_Image->GetPackedWidth());
        w.Tag(5, 4);
        w.I32(rec->m_Image->GetPackedHeight());
    }
    w.Tag(9, 8);
    w.U64(static_cast<uint64_t>(rec->m_FileSize));
    w.Tag(10, 4);
    w.I32(rec->m_Value10);
    // The length field has always said 40 for these 44 bytes; readers step
    // by 49 and never trust it.
    w.Tag(7, 40);
    int32_t video[11];
    // Works on a copy, so bringing the switch words to 0 or 1 leaves the record itself as it was.
    std::memcpy(video, rec->m_PictureSettings, sizeof(video));
    for (int i : kSwitchWords) video[i] = Switch(video[i]);
    for (int32_t word : video) w.I32(word);
    const int32_t* f = rec->m_FurtherSettings;  // auto volume, virtual stereo, volume, mute
    w.Tag(8, 16);
    w.I32(Switch(f[0]));
    w.I32(Switch(f[1]));
    w.I32(Switch(f[3]));
    w.I32(f[2]);
    w.Tag(0, 0);
}

// Reads one record's tags into rec; false when the record runs past the data.
bool ReadTags(Reader& r, const std::shared_ptr<const uint8_t>& store, CFileData* rec, int boxW, int boxH, bool* keep)
{
    for (;;) {
        uint32_t tag = r.U8();
        uint32_t length = r.U32();
        if (r.Failed()) return false;
        switch (tag) {
        case 0: return true;
        case 1: rec->m_ThumbTimeMs = r.I32(); break;
        case 2: rec->m_ResumePosMs = r.I32(); break;
        case 4: rec->m_ImageWidth = r.I32(); break;
        case 5: rec->m_ImageHeight = r.I32(); break;
        case 10: rec->m_Value10 = r.I32(); break;
        case 9: rec->m_FileSize = static_cast<int64_t>(r.U64()); break;
        case 3: {
            rec->m_EqualizerOn = Switch(static_cast<int32_t>(r.U8()));
            uint32_t p = r.U16();
            const uint8_t* name = r.Take(p);
            // A preset too long for the field only clears keep: the gains are still read, so the
            // cursor stands at the next tag and later records survive.
            if (name != nullptr && p <= kMaxName) {
                std::memcpy(rec->m_EqualizerPreset, name, p);
                rec->m_EqualizerPreset[p] = 0;
            } else {
                *keep = false;
            }
            for (int32_t& gain : rec->m_EqualizerGains) gain = r.I32();
            break;
        }
        case 7:
            for (int32_t& word : rec->m_PictureSettings) word = r.I32();
            for (int i : kSwitchWords) rec->m_PictureSettings[i] = Switch(rec->m_PictureSettings[i]);
            break;
        case 8: {
            int32_t* f = rec->m_FurtherSettings;  // auto volume, virtual stereo, volume, mute
            f[0] = Switch(r.I32());
            f[1] = Switch(r.I32());
            f[3] = Switch(r.I32());
            f[2] = r.I32();
            break;
        }
        case 11: {
            const uint8_t* packed = r.Take(length);
            if (packed == nullptr) return false;
            // A repeated tag 11 replaces the image made for the earlier one instead of leaking it.
            delete rec->m_Image;
            // The aliasing shared_ptr points at the packed bytes but keeps the whole file buffer
            // alive.
            rec->m_Image = new CQrvImage(boxW, boxH, std::shared_ptr<const uint8_t>(store, packed), length);
            break;
        }
        default: r.Skip(length); break;  // tag 6 and later writers' tags
        }
        if (r.Failed()) return false;
    }
}

}  // namespace

std::vector<uint8_t> BuildFolderInfo(CFileData* const* records, size_t count)
{
    Writer w;
    w.Bytes(kMagic, sizeof(kMagic));
    w.U16(static_cast<uint32_t>(count & 0xFFFF));
    for (size_t i = 0; i < count; ++i) WriteRecord(w, records[i]);
    // Out() gives an lvalue, so without the move the whole file would be copied.
    return std::move(w.Out());
}

bool ParseFolderInfo(const uint8_t* data, size_t size, int boxW, int boxH, const std::function<void(CFileData*)>& add)
{
    if (data == nullptr) return false;
    auto copy = std::make_shared<std::vector<uint8_t>>(data, data + size);
    return ParseFolderInfo(std::shared_ptr<const uint8_t>(copy, copy->data()), size, boxW, boxH, add);
}

bool ParseFolderInfo(std::shared_ptr<const uint8_t> store, size_t size, int boxW, int boxH,
                     const std::function<void(CFileData*)>& add)
{
    const uint8_t* data = store.get();
    if (data == nullptr || size < 6 || std::memcmp(data, kMagic, sizeof(kMagic)) != 0) return false;
    Reader r(data, size);
    r.Skip(6);
    while (!r.AtEnd()) {
        uint32_t nameLen = r.U16();
        const uint8_t* name = r.Take(nameLen);
        // Covers a cut length field too: U16 then yields 0, and Take(0) on a failed reader gives
        // null, so a lone last byte makes no nameless record.
        if (name == nullptr) break;
        auto rec = std::make_unique<CFileData>();
        // An overlong name is not copied, but its tags are still read to find where the next
        // record begins.
        bool keep = nameLen <= kMaxName;
        if (keep) {
            std::memcpy(rec->m_Name, name, nameLen);
            rec->m_Name[nameLen] = 0;
        }
        if (!ReadTags(r, store, rec.get(), boxW, boxH, &keep)) break;
        if (keep) add(rec.release());
    }
    return true;
}
