/*
 * These tests hold the system helpers against outside evidence: the network getters against the
 * output of the ip tool, display requests against a private Xvfb server, and thread priority
 * against a second thread. A small JSON parser turns the tool's output into a tree, from which the
 * expected interfaces are collected and sorted. Where a tool is absent the test is skipped. The
 * display tests change DISPLAY for the whole process and put it back at the end.
 */
#include "SysUtil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "XvfbServer.h"

extern char** environ;

namespace {

// Just enough JSON for `ip -j addr`: objects, arrays, strings, numbers,
// true/false/null.
struct Json {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    std::string text;
    double number = 0;
    std::vector<Json> items;
    std::map<std::string, Json> fields;

    // Returns null for a missing key, so optional fields can be tested. The pointer is good as
    // long as this node lives.
    const Json* Get(const std::string& key) const
    {
        auto it = fields.find(key);
        return it == fields.end() ? nullptr : &it->second;
    }
};

// Recursive descent over one string: Value handles a value and calls itself for nested ones, and
// m_Pos is the shared reading position. The string is held by reference and must outlive the
// parser.
class JsonParser {
public:
    explicit JsonParser(const std::string& s) : m_S(s) {}
    bool Parse(Json* out)
    {
        bool ok = Value(out);
        Skip();
        // Text left over after the first value makes the parse fail.
        return ok && m_Pos == m_S.size();
    }

private:
    void Skip()
    {
        while (m_Pos < m_S.size() && isspace(static_cast<unsigned char>(m_S[m_Pos]))) ++m_Pos;
    }
    bool Str(std::string* out)
    {
        if (m_S[m_Pos] != '"') return false;
        for (++m_Pos; m_Pos < m_S.size() && m_S[m_Pos] != '"'; ++m_Pos) {
            // The character after a backslash is taken as it stands, so an escaped quote does not
            // end the string.
            if (m_S[m_Pos] == '\\') ++m_Pos;
            out->push_back(m_S[m_Pos]);
        }
        ++m_Pos;
        return true;
    }
    bool Value(Json* v)
    {
        Skip();
        if (m_Pos >= m_S.size()) return false;
        char c = m_S[m_Pos];
        if (c == '{') {
            v->kind = Json::Object;
            ++m_Pos;
            Skip();
            if (m_S[m_Pos] == '}') return ++m_Pos, true;
            for (;;) {
                Skip();
                std::string key;
                if (!Str(&key)) return false;
                Skip();
                if (m_S[m_Pos++] != ':') return false;
                // The value is parsed straight into its place in the map, which later insertions
                // do not move.
                if (!Value(&v->fields[key])) return false;
                Skip();
                if (m_S[m_Pos] == ',') {
                    ++m_Pos;
                    continue;
                }
                return m_S[m_Pos++] == '}';
            }
        }
        if (c == '[') {
            v->kind = Json::Array;
            ++m_Pos;
            Skip();
            if (m_S[m_Pos] == ']') return ++m_Pos, true;
            for (;;) {
                v->items.emplace_back();
                if (!Value(&v->items.back())) return false;
                Skip();
                if (m_S[m_Pos] == ',') {
                    ++m_Pos;
                    continue;
                }
                return m_S[m_Pos++] == ']';
            }
        }
        if (c == '"') {
            v->kind = Json::String;
            return Str(&v->text);
        }
        // Anything else is a bare word up to a comma, a closing bracket or white space. The word
        // null keeps the node's starting kind.
        size_t start = m_Pos;
        while (m_Pos < m_S.size() && std::string(",]}").find(m_S[m_Pos]) == std::string::npos &&
               !isspace(static_cast<unsigned char>(m_S[m_Pos]))) {
            ++m_Pos;
        }
        v->text = m_S.substr(start, m_Pos - start);
        if (v->text == "true" || v->text == "false") {
            v->kind = Json::Bool;
        } else if (v->text != "null") {
            v->kind = Json::Number;
            v->number = strtod(v->text.c_str(), nullptr);
        }
        // An empty word means no value was there, so "[1,]" fails at the bracket.
        return !v->text.empty();
    }

