// Host and Origin checks, query readings, path confinement and the JSON
// replies (Python's json module as the oracle).

#include "CHttpServer.h"
#include "HttpRequestGuard.h"
#include "JsonText.h"
#include "StrUtil.h"

#include "TestSupport.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace {

// The machine's name up to its first dot: "box.lan" gives "box", and a name without a dot stays
// whole. The zeroed buffer is passed one byte short, so the text is terminated even when the name
// is cut.
std::string HostName()
{
    char name[256] = {};
    gethostname(name, sizeof(name) - 1);
    return std::string(name, std::strcspn(name, "."));
}

std::string UpperCase(std::string text)
{
    // toupper is undefined for negative values, which a plain char above 0x7F can be, hence the
    // cast to unsigned char.
    for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// The first IPv4 address of this machine other than loopback ("" when none).
std::string MachineAddress()
{
    ifaddrs* list = nullptr;
    std::string found;
    if (getifaddrs(&list) != 0) return found;
    for (ifaddrs* it = list; it != nullptr && found.empty(); it = it->ifa_next) {
        // An interface may have no address at all, so the null test must come before the family is
        // read.
        if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr, text, sizeof(text));
        if (std::string(text) != "127.0.0.1") found = text;
    }
    // The address was copied into a string, so the list can go. The early return above has no list
    // to free.
    freeifaddrs(list);
    return found;
}

TEST(HttpHostCheck, OnlyNamesOfThisMachinePass)
{
    std::string host = HostName();
    ASSERT_FALSE(host.empty());
    std::vector<std::pair<std::string, bool>> cases = {
        {"127.0.0.1", true},     {"localhost", true},
        {"LocalHost", true},     {host, true},
        {UpperCase(host), true}, {host + ".local", false},
        {host + ".lan", false},  {host + ".attacker.example", false},
        {"evil.example", false}, {host + "x", false},
        {"x" + host, false},     {host + ".", false},
        {host + "..lan", false}, {host + ".lan/x", false},
        {"127.0.0.2", false},    {"8.8.8.8", false},
        {"[::1]", false},        {"", false},
    };
    // A machine named localhost would take this one as its own name + domain.
    if (!IsSameStr(host.c_str(), "localhost")) cases.push_back({"localhost.evil.example", false});
    std::string address = MachineAddress();
    // A machine with only loopback has no such address, and the row is left out.
    if (!address.empty()) cases.push_back({address, true});
    for (const auto& [name, pass] : cases) {
        // A well-formed port must not change the verdict, so each name is tried without one and
        // with two different ones.
        for (const char* port : {"", ":8080", ":1"}) {
            std::string value = name + port;
            EXPECT_EQ(HttpHostNamesThisMachine(value.c_str()), pass && !name.empty()) << value;
        }
    }
    // Apart from ":8080", which lacks a name, these begin with an accepted name, so the port alone
    // must fail them: empty, with a letter, six digits long or after a space.
    for (const char* bad : {"localhost:", "localhost:80a", "localhost:123456", ":8080", "localhost: 80"}) {
        EXPECT_FALSE(HttpHostNamesThisMachine(bad)) << bad;
    }
}

TEST(HttpHostCheck, OriginMustBeThisHost)
{
    struct Case {
        const char* origin;
        const char* host;
        bool pass;
    } cases[] = {
        {"", "127.0.0.1:8080", true},
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"http://LOCALHOST", "localhost", true},
        {"http://evil.example", "127.0.0.1:8080", false},
        {"http://127.0.0.1", "127.0.0.1:8080", false},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HttpOriginMatchesHost(c.origin, c.host), c.pass) << c.origin << " " << c.host;
        tagHttpRequest request{};
        request.m_Host = c.host;
        request.m_Origin = c.origin;
        // The Host values in the table all name this machine, so the combined check must agree
        // with the Origin check alone.
        EXPECT_EQ(IsHttpRequestForThisMachine(&request), c.pass) << c.origin << " " << c.host;
    }
    // The reverse case: the empty Origin would pass, so the refusal can come only from the Host.
    tagHttpRequest evilHost{};
    evilHost.m_Host = "evil.example";
    evilHost.m_Origin = "";
    EXPECT_FALSE(IsHttpRequestForThisMachine(&evilHost));
}

