// zem-library-server: a CZEMServer sharing one folder, for the library
// probe. A test tool, never installed.
//
//   zem-library-server --library DIR [--port P] [--community C] [--writable DIR]
//     --writable names a folder strangers write into (as an upload folder).
//     Prints {"event":"ready","port":P} once the server runs (or
//     {"event":"error"}), then serves until stdin closes or reads "quit".
//   zem-library-server --wol HOST PORT MAC (12 hex digits)
//     Sends one wake-on-LAN packet; exit status 0 when it went out.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "CRemoteLibClient.h"
#include "CZEMServer.h"

int main(int argc, char** argv)
{
    if (argc == 5 && !std::strcmp(argv[1], "--wol"))
        return SendMagicPacket(argv[2], static_cast<uint16_t>(std::atoi(argv[3])), std::strtoull(argv[4], nullptr, 16))
                   ? 0
                   : 1;
    std::string library;
    std::string community = "ZEMPlayer";
    std::string writable;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--library"))
            library = argv[i + 1];
        else if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--community"))
            community = argv[i + 1];
        else if (!std::strcmp(argv[i], "--writable"))
            writable = argv[i + 1];
    }
    tagZEMServerVariant variant;
    if (!writable.empty()) variant.writableFolders = [writable] { return std::vector<std::string>{writable}; };
    CZEMServer server(variant);
    if (library.empty() ||
        !server.Start("probe-server", community.c_str(), static_cast<uint16_t>(port), library.c_str())) {
        std::printf("{\"event\":\"error\"}\n");
        return 1;
    }
    std::printf("{\"event\":\"ready\",\"port\":%u}\n", server.GetPort());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
    }
    server.Stop();
    return 0;
}