    const std::string& m_S;
    size_t m_Pos = 0;
};

uint64_t ParseMac(const std::string& text)
{
    uint64_t mac = 0;
    // Takes two hex digits and steps over the colon. The first byte ends up highest:
    // 02:00:00:00:00:01 becomes 0x020000000001.
    for (size_t i = 0; i < text.size(); i += 3) mac = (mac << 8) | std::stoul(text.substr(i, 2), nullptr, 16);
    return mac;
}

uint32_t AddressWord(const std::string& dotted)
{
    uint32_t word = 0;
    int shift = 0;
    size_t start = 0;
    while (shift < 32) {
        // After the last number no dot is found; the substring then runs to the end, and the shift
        // of 32 stops the loop before start is used again.
        size_t dot = dotted.find('.', start);
        word |= static_cast<uint32_t>(std::stoul(dotted.substr(start, dot - start))) << shift;
        shift += 8;
        start = dot + 1;
    }
    return word;
}

TEST(SysUtil, InterfacesAgreeWithIpAddr)
{
    std::string out;
    const std::string ip = zemtest::FindTool("ip");
    if (ip.empty() || zemtest::RunTool({ip, "-j", "addr"}, &out) != 0) GTEST_SKIP() << "ip -j addr is not available";
    Json root;
    ASSERT_TRUE(JsonParser(out).Parse(&root)) << out;
    struct Expected {
        int index;
        std::string name;
        uint64_t mac;
        uint32_t ipv4;
    };
    std::vector<Expected> ether;
    for (const Json& iface : root.items) {
        const Json* type = iface.Get("link_type");
        const Json* address = iface.Get("address");
        // Keeps Ethernet links with a six-byte address, which is 17 characters long; loopback has
        // another link type.
        if (type == nullptr || type->text != "ether" || address == nullptr || address->text.size() != 17) continue;
        Expected e{static_cast<int>(iface.Get("ifindex")->number), iface.Get("ifname")->text, ParseMac(address->text),
                   0};
        if (const Json* addrs = iface.Get("addr_info")) {
            // With several IPv4 addresses on one interface, the last one listed is expected.
            for (const Json& a : addrs->items) {
                if (a.Get("family") != nullptr && a.Get("family")->text == "inet")
                    e.ipv4 = AddressWord(a.Get("local")->text);
            }
        }
        ether.push_back(e);
    }
    // The getters number the interfaces from 0 in the order of their system index, so the list
    // must be sorted before positions are compared.
    std::sort(ether.begin(), ether.end(), [](const Expected& a, const Expected& b) { return a.index < b.index; });
    // Positions past the last interface must give zeros and an empty name.
    for (int n = 0; n < 16; ++n) {
        if (static_cast<size_t>(n) < ether.size()) {
            const Expected& e = ether[static_cast<size_t>(n)];
            EXPECT_EQ(std::string(GetInterfaceName(n)), e.name) << "en" << n;
            EXPECT_EQ(GetInterfaceMac(n), e.mac) << "en" << n << " " << e.name;
            EXPECT_EQ(GetInterfaceIPv4(n), e.ipv4) << "en" << n << " " << e.name;
        } else {
            EXPECT_EQ(GetInterfaceMac(n), 0u) << "en" << n;
            EXPECT_EQ(GetInterfaceIPv4(n), 0u) << "en" << n;
            EXPECT_STREQ(GetInterfaceName(n), "");
        }
    }
    EXPECT_EQ(GetInterfaceMac(-1), 0u);
    EXPECT_EQ(GetInterfaceIPv4(-1), 0u);
}

TEST(SysUtil, ActivityTokensKeepTheirBookkeeping)
{
    EndBackgroundActivity();  // without one: nothing happens
    EXPECT_FALSE(IsBackgroundActivityHeld());
    BeginBackgroundActivity();
    // Beginning twice does not stack: the single end below releases the activity. The service
    // activity behaves alike and is kept apart from this one.
    BeginBackgroundActivity();
    EXPECT_TRUE(IsBackgroundActivityHeld());
    EndBackgroundActivity();
    EXPECT_FALSE(IsBackgroundActivityHeld());
    BeginServiceActivity();
    BeginServiceActivity();
    EXPECT_TRUE(IsServiceActivityHeld());
    EXPECT_FALSE(IsBackgroundActivityHeld());
    EndServiceActivity();
    EXPECT_FALSE(IsServiceActivityHeld());
}

TEST(SysUtil, DisplayRequestsWithoutADisplayDoNothing)
{
    const char* old = getenv("DISPLAY");
    // The value is copied because the pointer from getenv may not survive a change to the
    // variable.
    std::string saved = old != nullptr ? old : "";
    unsetenv("DISPLAY");
    EXPECT_FALSE(RequestDisplayIdle());
    EXPECT_FALSE(RequestDisplayWake());
    if (old != nullptr) setenv("DISPLAY", saved.c_str(), 1);
}

TEST(SysUtil, DisplayRequestsReachAnXServer)
{
    zemtest::XvfbServer x({"-screen", "0", "320x240x24"});
    // A server that starts but never reports is a failure, while one that cannot be had at all
    // only skips the test.
    ASSERT_FALSE(x.Stuck()) << "Xvfb started but did not report its display";
    if (x.Display().empty()) GTEST_SKIP() << "Xvfb is not available";
    const char* old = getenv("DISPLAY");
    std::string saved = old != nullptr ? old : "";
    setenv("DISPLAY", x.Display().c_str(), 1);
    EXPECT_TRUE(RequestDisplayIdle());
    EXPECT_TRUE(RequestDisplayWake()) << x.Display();
    if (old != nullptr) {
        setenv("DISPLAY", saved.c_str(), 1);
    } else {
        unsetenv("DISPLAY");
    }
}

TEST(SysUtil, ThreadPriorityIsPerThread)
{
    double before = GetCurrentThreadPriority();
    // Both results start at -1, far outside the tolerances below, so a thread that never stored
    // them would fail.
    double inThread = -1;
    double after = -1;
    zemtest::TestThread t([&] {
        EXPECT_TRUE(SetCurrentThreadPriority(0.25));
        inThread = GetCurrentThreadPriority();
        EXPECT_TRUE(SetCurrentThreadPriority(0.0));
        after = GetCurrentThreadPriority();
    });
    t.Join(zemtest::kWaitLimit, "the thread");
    // The tolerance is about 0.026, so 0.25 may read back as anything from roughly 0.224 to 0.276.
    EXPECT_NEAR(inThread, 0.25, 1.0 / 39);
    EXPECT_NEAR(after, 0.0, 1.0 / 39);
    // The calling thread keeps its priority exactly, whatever the other thread set for itself.
    EXPECT_DOUBLE_EQ(GetCurrentThreadPriority(), before);
    EXPECT_FALSE(SetCurrentThreadPriority(std::nan("")));
}

}  // namespace
