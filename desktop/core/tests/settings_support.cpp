/*
 * Supplies the settings tests with stored values and what must come of them, a temporary home
 * directory, random settings and a comparison. A store goes through LoadAndDump, which loads it
 * into the global state and returns the settings as key and text; Differences then holds such a
 * map against the wanted one. SetRandomValues fills settings with values drawn to suit each key's
 * type. HOME, XDG_CONFIG_HOME and g_Screnvo belong to the whole process, so tests using these
 * helpers must not run at the same time within one process.
 */
#include "settings_support.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "ScrenvoState.h"

using namespace screnvo;

namespace {

// n counts copies, not bytes: "日" takes three bytes in UTF-8, so 200 copies make 600. A count of 0
// or less gives an empty string.
std::string Repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

}  // namespace

// Each case has a name, the stored pairs and the pairs wanted after loading. The wanted list names
// only the keys the case is about, which suits Differences, as it passes over further keys. Many
// switches are stored one higher than their value, so that 0 can stand for "absent":
// Mirror_Pointer gives its default 1 for 0, off for 1 and on for 2. WebServer_UseRemote and its
// like are offset by 65536 instead: 65606 loads as quality 70, while a bare 70 falls back to 50.
const std::vector<StoredCase>& StoredCases()
{
    // Some results worked out. The long path keeps 2 + 169 * 3 = 509 bytes; one more character
    // would make 512, and none is cut in half. Narrow fields keep their low bits: 70000 - 65536 =
    // 4464 in 16 bits, and 66047 leaves 255 in 8. A mark stored as 4 loads as 3, and 0 as -1. An
    // address count of 257 is dropped to 0, not cut to the maximum. Built on the first call and
    // kept until the program ends, so the returned reference stays good.
    static const std::vector<StoredCase> cases = {
        {"normal table of 30 without the extension count",
         {{"Shortcut_NormalNum", "30"}, {"Shortcut_NormalKeyCode4", "3"}, {"Shortcut_NormalKeyCode31", "99"}},
         {{"Shortcut_NormalNum", "30"},
          {"Shortcut_NormaExtlNum", "2"},
          {"Shortcut_NormalKeyCode4", "3"},
          {"Shortcut_NormalKeyCode30", "2"},
          {"Shortcut_NormalKeyCode31", "11"},
          {"Shortcut_NormalModeKey31", "768"},
          {"Shortcut_NormalEnable31", "1"}}},
        {"normal table with the extension",
         {{"Shortcut_NormalNum", "30"}, {"Shortcut_NormaExtlNum", "2"}, {"Shortcut_NormalKeyCode31", "99"}},
         {{"Shortcut_NormalKeyCode31", "99"}, {"Shortcut_NormalKeyCode0", "29"}}},
        {"stored 0",
         {{"Basic_Mirror", "0"}, {"Mirror_Pointer", "0"}, {"WebServer_StartDlg", "0"}},
         {{"Basic_Mirror", "0"}, {"Mirror_Pointer", "1"}, {"WebServer_StartDlg", "1"}}},
        {"stored 1",
         {{"Basic_Mirror", "1"}, {"Mirror_Pointer", "1"}, {"WebServer_StartDlg", "1"}},
         {{"Basic_Mirror", "0"}, {"Mirror_Pointer", "0"}, {"WebServer_StartDlg", "0"}}},
        {"stored 2",
         {{"Basic_Mirror", "2"}, {"Mirror_Pointer", "2"}, {"WebServer_StartDlg", "2"}},
         {{"Basic_Mirror", "1"}, {"Mirror_Pointer", "1"}, {"WebServer_StartDlg", "1"}}},
        {"stored 3",
         {{"Basic_Mirror", "3"}, {"Mirror_Pointer", "3"}, {"WebServer_StartDlg", "3"}},
         {{"Basic_Mirror", "1"}, {"Mirror_Pointer", "1"}, {"WebServer_StartDlg", "0"}}},
        {"on/off absent", {}, {{"Basic_Mirror", "0"}, {"Mirror_Pointer", "1"}, {"WebServer_StartDlg", "1"}}},
        {"ports outside their range",
         {{"WebServer_PortNo", "0"}, {"ZEMServer_PortNo", "70000"}},
         {{"WebServer_PortNo", "8080"}, {"ZEMServer_PortNo", "55655"}}},
        {"ports at their ends",
         {{"WebServer_PortNo", "65535"}, {"ZEMServer_PortNo", "1"}},
         {{"WebServer_PortNo", "65535"}, {"ZEMServer_PortNo", "1"}}},
        {"text where a number belongs",
         {{"WebServer_PortNo", "abc"}, {"Basic_MirrorX", "12abc"}, {"RecMode_FrameRate", "fast"}},
         {{"WebServer_PortNo", "8080"}, {"Basic_MirrorX", "0"}, {"RecMode_FrameRate", "30"}}},
        {"numbers beyond 32 bits",
         {{"Basic_WheelSpeed", "4294967296"},
          {"Basic_MirrorY", "3000000000"},
          {"WebServer_AllowIPAddrNum", "1"},
          {"WebServer_AllowIPAddr0", "3232235777"}},
         {{"Basic_WheelSpeed", "0"}, {"Basic_MirrorY", "0"}, {"WebServer_AllowIPAddr0", "3232235777"}}},
        {"picture ratios",
         {{"Server_PicRatio2", "5"}, {"Server_PicRatio3", "10"}, {"Server_PicRatio4", "101"}},
         {{"Server_PicRatio2", "100"},
          {"Server_PicRatio3", "10"},
          {"Server_PicRatio4", "100"},
          {"Server_PicRatio0", "100"}}},
        {"picture types and polling",
         {{"Server_PicType0", "1"}, {"Server_PicType1", "2"}, {"Server_Polling0", "0"}, {"Server_Polling1", "10000"}},
         {{"Server_PicType0", "1"}, {"Server_PicType1", "0"}, {"Server_Polling0", "33"}, {"Server_Polling1", "10000"}}},
        {"delivery switches",
         {{"Basic_DeliveryClip", "9"}, {"Basic_DeliveryMirror", "8"}},
         {{"Basic_DeliveryClip", "0"}, {"Basic_DeliveryMirror", "8"}}},
        {"offset by 65536",
         {{"WebServer_ZEMWebServerQuality", "65606"},
          {"WebServer_ZEMWebServerAdpcm", "65536"},
          {"WebServer_UseRemote", "65536"},
          {"WebServer_RemoteIAudio", "65536"}},
         {{"WebServer_ZEMWebServerQuality", "70"},
          {"WebServer_ZEMWebServerAdpcm", "0"},
          {"WebServer_UseRemote", "0"},
          {"WebServer_RemoteIAudio", "0"}}},
        {"offset by 65536 missing",
         {{"WebServer_ZEMWebServerQuality", "70"}, {"WebServer_UseRemote", "65537"}},
         {{"WebServer_ZEMWebServerQuality", "50"}, {"WebServer_ZEMWebServerAdpcm", "1"}, {"WebServer_UseRemote", "1"}}},
        {"mouse buttons without the switch",
         {{"Basic_Button4Flags", "5"},
          {"Basic_Button5Flags", "6"},
          {"Basic_Button4Keycode", "7"},
          {"Basic_Button5Keycode", "8"}},
         {{"Basic_Button4Flags", "1048576"},
          {"Basic_Button5Flags", "1048576"},
          {"Basic_Button4Keycode", "30"},
          {"Basic_Button5Keycode", "42"}}},
        {"mouse buttons with the switch off",
         {{"Basic_UseMouseButton", "1"}, {"Basic_Button4Flags", "5"}, {"Basic_Button5Keycode", "8"}},
         {{"Basic_UseMouseButton", "0"},
          {"Basic_Button4Flags", "5"},
          {"Basic_Button5Keycode", "8"},
          {"Basic_Button4Keycode", "30"}}},
        {"display ratio", {{"ClipViewer_DispRatio", "150"}}, {{"ClipViewer_DispRatio", "1.5"}}},
        {"display ratio absent", {}, {{"ClipViewer_DispRatio", "1"}, {"ClipViewer_AutoUpdate", "1"}}},
        {"magnifier positions",
         {{"Mirror_V2", "2"},
          {"Mirror_X2", "50"},
          {"Mirror_W2", "60"},
          {"Mirror_X3", "50"},
          {"Mirror_W3", "60"},
          {"Mirror_V0", "1"},
          {"Mirror_X0", "9"}},
         {{"Mirror_V2", "1"},
          {"Mirror_X2", "50"},
          {"Mirror_W2", "60"},
          {"Mirror_V3", "0"},
          {"Mirror_X3", "0"},
          {"Mirror_W3", "128"},
          {"Mirror_H3", "128"},
          {"Mirror_V0", "0"},
          {"Mirror_X0", "9"}}},
        {"display marks",
         {{"Basic_MarkResNo5", "0"}, {"Basic_MarkResNo6", "4"}, {"Basic_MarkVendor6", "1552"}},
         {{"Basic_MarkResNo5", "-1"},
          {"Basic_MarkResNo6", "3"},
          {"Basic_MarkVendor6", "1552"},
          {"Basic_MarkResNo15", "-1"}}},
        {"size limit", {{"RecMode_LimitSize", "0.5"}}, {{"RecMode_LimitSize", "0.5"}}},
        {"size limit too large", {{"RecMode_LimitSize", "1500"}}, {{"RecMode_LimitSize", "10"}}},
        {"size limit not finite", {{"RecMode_LimitSize", "nan"}}, {{"RecMode_LimitSize", "10"}}},
        {"frame rate",
         {{"RecMode_FrameRate", "-5"}, {"RecMode_Quality", "1"}, {"RecMode_MaxFileNum", "0"}},
         {{"RecMode_FrameRate", "30"}, {"RecMode_Quality", "0"}, {"RecMode_MaxFileNum", "2"}}},
        {"frame rate kept",
         {{"RecMode_FrameRate", "24.5"}, {"RecMode_Quality", "0"}, {"RecMode_MaxFileNum", "5"}},
         {{"RecMode_FrameRate", "24.5"}, {"RecMode_Quality", "90"}, {"RecMode_MaxFileNum", "5"}}},
        {"long Japanese path",
         {{"RecMode_Path", "ab" + Repeat("日", 200)}},
         {{"RecMode_Path", "ab" + Repeat("日", 169)}}},
        {"script count beyond the table",
         {{"Shortcut_ScriptNum", "129"}, {"Shortcut_ScriptName0", "x"}},
         {{"Shortcut_ScriptNum", "0"}}},
        {"script without its texts",
         {{"Shortcut_ScriptNum", "1"}, {"Shortcut_ScriptEnable0", "1"}},
         {{"Shortcut_ScriptNum", "1"},
          {"Shortcut_ScriptName0", ""},
          {"Shortcut_ScriptText0", ""},
          {"Shortcut_ScriptEnable0", "1"}}},
        {"negative and oversized counts",
         {{"WebServer_AllowIPAddrNum", "257"},
          {"WebServer_DenyIPAddrNum", "-1"},
          {"Shortcut_ResNum", "-3"},
          {"Shortcut_NormalNum", "31"}},
         {{"WebServer_AllowIPAddrNum", "0"},
          {"WebServer_DenyIPAddrNum", "0"},
          {"Shortcut_ResNum", "0"},
          {"Shortcut_NormalNum", "30"},
          {"Shortcut_NormalKeyCode0", "29"}}},
        {"narrow fields keep their low bits",
         {{"Equalizer_DB32", "70000"},
          {"Equalizer_DBBoost", "-5"},
          {"Shortcut_ResNum", "1"},
          {"Shortcut_ResFreq0", "65600"},
          {"Shortcut_ResDensity0", "2.7"},
          {"WebServer_ZEMWebServerAdpcm", "66047"}},
         {{"Equalizer_DB32", "4464"},
          {"Equalizer_DBBoost", "-5"},
          {"Shortcut_ResFreq0", "64"},
          {"Shortcut_ResDensity0", "2"},
          {"WebServer_ZEMWebServerAdpcm", "255"}}},
        {"stored minus one",
         {{"Equalizer_AutoVol", "2"}, {"Equalizer_Stereo", "0"}, {"Mirror_Ratio", "0"}, {"Effect_SSize", "1"}},
         {{"Equalizer_AutoVol", "1"}, {"Equalizer_Stereo", "0"}, {"Mirror_Ratio", "5"}, {"Effect_SSize", "0"}}},
        {"web folder switches and mono",
         {{"WebServer_UseWebFolder", "5"}, {"WebServer_UseUploader", "-1"}, {"WebServer_AudioMono", "3"}},
         {{"WebServer_UseWebFolder", "1"}, {"WebServer_UseUploader", "0"}, {"WebServer_AudioMono", "0"}}},
    };
    return cases;
}

