// The Delivery profile's request reading: the head, what it says of its
// body, and the upload store fed with the body into a scratch folder (the
// stored file is removed after each input). Byte 0 picks the size of the
// pieces the input arrives in (as a socket hands them out).

#include "CHttpServer.h"
#include "HttpChunkedInput.h"
#include "HttpRequestReader.h"
#include "HttpUpload.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A scratch folder for one input, removed with it: the fuzzer may end the
// process at any time, and nothing must stay behind.
struct ScratchFolder {
    std::string path;
    int fd = -1;
    ScratchFolder()
    {
        char pattern[] = "/tmp/http_delivery_fuzz.XXXXXX";
        if (mkdtemp(pattern) == nullptr) abort();
        path = pattern;
        fd = open(pattern, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) abort();
    }
    ~ScratchFolder()
    {
        close(fd);
        rmdir(path.c_str());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 200000) return 0;
    CHttpRequestReader reader(MakeHttpChunkedFill(data, size));
    ScratchFolder scratch;
    const std::string& folder = scratch.path;
    int dirFd = scratch.fd;
    for (int request = 0; request < 16; ++request) {
        if (reader.ReadHead() != HttpReadResult::Request) break;
        HttpRequestHead head;
        ParseHttpRequestHead(reader.Lines(), &head);
        HttpBodyHead body;
        ReadHttpBodyHead(reader.Lines(), &body);
        if (!body.lengthValid || body.length == 0) continue;
        if (body.boundary.empty() || body.length < static_cast<int64_t>(body.boundary.size()) + 8) break;
        std::string stored;
        bool ok = true;
        {
            CHttpUploadStore store(dirFd, folder.size(), body.boundary);
            int64_t rest = body.length;
            uint8_t buffer[512];
            while (rest > 0 && ok) {
                long n = reader.ReadSome(buffer, static_cast<size_t>(std::min<int64_t>(rest, sizeof(buffer))));
                if (n <= 0) break;
                rest -= n;
                ok = store.Feed(buffer, static_cast<size_t>(n));
            }
            ok = ok && rest == 0 && store.Finish();
            stored = store.Name();
        }
        if (ok) unlinkat(dirFd, stored.c_str(), 0);
        if (!ok) break;
    }
    return 0;
}
