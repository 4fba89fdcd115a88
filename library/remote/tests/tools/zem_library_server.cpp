// zem-library-server: a CZEMServer sharing one folder, for the library
// probe. A test tool, never installed.
//
//   zem-library-server --library DIR [--port P] [--community C]
//     Prints {"event":"ready","port":P} once the server runs (or
//     {"event":"error"}), then serves until stdin closes or reads "quit".

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "CZEMServer.h"

int main(int argc, char** argv)
{
    std::string library;
    std::string community = "ZEMPlayer";
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--library"))
            library = argv[i + 1];
        else if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--community"))
            community = argv[i + 1];
    }
    CZEMServer server;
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
