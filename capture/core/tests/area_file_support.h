#pragma once
// Area presets files made byte by byte, for the tests of the file and of
// the dialogs over it: HOME points at a fresh folder while a fixture lives.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "AreaList.h"
#include "TestSupport.h"

using namespace screnvo;

namespace areatest {

struct Rec {
    std::string name;  // bytes as stored (up to 128)
    int32_t x, y, w, h;
    bool operator==(const Rec&) const = default;
};

inline void PrintTo(const Rec& r, std::ostream* os)
{
    *os << "{\"" << r.name << "\", " << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}

inline void PutLE(std::vector<uint8_t>& b, size_t at, int32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

inline int32_t GetLE(const std::vector<uint8_t>& b, size_t at)
{
    return static_cast<int32_t>(uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 |
                                uint32_t{b[at + 3]} << 24);
}

// count, then the records as given (the count need not match them).
inline std::vector<uint8_t> FileBytes(int32_t count, const std::vector<Rec>& recs)
{
    std::vector<uint8_t> b(4 + 144 * recs.size(), 0);
    PutLE(b, 0, count);
    for (size_t i = 0; i < recs.size(); ++i) {
        const size_t at = 4 + 144 * i;
        memcpy(&b[at], recs[i].name.data(), std::min<size_t>(recs[i].name.size(), 128));
        PutLE(b, at + 128, recs[i].x);
        PutLE(b, at + 132, recs[i].y);
        PutLE(b, at + 136, recs[i].w);
        PutLE(b, at + 140, recs[i].h);
    }
    return b;
}

// The records of a file as this program must have written it; false when
// its size does not match its count.
inline bool ParseFile(const std::vector<uint8_t>& b, std::vector<Rec>& out)
{
    out.clear();
    if (b.size() < 4) return false;
    const int32_t count = GetLE(b, 0);
    if (count < 0 || b.size() != 4 + 144 * size_t(count)) return false;
    for (int32_t i = 0; i < count; ++i) {
        const size_t at = 4 + 144 * size_t(i);
        const char* name = reinterpret_cast<const char*>(&b[at]);
        out.push_back({std::string(name, strnlen(name, 128)), GetLE(b, at + 128), GetLE(b, at + 132),
                       GetLE(b, at + 136), GetLE(b, at + 140)});
    }
    return true;
}

// HOME is a fresh folder for the fixture's life.
class AreaHome {
public:
    AreaHome()
    {
        const char* home = getenv("HOME");
        m_Had = home != nullptr;
        m_Old = m_Had ? home : "";
        setenv("HOME", m_Dir.Dir().c_str(), 1);
    }
    ~AreaHome()
    {
        if (m_Had)
            setenv("HOME", m_Old.c_str(), 1);
        else
            unsetenv("HOME");
    }
    std::string FilePath() const { return m_Dir.Path(".Screnvo_Area.dat"); }
    bool Write(const std::vector<uint8_t>& b) const { return zemtest::WriteFileBytes(FilePath(), b); }
    std::vector<uint8_t> Bytes() const { return zemtest::ReadFileBytes(FilePath()); }

private:
    zemtest::TempDir m_Dir;
    bool m_Had = false;
    std::string m_Old;
};

}  // namespace areatest