// Points both variables into dir for the life of the object. The old values are copied into
// strings before the first setenv, since a pointer from getenv may not outlive a change of the
// environment. The directories are not created here.
ScopedHome::ScopedHome(const std::string& dir)
{
    const char* home = getenv("HOME");
    m_OldHome = home != nullptr ? home : "";
    const char* config = getenv("XDG_CONFIG_HOME");
    // Remembers whether the variable was set at all, because set but empty and unset have to be
    // told apart when it is put back.
    m_HadConfig = config != nullptr;
    m_OldConfig = m_HadConfig ? config : "";
    setenv("HOME", dir.c_str(), 1);
    // Set along with HOME, since an inherited XDG_CONFIG_HOME would win over HOME/.config and lead
    // out of dir.
    setenv("XDG_CONFIG_HOME", (dir + "/.config").c_str(), 1);
}

// Puts back what the constructor found. Nested objects must therefore end in the reverse order of
// their making, as they do when they are locals.
ScopedHome::~ScopedHome()
{
    setenv("HOME", m_OldHome.c_str(), 1);
    if (m_HadConfig)
        setenv("XDG_CONFIG_HOME", m_OldConfig.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}

// Loads the store into freshly initialised global state and returns the result by key. The state
// is not shut down here, so a caller can still look at g_Screnvo afterwards, and the shutdown is
// left to it.
std::map<std::string, std::string> LoadAndDump(IDefaultsStore& store, int catalog)
{
    ScrenvoStateInit();
    // Has to come after ScrenvoStateInit, which sets up the state anew, and before initConfig, so
    // that the count is in place while the settings load.
    g_Screnvo.Displays.ModeInfoNum = catalog;
    SettingsStore settings(store);
    settings.initConfig();
    auto dump = settings.dump();
    return {dump.begin(), dump.end()};
}

// Random text of at most maxBytes bytes, mixing plain letters with separators, quotes, a backslash
// and characters of two and three bytes. The same generator state gives the same text.
std::string RandomText(std::mt19937& rng, size_t maxBytes)
{
    static const char* const kPieces[] = {"a", "Z", "0", " ", ";", ",",  "\"", "=", "\\", "@",
                                          "#", "%", "/", "[", "]", "日", "本", "é", "ー"};
    // Aims at 40 bytes at most, however large the field is; maxBytes 0 gives an empty text.
    std::uniform_int_distribution<size_t> length(0, std::min<size_t>(maxBytes, 40));
    std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
    std::string out;
    const size_t want = length(rng);
    // want is a goal, not a limit: at 39 of 40 bytes a three-byte piece still goes in and makes
    // 42, if maxBytes allows.
    while (out.size() < want) {
        std::string p = kPieces[piece(rng)];
        // Stops before a piece that would not fit instead of cutting it, so the text stays valid
        // UTF-8. With 2 bytes left and "日" drawn, it ends 2 bytes short.
        if (out.size() + p.size() > maxBytes) break;
        out += p;
    }
    return out;
}

// Draws one value per key and hands it to set() as text. The draws follow the order of keys(), so
// a seed gives the same values again only while that order and the key types stay the same.
void SetRandomValues(SettingsStore& settings, std::mt19937& rng)
{
    for (const SettingsStore::KeyInfo& k : settings.keys()) {
        std::string text;
        char buf[64];
        switch (k.type) {
        case 'b': text = std::to_string(std::uniform_int_distribution<int>(0, 1)(rng)); break;
        // One byte less than the field's size leaves room for the terminator. The size must be at
        // least 1, or the subtraction would go below zero.
        case 's': text = RandomText(rng, k.size - 1); break;
        case 'i':
            text = std::to_string(std::uniform_int_distribution<int64_t>(static_cast<int64_t>(k.lo),
                                                                         static_cast<int64_t>(k.hi))(rng));
            break;
        // Draws from a fixed span and does not look at the key's lo and hi, unlike type 'i'.
        case 'w': text = std::to_string(std::uniform_int_distribution<int>(-1000000, 1000000)(rng)); break;
        case 'r': {
            // Whole hundredths whose single-precision product by 100 comes
            // back whole (0.53 does not: 52.99999).
            float ratio = 0;
            // Draws again until the hundredths survive the trip: 150 gives 1.5, and 1.5 * 100 is
            // 150 again, so it is taken.
            for (;;) {
                int hundredths = std::uniform_int_distribution<int>(-100000, 100000)(rng);
                ratio = static_cast<float>(hundredths) / 100.0f;
                if (static_cast<int>(std::trunc(ratio * 100.0f)) == hundredths) break;
            }
            // to_chars writes the shortest text that reads back as the same float. It adds no
            // terminator, hence the end pointer as the limit.
            text.assign(buf, std::to_chars(buf, buf + sizeof(buf), ratio).ptr);
            break;
        }
        case 'f':
        case 'd': {
            // Magnitudes over many decades, then into the key's range.
            double v = std::uniform_real_distribution<double>(0, 1)(rng) *
                       std::pow(10.0, std::uniform_int_distribution<int>(-6, 9)(rng));
            // A sign is drawn only where the range reaches below zero. For other keys the
            // generator is not advanced here.
            if (k.lo < 0 && (rng() & 1)) v = -v;
            // Replaces a value outside the range with an even draw from within it: for a range of
            // 0 to 10, a drawn 5000 gives way to something between 0 and 10.
            if (v < k.lo || v > k.hi) v = k.lo + (k.hi - k.lo) * std::uniform_real_distribution<double>(0, 1)(rng);
            if (v <= 0 && k.lo > 0) v = k.hi / 3;
            // A float key is narrowed before it is written. The text is then the shortest for that
            // float, without the extra digits of the double.
            text = k.type == 'f' ? std::string(buf, std::to_chars(buf, buf + sizeof(buf), static_cast<float>(v)).ptr)
                                 : std::string(buf, std::to_chars(buf, buf + sizeof(buf), v).ptr);
            break;
        }
        // A type not handled above leaves the text empty, and set() is still called with it.
        default: break;
        }
        settings.set(k.key, text);
    }
}

// Lists, line by line and in key order, what got lacks or has otherwise; an empty result means
// that all of want was met. It looks one way only: keys found just in got are not reported, so the
// order of the arguments matters.
std::string Differences(const std::map<std::string, std::string>& want, const std::map<std::string, std::string>& got)
{
    std::string out;
    for (const auto& [key, value] : want) {
        // Uses find and not [], which would add the missing key and cannot be used on a const map.
        auto it = got.find(key);
        if (it == got.end())
            out += key + ": missing, want \"" + value + "\"\n";
        else if (it->second != value)
            out += key + ": \"" + it->second + "\", want \"" + value + "\"\n";
    }
    return out;
}
