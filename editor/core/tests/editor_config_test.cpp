/*
 * Checks the settings record and the reader of colon-separated fields. The record is treated as
 * 698 raw bytes at fixed offsets, so a moved, resized or forgotten field shows up as a wrong byte.
 * The main path builds the defaults, damages a copy, writes it to a temporary folder, loads and
 * repairs it, then saves it and compares the file again. Repair must touch the damaged fields and
 * leave the rest as loaded.
 */
#include "EditorConfig.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

using namespace zemcut;

namespace fs = std::filesystem;

namespace {

// A single screen at the origin, the same size as the one the defaults are made for; saved window
// frames are judged against it.
const std::vector<tagScreenRect> kScreen1024{{0, 0, 1024, 768}};

// Copies the bytes out instead of casting the pointer, because fields are not aligned: the double
// at 0x09c is not on a multiple of 8. The caller must keep the offset plus the size inside the
// buffer.
template <typename T>
T At(const std::vector<uint8_t>& b, size_t off)
{
    T v;
    std::memcpy(&v, b.data() + off, sizeof(T));
    return v;
}

template <typename T>
void Put(std::vector<uint8_t>& b, size_t off, T v)
{
    std::memcpy(b.data() + off, &v, sizeof(T));
}

std::vector<uint8_t> Bytes(const tagEditorConfig& c)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&c);
    return {p, p + sizeof(c)};
}

