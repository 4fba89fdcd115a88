/*
 * Builds the folder tree, settings and links that a delivery server test runs on, sends it raw
 * HTTP requests and takes its JSON replies apart. Setup only prepares: a test may still change the
 * fixture's members before it starts the server, and then asks for the port actually in use. The
 * links hold pointers into the fixture, so teardown stops the server before it clears them. The
 * message hook and the test share the list of questions under one mutex.
 */
#include "delivery_test_support.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "DeliveryServer.h"
#include "HttpRequestGuard.h"
#include "RemoteWire.h"
#include "ServerGlue.h"
#include "http_client_support.h"

using namespace screnvo;

namespace deliverytest {

namespace fs = std::filesystem;

namespace {

void SkipSpace(const std::string& t, size_t& i)
{
    while (i < t.size() && (t[i] == ' ' || t[i] == '\n' || t[i] == '\r' || t[i] == '\t')) i++;
}

// Reads one quoted string starting at i and leaves i just past the closing quote. On false, i and
// out are left wherever the reading stopped.
bool ParseString(const std::string& t, size_t& i, std::string* out)
{
    if (i >= t.size() || t[i] != '"') return false;
    out->clear();
    for (i++; i < t.size(); i++) {
        // Unsigned, so that UTF-8 bytes from 0x80 up don't turn negative and fail the control
        // character test below.
        const unsigned char c = static_cast<unsigned char>(t[i]);
        if (c == '"') {
            i++;
            return true;
        }
        if (c < 0x20) return false;
        if (c != '\\') {
            *out += static_cast<char>(c);
            continue;
        }
        if (++i >= t.size()) return false;
        switch (t[i]) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
            if (i + 4 >= t.size()) return false;
            const auto unit = static_cast<unsigned>(std::stoul(t.substr(i + 1, 4), nullptr, 16));
            const uint8_t bytes[2] = {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)};
            *out += zemremote::Utf16LEToUtf8(bytes, 2);
            // Stops on the last digit; the loop's own i++ steps past it.
            i += 4;
            break;
        }
        default: return false;
        }
    }
    return false;
}

}  // namespace

// Members read before a failure stay in the map, so callers must check the result first. A
// repeated key keeps its last value.
bool ParseFlatJson(const std::string& text, std::map<std::string, std::string>* members)
{
    members->clear();
    size_t i = 0;
    SkipSpace(text, i);
    if (i >= text.size() || text[i++] != '{') return false;
    SkipSpace(text, i);
    if (i < text.size() && text[i] == '}') return true;
    for (;;) {
        std::string key;
        std::string value;
        SkipSpace(text, i);
        if (!ParseString(text, i, &key)) return false;
        SkipSpace(text, i);
        if (i >= text.size() || text[i++] != ':') return false;
        SkipSpace(text, i);
        if (!ParseString(text, i, &value)) return false;
        (*members)[key] = value;
        SkipSpace(text, i);
        if (i >= text.size()) return false;
        if (text[i] == '}') {
            i++;
            SkipSpace(text, i);
            return i == text.size();
        }
        // After a comma the loop demands another key, which is how {"a":"1",} fails.
        if (text[i++] != ',') return false;
    }
}