// The key is searched as plain text with its case, not at the start of a parameter: "xD=1" yields
// "1" for "D=", while "d=1" yields nothing. With toEnd the value runs past any '&' to the end of
// the query, and it is returned undecoded.
TEST(HttpQuery, ValuesAndDecoding)
{
    struct Case {
        const char* query;
        bool toEnd;
        bool found;
        std::string value;
    } cases[] = {
        {"D=play&x=1", false, true, "play"},
        {"D=play&x=1", true, true, "play&x=1"},
        {"a=1&D=D=%2FMusic", true, true, "D=%2FMusic"},
        {"xD=1", false, true, "1"},
        {"D=", false, true, ""},
        {"d=1", false, false, ""},
        {"", false, false, ""},
        {"D", false, false, ""},
    };
    for (const Case& c : cases) {
        std::string value;
        EXPECT_EQ(HttpQueryValue(c.query, "D=", c.toEnd, &value), c.found) << c.query;
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.query;
        }
    }
    std::string value;
    std::string longQuery = "D=" + std::string(5000, 'v');
    ASSERT_TRUE(HttpQueryValue(longQuery.c_str(), "D=", true, &value));
    // A value that is too long is cut to 4095 bytes and still reported as found.
    EXPECT_EQ(value.size(), 4095u);

    // Decoding is a single pass, and a '%' without two hex digits stays as it is. In "%2%41" the
    // first '%' and the 2 are copied, then %41 becomes 'A'; the resulting "%2A" is not decoded
    // again. A '+' stays a plus, and %00 becomes a real zero byte, so the expected text needs an
    // explicit length.
    struct Decode {
        const char* text;
        std::string decoded;
    } decodes[] = {
        {"%2FMusic%2fLive", "/Music/Live"},
        {"a+b", "a+b"},
        {"%E3%83%A9", "\xE3\x83\xA9"},
        {"%zz%4", "%zz%4"},
        {"%", "%"},
        {"%00x", std::string("\0x", 2)},
        {"100%25", "100%"},
        {"%2%41", "%2A"},
    };
    for (const Decode& d : decodes) EXPECT_EQ(HttpUrlDecode(d.text), d.decoded) << d.text;
    // Escape, CR, LF and DEL each become one '?', while the bytes of UTF-8 characters stay.
    EXPECT_EQ(TraceSafeText("/a\x1b[2J\r\nb\x7f\xE3\x83\xA9"), "/a?[2J??b?\xE3\x83\xA9");
}

