// Key macros: the macro file (defaults, damaged and short files, a failing
// save), the system-wide recorder's rules over the synthetic input layer
// (arming after the starting hot key, dropped releases and overflow, the
// end from a hot key), and timed playback tick by tick.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ControllerHotKeys.h"
#include "FakeScrenvoHost.h"
#include "KeyMacro.h"
#include "MemoryDefaultsStore.h"
#include "ScrenvoState.h"

using namespace screnvo;

namespace {

using zem::input::InputEvent;
using zem::input::InputEventKind;

constexpr int kA = 0, kB = 11, kC = 8;  // virtual codes of a, b, c
constexpr int kShift = 56, kCommand = 55, kF1 = 122;

struct TempDir {
    std::string path;
    TempDir()
    {
        char tmpl[] = "/tmp/keymacro_test.XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string file() const { return path + "/.Screnvo_Macro.dat"; }
};

std::vector<char> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteAll(const std::string& path, const void* data, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

TEST(KeyMacroFile, DefaultsRecordsAndDamage)
{
    TempDir dir;
    initKeyMacro(dir.file());
    EXPECT_STREQ(g_Screnvo.KeyMacro[0].name, "マクロ 1");
    EXPECT_STREQ(g_Screnvo.KeyMacro[11].name, "マクロ12");
    EXPECT_STREQ(g_Screnvo.KeyMacro[12].name, "マクロ13");
    EXPECT_EQ(g_Screnvo.KeyMacro[3].count, 0u);
    EXPECT_EQ(g_Screnvo.KeyMacro[3].keeptiming, 0);

    // A damaged first record: a count past the arrays, a name without end,
    // reserved bytes set.
    static tagKeyMacro bad[2];
    memset(bad, 'x', sizeof bad);
    bad[0].count = 5000;
    bad[0].keeptiming = 0;
    WriteAll(dir.file(), bad, sizeof bad);
    initKeyMacro(dir.file());
    EXPECT_EQ(g_Screnvo.KeyMacro[0].count, kKeyMacroEvents);
    EXPECT_EQ(strlen(g_Screnvo.KeyMacro[0].name), 127u);
    EXPECT_EQ(g_Screnvo.KeyMacro[0].reserved[0], 0);
    EXPECT_EQ(g_Screnvo.KeyMacro[1].count, kKeyMacroEvents);  // 'xxxx' is large too
    EXPECT_STREQ(g_Screnvo.KeyMacro[2].name, "マクロ 3");

    // Playing the clamped macro reads only within its arrays.
    zem::input::SyntheticInput input;
    CKeyMacro macros(input, {});
    g_Screnvo.KeyMacro[0].keeptiming = 0;
    macros.startKeyMacro(0);
    for (uint32_t i = 0; i <= kKeyMacroEvents && macros.playing(); ++i) macros.onTimer();
    EXPECT_FALSE(macros.playing());

    // 20000 bytes: record 0 whole, record 1 cut and left at its defaults.
    std::vector<char> shortFile(20000, 0);
    tagKeyMacro one{};
    strcpy(one.name, "mine");
    one.count = 3;
    memcpy(shortFile.data(), &one, sizeof one);
    memset(shortFile.data() + sizeof one, 'y', shortFile.size() - sizeof one);
    WriteAll(dir.file(), shortFile.data(), shortFile.size());
    initKeyMacro(dir.file());
    EXPECT_STREQ(g_Screnvo.KeyMacro[0].name, "mine");
    EXPECT_EQ(g_Screnvo.KeyMacro[0].count, 3u);
    EXPECT_STREQ(g_Screnvo.KeyMacro[1].name, "マクロ 2");
    EXPECT_EQ(g_Screnvo.KeyMacro[1].count, 0u);
}

TEST(KeyMacroFile, SaveWritesTwelveRecordsOrNothing)
{
    TempDir dir;
    initKeyMacro(dir.file());
    g_Screnvo.KeyMacro[4].keeptiming = 1;
    saveKeyMacro(dir.file());
    const std::vector<char> before = ReadAll(dir.file());
    ASSERT_EQ(before.size(), 198240u);

    // Recording macro 2 changes its record only.
    zem::input::SyntheticInput input;
    KeyMacroCalls calls;
    calls.path = dir.file();
    CKeyMacro macros(input, calls);
    macros.startKeyRecord(false);
    InputEvent e;
    e.kind = InputEventKind::RawKeyDown;
    e.macCode = kA;
    macros.onRawKey(e);
    e.kind = InputEventKind::RawKeyUp;
    macros.onRawKey(e);
    macros.endKeyRecord(2, false);
    const std::vector<char> after = ReadAll(dir.file());
    ASSERT_EQ(after.size(), 198240u);
    const size_t r = sizeof(tagKeyMacro);
    for (int k = 0; k < 12; ++k) {
        const bool same = memcmp(before.data() + k * r, after.data() + k * r, r) == 0;
        EXPECT_EQ(same, k != 2) << "record " << k;
    }
    EXPECT_EQ(g_Screnvo.KeyMacro[2].count, 2u);
    EXPECT_STREQ(g_Screnvo.KeyMacro[2].name, "マクロ 3");

    // A folder holding the file's name is left alone; nothing is reported.
    const std::string taken = dir.path + "/taken";
    ASSERT_EQ(mkdir(taken.c_str(), 0700), 0);
    WriteAll(taken + "/inside", "k", 1);
    saveKeyMacro(taken);
    struct stat st {};
    ASSERT_EQ(stat(taken.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(ReadAll(taken + "/inside").size(), 1u);
    EXPECT_NE(access((taken + ".tmp").c_str(), F_OK), 0);
}

// A recorder over the synthetic layer, started through the hot-key
// functions as the controller does.
struct ScrenvoFreshState {
    ScrenvoFreshState() { ScrenvoStateInit(); }
    ~ScrenvoFreshState() { ScrenvoStateShutdown(); }
};

struct Recorder {
    TempDir dir;
    ScrenvoFreshState state;
    zem::input::SyntheticInput input;
    uint32_t clock = 1000;
    std::vector<std::function<void()>> timer;
    int statusChanges = 0;
    std::unique_ptr<CKeyMacro> macros;

    Recorder()
    {
        initKeyMacro(dir.file());
        KeyMacroCalls c;
        c.path = dir.file();
        c.nowMs = [this] { return clock; };
        c.startTimer = [this](std::function<void()> tick) { timer.push_back(std::move(tick)); };
        c.stopTimer = [this] { timer.clear(); };
        c.setupStatusItem = [this] { ++statusChanges; };
        macros = std::make_unique<CKeyMacro>(input, c);
    }
    void raw(int code, bool down, uint32_t dt = 10)
    {
        clock += dt;
        InputEvent e;
        e.kind = down ? InputEventKind::RawKeyDown : InputEventKind::RawKeyUp;
        e.macCode = static_cast<uint32_t>(code);
        macros->onRawKey(e);
    }
    const tagKeyMacro& buffer() const { return g_Screnvo.KeyMacro[kKeyMacroBuffer]; }
};

TEST(KeyMacroRecord, HotKeyStartWaitsForItsModifiers)
{
    Recorder r;
    r.macros->startKeyRecord(true);
    EXPECT_TRUE(r.macros->recording());
    EXPECT_EQ(r.input.RawWatchers(InputEventKind::RawKeyDown), 1);
    r.raw(kA, true);  // Super+Shift still held: not armed
    r.raw(kA, false);
    r.raw(kShift, false);
    r.raw(kB, true);  // Super still held
    r.raw(kB, false);
    EXPECT_EQ(r.buffer().count, 0u);
    r.raw(kCommand, false);  // both up: armed, this event not stored
    EXPECT_EQ(r.buffer().count, 0u);
    r.raw(kShift, true);
    r.raw(kC, true);
    r.raw(kC, false);
    r.raw(kShift, false);
    ASSERT_EQ(r.buffer().count, 4u);
    const uint32_t shift = zem::input::kFlagShift;
    const uint32_t want[4][3] = {{kShift, 1, shift}, {kC, 1, shift}, {kC, 0, shift}, {kShift, 0, 0}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(r.buffer().keycode[i], want[i][0]) << i;
        EXPECT_EQ(r.buffer().down[i], want[i][1]) << i;
        EXPECT_EQ(r.buffer().flags[i], want[i][2]) << i;
    }
    EXPECT_EQ(r.buffer().time_ms[0], 70u);  // seventh event, 10 ms apart

    // Ended from Super+Shift+F1: the hot key's presses after the last
    // release are dropped.
    r.raw(kCommand, true);
    r.raw(kShift, true);
    r.raw(kF1, true);
    r.macros->endKeyRecord(0, true);
    EXPECT_FALSE(r.macros->recording());
    EXPECT_EQ(r.input.RawWatchers(InputEventKind::RawKeyDown), 0);
    EXPECT_EQ(g_Screnvo.KeyMacro[0].count, 4u);
    EXPECT_EQ(ReadAll(r.dir.file()).size(), 198240u);
}

TEST(KeyMacroRecord, ReleasesOverflowAndDropping)
{
    Recorder r;
    r.macros->startKeyRecord(false);
    r.raw(kA, false);  // released before any press
    EXPECT_EQ(r.buffer().count, 0u);
    for (int i = 0; i < 1030; ++i) r.raw(kA, i % 2 == 0, 1);
    EXPECT_EQ(r.buffer().count, kKeyMacroEvents);
    EXPECT_EQ(r.buffer().down[1023], 0u);  // the 1025th and later dropped
    // -1 drops the recording; every macro stays as it was.
    r.macros->endKeyRecord(-1, true);
    for (int k = 0; k < kKeyMacroCount; ++k) EXPECT_EQ(g_Screnvo.KeyMacro[k].count, 0u);
    EXPECT_FALSE(r.macros->recording());

    // Nothing starts while a macro plays.
    g_Screnvo.KeyMacro[1].count = 1;
    r.macros->startKeyMacro(1);
    r.macros->startKeyRecord(false);
    EXPECT_FALSE(r.macros->recording());
}

TEST(KeyMacroRecord, ReachedFromTheHotKeyFunctions)
{
    Recorder r;
    MemoryDefaultsStore store;
    FakeScrenvoHost host;
    struct Macros : IAppMacros {
        Recorder& r;
        explicit Macros(Recorder& rec) : r(rec) {}
        bool isMacroRecording() override { return r.macros->recording(); }
        bool isMacroPlaying() override { return r.macros->playing(); }
        void startKeyRecord(bool f) override { r.macros->startKeyRecord(f); }
        void endKeyRecord(int k, bool f) override { r.macros->endKeyRecord(k, f); }
        void startKeyMacro(int k) override { r.macros->startKeyMacro(k); }
        void endKeyMacro() override { r.macros->endKeyMacro(); }
        void rawKey(const InputEvent& e) override { r.macros->onRawKey(e); }
    } macros(r);
    AppCalls calls = AppCalls::Defaults();
    calls.macros = &macros;
    AppDelegate app(store, host, calls);
    ControllerHotKeyCalls hotCalls(app, host, calls);
    CHotKeys hot(hotCalls.calls(), r.input);
    hot.installHotkeyHandler();

    hot.exeNormalHotkeyFunc(10, true);
    EXPECT_TRUE(r.macros->recording());
    auto type = [&](int code, bool down) {
        InputEvent e;
        e.kind = down ? InputEventKind::RawKeyDown : InputEventKind::RawKeyUp;
        e.macCode = static_cast<uint32_t>(code);
        r.input.Inject(e);
        host.runPosted();
    };
    for (auto [code, down] : {std::pair{kShift, false}, {kCommand, false}, {kA, true}, {kA, false}, {kB, true}})
        type(code, down);
    hot.exeNormalHotkeyFunc(11, true);
    EXPECT_FALSE(r.macros->recording());
    EXPECT_EQ(g_Screnvo.KeyMacro[0].count, 2u);

    // Function 12 plays macro 1; function 10 stops a playback.
    g_Screnvo.KeyMacro[1].count = 1;
    hot.exeNormalHotkeyFunc(12, true);
    EXPECT_TRUE(r.macros->playing());
    hot.exeNormalHotkeyFunc(10, true);
    EXPECT_FALSE(r.macros->playing());
    EXPECT_FALSE(r.macros->recording());
}

TEST(KeyMacroPlay, OneEventPerTickOrAtItsTime)
{
    Recorder r;
    const int codes[3] = {kA, kB, kC};
    tagKeyMacro& m = g_Screnvo.KeyMacro[5];
    m.count = 6;
    for (uint32_t i = 0; i < 6; ++i) {
        m.keycode[i] = static_cast<uint32_t>(codes[i / 2]);
        m.down[i] = i % 2 == 0;
        m.flags[i] = 0;
        m.time_ms[i] = 1500 + 100 * i;
    }
    struct Case {
        uint8_t keeptiming;
        uint32_t msPerTick;
        int postedAfter15;  // events posted within the first 1.5 s
    };
    for (const Case c : {Case{0, 1, 6}, Case{1, 1, 0}, Case{1, 50, 0}}) {
        SCOPED_TRACE(c.keeptiming);
        m.keeptiming = c.keeptiming;
        r.input.ClearLog();
        r.macros->startKeyMacro(5);
        ASSERT_EQ(r.timer.size(), 1u);
        const uint32_t start = r.clock;
        int ticks = 0;
        while (r.macros->playing() && ticks < 100000) {
            if (r.clock - start < 1500) {
                EXPECT_LE(static_cast<int>(r.input.Log().size()), c.postedAfter15);
            }
            r.timer.front()();
            r.clock += c.msPerTick;
            ++ticks;
        }
        EXPECT_FALSE(r.macros->playing());
        EXPECT_TRUE(r.timer.empty());
        const std::vector<std::string> want = {"key 38 down", "key 38 up",   "key 56 down",
                                               "key 56 up",   "key 54 down", "key 54 up"};
        EXPECT_EQ(r.input.Log(), want);
        // Without timing: six ticks post, the seventh ends.
        if (!c.keeptiming) {
            EXPECT_EQ(ticks, 7);
        }
    }
}

TEST(KeyMacroPlay, ModifiersAndUnmappedKeys)
{
    Recorder r;
    tagKeyMacro& m = g_Screnvo.KeyMacro[0];
    // a with Super and Shift held by the user (the starting hot key): the
    // flags word of the event (none) is what the key is typed with.
    r.input.SetHeld(kCommand, true);
    r.input.SetHeld(kShift, true);
    m.count = 3;
    m.keycode[0] = kA;
    m.down[0] = 1;
    m.flags[0] = 0;
    m.keycode[1] = kA;
    m.down[1] = 0;
    m.flags[1] = 0;
    m.keycode[2] = zem::input::kUnmappedKeyBit | 200;  // an X key without a virtual code
    m.down[2] = 1;
    m.flags[2] = 0;
    r.macros->startKeyMacro(0);
    r.input.ClearLog();
    for (int i = 0; i < 4; ++i) r.timer.front()();
    const std::vector<std::string>& log = r.input.Log();
    // Super (133) and Shift (50) are lifted around each a and put back.
    ASSERT_GE(log.size(), 6u);
    auto pos = [&](const std::string& s) { return std::find(log.begin(), log.end(), s) - log.begin(); };
    EXPECT_LT(pos("key 50 up"), pos("key 38 down"));
    EXPECT_LT(pos("key 133 up"), pos("key 38 down"));
    EXPECT_LT(pos("key 38 up"), pos("key 200 down"));
    EXPECT_FALSE(r.macros->playing());
}

TEST(KeyMacroModifiers, FlagWords)
{
    MacroModifierState s;
    s.assumeHeld(zem::input::kFlagCommand | zem::input::kFlagShift);
    EXPECT_EQ(s.flags(), zem::input::kFlagCommand | zem::input::kFlagShift);
    s.update(60, false);  // right shift up ends the assumed shift
    EXPECT_EQ(s.flags(), zem::input::kFlagCommand);
    s.update(54, true);  // right command
    s.update(54, false);
    EXPECT_EQ(s.flags(), 0u);
    const struct {
        int code;
        uint32_t flag;
    } keys[] = {{56, zem::input::kFlagShift},   {60, zem::input::kFlagShift},  {59, zem::input::kFlagControl},
                {62, zem::input::kFlagControl}, {58, zem::input::kFlagOption}, {61, zem::input::kFlagOption},
                {55, zem::input::kFlagCommand}, {54, zem::input::kFlagCommand}};
    for (const auto& k : keys) {
        s.update(static_cast<uint32_t>(k.code), true);
        EXPECT_EQ(s.flags(), k.flag) << k.code;
        s.update(static_cast<uint32_t>(k.code), false);
    }
    // Caps Lock locks on a press and unlocks on the next.
    s.update(57, true);
    s.update(57, false);
    EXPECT_EQ(s.flags(), zem::input::kFlagCapsLock);
    s.update(57, true);
    s.update(57, false);
    EXPECT_EQ(s.flags(), 0u);
}

}  // namespace