// Splits before decoding, so an encoded separator stays inside its item: "a%3Bb;c" gives "a;b" and
// "c". An empty list gives no items, but "a;" gives "a" and an empty one.
std::vector<std::string> SplitList(const std::string& list)
{
    std::vector<std::string> items;
    if (list.empty()) return items;
    size_t start = 0;
    for (;;) {
        const size_t end = list.find(';', start);
        items.push_back(HttpUrlDecode(list.substr(start, end - start).c_str()));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return items;
}

void DeliveryServerTest::SetUp()
{
    ASSERT_FALSE(m_Temp.Dir().empty());
    m_WebData = m_Temp / "res/WebData";
    m_UserFolder = m_Temp / "user";
    m_Library = m_Temp / "library";
    for (const std::string& dir : {m_WebData, m_Temp / "res/WebData2", m_Temp / "outside", m_UserFolder,
                                   m_Temp / "upload", m_Library + "/movies"}) {
        fs::create_directories(dir);
    }
    for (const char* name : {"index.html", "noimage.png", "noimage.jpg"}) {
        fs::copy_file(std::string(DELIVERY_WEBDATA) + "/" + name, m_WebData + "/" + name);
    }
    // The sibling's path begins with the whole WebData path, so a bare prefix comparison would
    // take it for a part of that folder.
    ASSERT_TRUE(zemtest::WriteFileText(m_Temp / "res/WebData2/x", "sibling"));
    ASSERT_TRUE(zemtest::WriteFileText(m_Temp / "outside/secret.txt", "secret"));
    ASSERT_TRUE(zemtest::WriteFileText(m_UserFolder + "/a b.txt", "spaced name"));
    ASSERT_TRUE(zemtest::WriteFileText(m_UserFolder + "/plain.txt", "plain"));
    fs::create_directory_symlink(m_Temp / "outside", m_WebData + "/out");
    fs::create_directory_symlink(m_Temp / "outside", m_Library + "/out");
    // The quote, space and angle brackets need escaping wherever a listing carries this name.
    for (const char* name : {"a.mp4", "b.mp4", "c \"q<script>.mp4"}) {
        ASSERT_TRUE(zemtest::WriteFileText(m_Library + "/movies/" + name, "movie"));
    }

    // Port 0 lets the system pick a free one; Port() tells which.
    m_Setting.portno = 0;
    m_Setting.usewebfolder = 1;
    std::snprintf(m_Setting.webfolderpath, sizeof(m_Setting.webfolderpath), "%s", m_UserFolder.c_str());
    m_Setting.useuploader = 1;
    std::snprintf(m_Setting.uploaderpath, sizeof(m_Setting.uploaderpath), "%s", (m_Temp / "upload").c_str());
    m_Setting.usezemwebserver = 1;
    std::snprintf(m_Setting.zemwebserverpath, sizeof(m_Setting.zemwebserverpath), "%s", m_Library.c_str());

    m_Links.settings = &m_Setting;
    m_Links.allowDenyMode = &m_Mode;
    m_Links.allowNum = &m_AllowNum;
    m_Links.allow = m_Allow;
    m_Links.denyNum = &m_DenyNum;
    m_Links.deny = m_Deny;
    m_Links.messageBox = [this](const char* text, int) {
        // The hook may run on a server thread while the test reads the list.
        std::lock_guard<std::mutex> lock(m_QuestionMutex);
        m_Questions.emplace_back(text);
        return m_Answer;
    };
    const std::string resources = m_Temp / "res";
    m_Links.resourceFolder = [resources] { return resources; };
    DeliveryServer_SetLinks(m_Links);
}

void DeliveryServerTest::TearDown()
{
    DeliveryServer_Stop();
    DeliveryServer_SetLinks({});
    SetLocalAddressSource(nullptr);
}

bool DeliveryServerTest::StartServer() { return DeliveryServer_Start() == 1; }

unsigned DeliveryServerTest::Port() const
{
    // The held pointer keeps the server alive during the call, even if it is stopped meanwhile.
    const auto server = DeliveryServer_Get();
    return server != nullptr ? server->GetPort() : 0;
}

std::vector<std::string> DeliveryServerTest::Questions()
{
    std::lock_guard<std::mutex> lock(m_QuestionMutex);
    return m_Questions;
}

std::string DeliveryServerTest::Request(const std::string& method, const std::string& target,
                                        const std::string& headers, const char* source)
{
    std::unique_ptr<httptest::CRawClient> client = source != nullptr
                                                       ? std::make_unique<httptest::CRawClient>(Port(), source)
                                                       : std::make_unique<httptest::CRawClient>(Port());
    if (!client->Ok()) return "";
    std::string head = method + " " + target + " HTTP/1.1\r\n";
    // A caller's own Host line replaces the default one. Each line in headers must bring its own
    // CRLF, since the next line is appended directly.
    if (headers.find("Host:") == std::string::npos) head += "Host: 127.0.0.1\r\n";
    head += headers + "Connection: close\r\n\r\n";
    if (!client->Send(head)) return "";
    // A reply to HEAD may state a length yet carries no body, so the reader must know not to wait
    // for one.
    return client->ReadReply(method == "HEAD");
}

}  // namespace deliverytest