TEST(HttpPathConfinement, PathsStayInsideTheRootAndLinksOutAreRefused)
{
    zemtest::TempDir temp;
    std::string root = temp / "lib";
    std::string outside = temp / "outside";
    ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((root + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(outside.c_str(), 0755), 0);
    ASSERT_TRUE(zemtest::WriteFileText(root + "/sub/a.zem", "x"));
    ASSERT_TRUE(zemtest::WriteFileText(outside + "/secret.mp4", "x"));
    ASSERT_EQ(symlink(outside.c_str(), (root + "/outdir").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/secret.mp4").c_str(), (root + "/out.mp4").c_str()), 0);
    ASSERT_EQ(symlink((root + "/sub").c_str(), (root + "/insidelink").c_str()), 0);
    // A root whose own name is a prefix of a sibling's.
    ASSERT_EQ(mkdir((temp / "lib2").c_str(), 0755), 0);
    // The target's path ends in "lib2" and so begins with the whole root path. Comparing prefixes
    // without asking for a slash after the root would let this link through.
    ASSERT_EQ(symlink((temp / "lib2").c_str(), (root + "/sibling").c_str()), 0);

    // Names that do not exist yet are accepted, but below a link that leads out even a new name is
    // refused. Doubled slashes collapse, and a link that stays inside keeps its own name in the
    // result. Any "." or ".." element is refused, even where the path would still end up inside
    // the root.
    struct Case {
        std::string path;
        bool ok;
        std::string joined;
    } cases[] = {
        {"", true, root},
        {"/", true, root},
        {"/sub", true, root + "/sub"},
        {"//sub//a.zem", true, root + "/sub/a.zem"},
        {"/sub/missing.zem", true, root + "/sub/missing.zem"},
        {"/new/deeper/x", true, root + "/new/deeper/x"},
        {"/insidelink/a.zem", true, root + "/insidelink/a.zem"},
        {"/../outside", false, ""},
        {"/sub/../../outside", false, ""},
        {"/sub/./a.zem", false, ""},
        {"/..", false, ""},
        {"/sub\\..\\..", false, ""},
        {std::string("/sub\0/x", 7), false, ""},
        {"/outdir", false, ""},
        {"/outdir/secret.mp4", false, ""},
        {"/outdir/new", false, ""},
        {"/out.mp4", false, ""},
        {"/sibling", false, ""},
        {"/" + std::string(1100, 'n'), false, ""},
    };
    for (const Case& c : cases) {
        // The marker shows that a refusal leaves the caller's string untouched.
        std::string joined = "unchanged";
        EXPECT_EQ(ConfinePathBelow(root.c_str(), c.path, &joined), c.ok) << c.path.substr(0, 40);
        EXPECT_EQ(joined, c.ok ? c.joined : "unchanged") << c.path.substr(0, 40);
    }
    std::string joined;
    // A root that does not exist refuses everything, and a root given with a trailing slash must
    // not yield a double one.
    EXPECT_FALSE(ConfinePathBelow((temp / "absent").c_str(), "/x", &joined));
    EXPECT_TRUE(ConfinePathBelow((root + "/").c_str(), "/sub", &joined));
    EXPECT_EQ(joined, root + "/sub");
}

// Each value parsed back by Python equals what went in; the layout is one
// member per line.
TEST(JsonText, EscapesEveryStringAndKeepsTheLayout)
{
    CJsonText empty;
    EXPECT_EQ(empty.Finish(), "{\n}\n");

    CJsonText two;
    two.Add("Stat", "Ok");
    two.AddSeconds("cursec", 12.5);
    // The comma stands between members only, and seconds are written as a quoted string with six
    // decimals.
    EXPECT_EQ(two.Finish(), "{\n\"Stat\" : \"Ok\",\n\"cursec\" : \"12.500000\"\n}\n");

    std::vector<std::string> values = {
        "plain",
        "quote\" back\\slash",
        "line\nbreak\r\ttab\x01\x1f\x7f",
        "<img src=x onerror=alert(1)>.mp4 & </script>",
        "\xE3\x83\xA9\xE3\x82\xA4\xE3\x83\x96\xE3\x83\xA9\xE3\x83\xAA;\xF0\x9F\x8E\xAC",
        "",
    };
    // A listing far past 64 KB: the text grows, nothing is cut.
    std::string listing;
    // The entries add up to 83889 bytes before any escaping.
    for (int i = 0; i < 5000; ++i)
        listing += (i > 0 ? ";" : "") + std::string("movie \"") + std::to_string(i) + "\".zem";
    values.push_back(listing);
    std::string python = zemtest::FindTool("python3");
    // The layout checks above have run by now; only the comparison with Python is skipped.
    if (python.empty()) GTEST_SKIP() << "python3 is not installed";
    CJsonText json;
    // The keys must differ, since Python keeps only the last value of a repeated key.
    for (size_t i = 0; i < values.size(); ++i) json.Add(("k" + std::to_string(i)).c_str(), values[i]);
    // Six bytes here belong to no valid UTF-8 sequence: a stray 0xFF, an overlong zero and an
    // encoded surrogate. Each is replaced by its own U+FFFD, as the expected text below spells
    // out.
    json.Add("bad utf8", "a\xff\xc0\x80\xed\xa0\x80z");
    json.AddInt("n", -42);
    const std::string& text = json.Finish();
    EXPECT_GT(text.size(), 65536u);
    EXPECT_EQ(text.find('<'), std::string::npos);
    // One line for each of the values, two for the members added after them and two for the
    // braces. A line break left raw inside a value would raise the count.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), static_cast<long>(values.size() + 4));

    zemtest::TempDir temp;
    ASSERT_TRUE(zemtest::WriteFileText(temp / "reply.json", text));
    std::string out;
    // The script calls encode on every value, so it fails unless numbers are written as strings
    // too. The zero byte can separate the values because none of them contains one.
    ASSERT_EQ(zemtest::RunTool({python, "-c",
                                "import json,sys\n"
                                "d=json.load(open(sys.argv[1],encoding='utf-8'))\n"
                                "sys.stdout.buffer.write(b'\\0'.join(v.encode('utf-8') for v in d.values()))",
                                temp / "reply.json"},
                               &out),
              0);
    std::string want;
    for (const std::string& v : values) want += v + '\0';
    want += "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDz";
    want += '\0';
    // Join puts separators only between values, so the last one gets no zero byte after it.
    want += "-42";
    EXPECT_EQ(out, want);
}

}  // namespace