// A file that cannot be opened reads as an empty vector.
std::vector<uint8_t> ReadAll(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const fs::path& p, const std::vector<uint8_t>& b)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct TempDir {
    fs::path path;
    TempDir()
    {
        std::string t = (fs::temp_directory_path() / "zemcut-config-XXXXXX").string();
        // mkdtemp changes the text in place, so it needs the string's own writable buffer.
        path = mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(EditorConfigDefaults, FramesFollowTheDisplayAndTheTableHoldsEveryOtherDefault)
{
    // The large 800 x 600 frame needs at least 1024 x 768; one pixel less either way gives 640 x
    // 480. Frames are centred: (1024 - 800) / 2 = 112 and (768 - 600) / 2 = 84, while a width of
    // 1023 gives (1023 - 640) / 2 = 191.
    struct Case {
        int w, h;
        int x, y, cx, cy;
        int sx, sy;
    };
    const Case cases[] = {
        {1024, 768, 112, 84, 800, 600, 352, 264},  {1023, 768, 191, 144, 640, 480, 351, 264},
        {1024, 767, 192, 143, 640, 480, 352, 263}, {1920, 1080, 560, 240, 800, 600, 800, 420},
        {601, 401, -19, -39, 640, 480, 140, 80},  // smaller than the window: toward zero
        {0, 0, -320, -240, 640, 480, -160, -120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        tagEditorConfig cfg;
        // A fill that is not zero, so that a field the function leaves unset cannot pass for a
        // default of 0.
        std::memset(&cfg, 0xAB, sizeof(cfg));
        MakeDefaultConfig(cfg, c.w, c.h);
        EXPECT_EQ(cfg.m_WindowX, c.x);
        EXPECT_EQ(cfg.m_WindowY, c.y);
        EXPECT_EQ(cfg.m_WindowCX, c.cx);
        EXPECT_EQ(cfg.m_WindowCY, c.cy);
        EXPECT_EQ(cfg.m_FullWindowX, c.sx);
        EXPECT_EQ(cfg.m_FullWindowY, c.sy);
        EXPECT_EQ(cfg.m_FullWindowCX, 320);
        EXPECT_EQ(cfg.m_FullWindowCY, 240);
    }

    tagEditorConfig cfg;
    std::memset(&cfg, 0xAB, sizeof(cfg));
    MakeDefaultConfig(cfg, 1024, 768);
    std::vector<uint8_t> b = Bytes(cfg);
    // Every byte not named below is zero, reserved bytes included.
    struct Field {
        size_t off;
        size_t size;
        double value;
        char kind;  // i signed, u unsigned, d double
    };
    const Field fields[] = {
        {0x000, 4, 1, 'u'},          {0x050, 4, 112, 'i'},    {0x054, 4, 84, 'i'},     {0x058, 4, 800, 'i'},
        {0x05c, 4, 600, 'i'},        {0x064, 4, 352, 'i'},    {0x068, 4, 264, 'i'},    {0x06c, 4, 320, 'i'},
        {0x070, 4, 240, 'i'},        {0x088, 4, 320, 'i'},    {0x08c, 4, 240, 'i'},    {0x094, 8, 4.0, 'd'},
        {0x09c, 8, 3.0, 'd'},        {0x0d4, 4, 75, 'i'},     {0x0d8, 4, 75, 'i'},     {0x11c, 2, 6, 'u'},
        {0x11e, 2, 90, 'u'},         {0x120, 4, 30, 'u'},     {0x124, 4, 44100, 'u'},  {0x128, 4, 2, 'u'},
        {0x12c, 2, 16, 'u'},         {0x134, 4, 320, 'i'},    {0x138, 4, 240, 'i'},    {0x140, 8, 15.0, 'd'},
        {0x151, 1, 2, 'u'},          {0x156, 4, 90, 'i'},     {0x15a, 4, 2000, 'i'},   {0x162, 4, 48000, 'i'},
        {0x166, 4, 2, 'i'},          {0x16a, 4, 192000, 'i'}, {0x17a, 4, 320, 'i'},    {0x17e, 4, 240, 'i'},
        {0x186, 8, 15.0, 'd'},       {0x18e, 4, 44100, 'i'},  {0x192, 4, 2, 'i'},      {0x196, 4, 16, 'i'},
        {0x1a2, 4, 48000, 'i'},      {0x1a6, 4, 2, 'i'},      {0x1aa, 4, 192000, 'i'}, {0x1b8, 4, 0x00FFFFFF, 'u'},
        {0x2b6, 4, 0x12345678, 'u'},
    };
    // Marks the bytes the table accounts for; whatever stays unmarked must be zero. A new default
    // that is not zero therefore needs a row in the table.
    std::vector<bool> named(b.size(), false);
    for (const Field& f : fields) {
        SCOPED_TRACE(f.off);
        // A double holds every 32-bit integer exactly, so one variable can compare all the field
        // types without loss.
        double got = 0;
        if (f.kind == 'd') got = At<double>(b, f.off);
        if (f.kind == 'i') got = At<int32_t>(b, f.off);
        if (f.kind == 'u' && f.size == 4) got = At<uint32_t>(b, f.off);
        if (f.kind == 'u' && f.size == 2) got = At<uint16_t>(b, f.off);
        if (f.kind == 'u' && f.size == 1) got = b[f.off];
        EXPECT_EQ(got, f.value);
        for (size_t i = 0; i < f.size; ++i) named[f.off + i] = true;
    }
    for (size_t i = 0; i < b.size(); ++i) {
        if (!named[i]) {
            EXPECT_EQ(b[i], 0) << "offset " << i;
        }
    }
}

TEST(EditorConfigFile, LoadTableRepairsOnlyDamagedFields)
{
    tagEditorConfig defaults;
    MakeDefaultConfig(defaults, 1024, 768);
    std::vector<uint8_t> base = Bytes(defaults);
    // A valid file that differs from the defaults everywhere it may.
    Put<int32_t>(base, 0x028, 1);
    // 9 is accepted here while the table below has 12 repaired, so together they show that a value
    // other than the default is kept as long as it is in range.
    Put<int32_t>(base, 0x078, 9);
    Put<double>(base, 0x09c, 9.0);
    Put<int32_t>(base, 0x0e0, -18);
    Put<int32_t>(base, 0x108, 18);
    // Varied bytes here and in the next range make it visible if loading, repairing or saving
    // clears or shifts data it has no use for.
    for (size_t i = 0x1c5; i < 0x2b6; ++i) base[i] = static_cast<uint8_t>(i * 7);
    for (size_t i = 0x004; i < 0x028; ++i) base[i] = static_cast<uint8_t>(i + 1);
    Put<int32_t>(base, 0x050, 10);

    // `damage` edits a copy of the valid bytes, `repaired` lists the ranges that must return to
    // their defaults, and `loads` is false when the read itself must fail.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        std::vector<std::pair<size_t, size_t>> repaired;  // (offset, size) set back to defaults
        bool loads = true;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Length decides whether a file loads: 697 bytes are too few, and the extra byte of 699 is
    // ignored. A different version or magic is kept as it is. A window frame is repaired as a
    // whole, so a width of 449 resets all 16 bytes of position and size.
    const Case cases[] = {
        {"valid", [](auto&) {}, {}},
        {"wrong version and magic", [](auto& b) { Put<uint32_t>(b, 0, 7), Put<uint32_t>(b, 0x2b6, 1); }, {}},
        {"697 bytes", [](auto& b) { b.resize(697); }, {}, false},
        {"699 bytes", [](auto& b) { b.push_back(0x55); }, {}},
        {"empty", [](auto& b) { b.clear(); }, {}, false},
        {"load limit 12", [](auto& b) { Put<int32_t>(b, 0x078, 12); }, {{0x078, 4}}},
        {"split 0", [](auto& b) { b[0x151] = 0; }, {{0x151, 1}}},
        {"split 40", [](auto& b) { b[0x151] = 40; }, {{0x151, 1}}},
        {"aspect 0", [](auto& b) { Put<double>(b, 0x09c, 0.0); }, {{0x09c, 8}}},
        {"aspect NaN", [nan](auto& b) { Put<double>(b, 0x09c, nan); }, {{0x09c, 8}}},
        {"trimming x", [](auto& b) { Put<int32_t>(b, 0x080, 2147483000); }, {{0x080, 4}}},
        {"trimming width 0", [](auto& b) { Put<int32_t>(b, 0x088, 0); }, {{0x088, 4}}},
        {"equalizer 1000 dB", [](auto& b) { Put<int32_t>(b, 0x0e4, 1000); }, {{0x0e4, 4}}},
        {"frame far left", [](auto& b) { Put<int32_t>(b, 0x050, -50000), Put<int32_t>(b, 0x054, 0); }, {{0x050, 16}}},
        {"frame too small", [](auto& b) { Put<int32_t>(b, 0x058, 449); }, {{0x050, 16}}},
        {"simple frame huge", [](auto& b) { Put<int32_t>(b, 0x06c, 16385); }, {{0x064, 16}}},
        {"seek preview, style, rotation, codec",
         [](auto& b) { b[0x1b6] = 4, b[0x1b7] = 5, Put<int32_t>(b, 0x1c1, -1), Put<uint16_t>(b, 0x11c, 8); },
         {{0x1b6, 2}, {0x1c1, 4}, {0x11c, 2}}},
        {"frame rates",
         [nan](auto& b) { Put<double>(b, 0x140, -1.0), Put<double>(b, 0x186, nan); },
         {{0x140, 8}, {0x186, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path file = dir.path / ".ZEMCut_Config.dat";
        std::vector<uint8_t> bytes = base;
        c.damage(bytes);
        WriteAll(file, bytes);
        tagEditorConfig cfg;
        int rc = ReadConfigFile(file.string(), cfg);
        EXPECT_EQ(rc, c.loads ? 0 : -1);
        // A failed read leaves the caller to fill in the defaults; the repair that follows must
        // then find nothing to change.
        if (rc != 0) MakeDefaultConfig(cfg, 1024, 768);
        std::vector<std::string> names = RepairConfig(cfg, 1024, 768, kScreen1024);
        // The repair returns names exactly when the case expects something to be set back.
        EXPECT_EQ(names.size() > 0, !c.repaired.empty());
        std::vector<uint8_t> want = c.loads ? bytes : Bytes(defaults);
        // Cuts off the extra byte of the 699-byte case, which is not part of the record.
        want.resize(698);
        for (auto [off, size] : c.repaired)
            std::memcpy(want.data() + off, reinterpret_cast<const uint8_t*>(&defaults) + off, size);
        std::vector<uint8_t> got = Bytes(cfg);
        for (size_t i = 0; i < 698; ++i) ASSERT_EQ(got[i], want[i]) << "offset " << i;
        // What is loaded is saved back byte for byte, reserved bytes included.
        ASSERT_EQ(WriteConfigFile(file.string(), cfg), 0);
        EXPECT_EQ(ReadAll(file), got);
    }
}

TEST(EditorConfigFile, PathAndMissingFile)
{
    EXPECT_EQ(ConfigFilePath("/home/u"), "/home/u/.ZEMCut_Config.dat");
    EXPECT_EQ(ConfigFilePath(nullptr), "");
    // The folder and the 19 characters of the file name come to 1004 + 19 = 1023, the longest path
    // allowed. One more character gives an empty path, not a shortened one that would name another
    // file.
    std::string longHome(1004, 'h');
    EXPECT_EQ(ConfigFilePath(longHome.c_str()).size(), 1023u);
    longHome.push_back('h');
    EXPECT_EQ(ConfigFilePath(longHome.c_str()), "");
    tagEditorConfig cfg;
    // The empty path, which is also the answer for a null or over-long home folder, must fail as a
    // read and not be opened.
    EXPECT_EQ(ReadConfigFile("", cfg), -1);
    EXPECT_EQ(ReadConfigFile("/nonexistent-folder/.ZEMCut_Config.dat", cfg), -1);
    EXPECT_EQ(WriteConfigFile("/nonexistent-folder/.ZEMCut_Config.dat", cfg), -1);
}

TEST(EditorConfigFile, FailedSaveKeepsTheOldFileAndLeavesNoTemporary)
{
    TempDir dir;
    fs::path file = dir.path / ".ZEMCut_Config.dat";
    std::vector<uint8_t> old(698, 0x5A);
    WriteAll(file, old);
    tagEditorConfig cfg;
    MakeDefaultConfig(cfg, 1024, 768);

    // Under a file-size limit below the record (the soft limit only, so it can
    // be put back); the write then fails instead of raising SIGXFSZ.
    auto oldSignal = signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit lim = saved;
    // 600 bytes is less than the 698 of the record, so the save fails partway through and not at
    // the opening of the file.
    lim.rlim_cur = 600;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lim), 0);
    int rc = WriteConfigFile(file.string(), cfg);
    // The limit and the signal handler belong to the whole process, so both are put back before
    // the checks, which could otherwise leave the later tests under the limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, oldSignal);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(ReadAll(file), old);
    // One entry means that just the old file is there, with no half-written one beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);

    // The same save succeeds once the limit is gone, so the failure above came from the limit and
    // the failed try blocks nothing.
    ASSERT_EQ(WriteConfigFile(file.string(), cfg), 0);
    EXPECT_EQ(ReadAll(file), Bytes(cfg));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 1);
}

TEST(ColonFields, TableOfTexts)
{
    std::string longField(2000, '7');
    longField += ":5:";
    // A field counts only when a colon ends it, so the 34 of "12:34" is empty while that of
    // "12:34:" is found. An over-long field reads as empty but is still counted, so the 5 after it
    // stays at position 1. Numbers are read from the front, as in " 42x"; one too big for an int
    // gives 0 there and its full value as a double.
    struct Case {
        std::string text;
        int pos;
        const char* str;
        int i;
        double d;
    };
    const Case cases[] = {
        {"12:34:", 0, "12", 12, 12.0},
        {"12:34:", 1, "34", 34, 34.0},
        {"12:34:", 2, "", 0, 0.0},
        {"12:34", 1, "", 0, 0.0},
        {"0.500:", 0, "0.500", 0, 0.5},
        {"", 0, "", 0, 0.0},
        {":", 0, "", 0, 0.0},
        {"a:-7:", 1, "-7", -7, -7.0},
        {"abc:", 0, "abc", 0, 0.0},
        {" 42x:", 0, " 42x", 42, 42.0},
        {longField, 0, "", 0, 0.0},
        {longField, 1, "5", 5, 5.0},
        {"99999999999:", 0, "99999999999", 0, 99999999999.0},
        {"2147483647:-2147483648:", 0, "2147483647", 2147483647, 2147483647.0},
        {"2147483647:-2147483648:", 1, "-2147483648", INT32_MIN, -2147483648.0},
        {"1:2:", -1, "", 0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40) + " @" + std::to_string(c.pos));
        EXPECT_STREQ(GetColonField(c.text.c_str(), c.pos), c.str);
        EXPECT_EQ(GetColonInt(c.text.c_str(), c.pos), c.i);
        EXPECT_EQ(GetColonDouble(c.text.c_str(), c.pos), c.d);
    }
    // 1023 characters are the most that a field can hold; with 1024 the result is empty, not cut
    // short.
    std::string exact(1023, 'x');
    EXPECT_EQ(std::string(GetColonField((exact + ":").c_str(), 0)), exact);
    EXPECT_STREQ(GetColonField((exact + "x:").c_str(), 0), "");
}

TEST(ColonFields, EachThreadKeepsItsOwnField)
{
    // The returned pointer is kept through later calls on purpose: it points at storage of the
    // calling thread, which the other thread's calls must not change.
    char* mine = GetColonField("main:", 0);
    std::string other;
    bool steady = true;
    std::thread t([&] {
        char* theirs = GetColonField("worker:", 0);
        for (int i = 0; i < 20000; ++i) {
            GetColonField("worker:", 0);
            if (std::strcmp(theirs, "worker") != 0) steady = false;
        }
        // Copies the text while the thread is still running, since its own storage ends with it
        // and the pointer would then be invalid.
        other = theirs;
    });
    for (int i = 0; i < 20000; ++i) {
        GetColonField("main:", 0);
        if (std::strcmp(mine, "main") != 0) steady = false;
    }
    t.join();
    EXPECT_TRUE(steady);
    EXPECT_STREQ(mine, "main");
    EXPECT_EQ(other, "worker");
}
