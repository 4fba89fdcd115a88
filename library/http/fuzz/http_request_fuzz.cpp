// Request reading and what the server and web applications read from a
// request: lines, body, header words, credentials, dates, content type,
// query values and the JSON escaping of the path. Byte 0 picks the size of
// the pieces the input arrives in (as a socket hands them out).

#include "CHttpServer.h"
#include "HttpChunkedInput.h"
#include "HttpRequestGuard.h"
#include "HttpRequestReader.h"
#include "JsonText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 200000) return 0;
    CHttpRequestReader reader(MakeHttpChunkedFill(data, size));
    for (int request = 0; request < 64; ++request) {
        HttpReadResult result = reader.Read();
        if (result != HttpReadResult::Request) break;
        HttpRequestHead head;
        ParseHttpRequestHead(reader.Lines(), &head);
        const std::string& word = head.pathWord;
        std::string path = word.substr(0, word.find('?'));
        std::string query = word.find('?') == std::string::npos ? "" : word.substr(word.find('?') + 1);
        CHttpServer::GetContentType(path.c_str());
        std::string value;
        if (HttpQueryValue(query.c_str(), "D=", request % 2 == 0, &value)) {
            std::string decoded = HttpUrlDecode(value.c_str());
            CJsonText json;
            json.Add("value", decoded);
            json.Add("path", path);
            json.Finish();
        }
        HttpHostNamesThisMachine(head.host.c_str());
        HttpOriginMatchesHost(head.origin.c_str(), head.host.c_str());
        TraceSafeText(path.c_str());
    }
    return 0;
}
