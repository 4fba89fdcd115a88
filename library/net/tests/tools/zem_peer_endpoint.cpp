// zem-peer-endpoint: a CNetClient endpoint driven from a script on stdin,
// printing one JSON line per event, for the peer probe and the network
// tests. A test tool, never installed.
//
//   zem-peer-endpoint peer-endpoint --port P [--role R] [--community C]
//                     [--users N] [--name N] [--idle-ms MS] [--resend-ms MS]
//                     [--resends N] [--no-answer] [--accept-on]
//                     [--allow KIND:TEXT]... [--deny KIND:TEXT]...
//     Answers each event 128 with SendAnswer, as the library server does.
//     [--logon HOST:PORT]... (connection-table entries logged on to at start)
//     stdin verbs: "send ADDR PORT USER TYPE LENGTH ACK [COUNT]" (payload
//     bytes i * 7 + 1; COUNT messages, one "sent" line with how many
//     succeeded), "window", "rss", "peers", "quit".
//   zem-peer-endpoint net-search --port P --community C [--host H] [--wait-ms MS]
//     The setup dialog's search: prints the addresses found.

#include <arpa/inet.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CNetClient.h"
#include "NetSearch.h"
#include "SysUtil.h"

namespace {

// The main thread, the reader and the answerer all print, and a driver parses the output line by
// line.
std::mutex g_OutMutex;

// Text and newline go out under one lock so that lines from different threads cannot mix. The
// flush matters because stdout is block buffered on a pipe, and a driver waiting for an event
// would otherwise not see it yet.
void Emit(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_OutMutex);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Takes the first number from the lowest byte: 0x0100007F prints as 127.0.0.1.
std::string Dotted(uint32_t addr)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", addr & 0xFF, (addr >> 8) & 0xFF, (addr >> 16) & 0xFF, addr >> 24);
    return buf;
}

std::string JsonText(const char* text, size_t size)
{
    std::string out = "\"";
    for (size_t i = 0; i < size && text[i]; ++i) {
        // Plain char may be signed; without the cast a byte such as 0xE3 would be negative and
        // print as a much longer number.
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// FNV-1a, 64 bits: the probe checks delivered payloads with the same hash.
uint64_t Fnv1a(const uint8_t* p, size_t n)
{
    uint64_t h = 0xcbf29ce484222325ULL;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ULL;
    return h;
}

// Reads the resident size from the Linux proc file; -1 when the file or its VmRSS line cannot be
// read.
long ResidentKb()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
    std::fclose(f);
    return kb;
}

bool ParseRule(const std::string& arg, tagAcceptList* rule)
{
    auto colon = arg.find(':');
    if (colon == std::string::npos) return false;
    *rule = {};
    rule->kind = std::atoi(arg.substr(0, colon).c_str());
    std::strncpy(rule->text, arg.substr(colon + 1).c_str(), sizeof rule->text - 1);
    return true;
}

std::string EventLine(const tagNetPlayMsg& m)
{
    std::ostringstream o;
    o << "{\"event\":" << m.code << ",\"addr\":\"" << Dotted(m.info.addr) << "\",\"port\":" << m.info.port
      << ",\"user\":" << m.info.playerId << ",\"to\":" << m.toUser << ",\"value\":" << m.value
      << ",\"status\":" << m.info.value2 << ",\"name\":" << JsonText(m.info.name, sizeof m.info.name)
      << ",\"role\":" << JsonText(m.info.text, sizeof m.info.text)
      << ",\"community\":" << JsonText(m.info.text2, sizeof m.info.text2);
    // Only for these codes is `value` used as the byte length of `data`. For the others, the logon
    // event 128 among them, the value is printed but no hash is taken.
    if (m.code >= 256 || m.code == 0 || (m.code >= 9 && m.code <= 10) || (m.code >= 14 && m.code < 128)) {
        if (m.data) {
            char hash[32];
            std::snprintf(hash, sizeof hash, "%016llx",
                          static_cast<unsigned long long>(Fnv1a(static_cast<uint8_t*>(m.data), m.value)));
            o << ",\"hash\":\"" << hash << "\"";
        }
    }
    o << "}";
    return o.str();
}

// Runs three threads: this one reads commands and sends, the reader prints events and queues the
// logons to answer, the answerer sends the answers. Returns 2 for a bad argument, 1 when the
// client does not start and 0 after quit or the end of stdin.
int RunEndpoint(int argc, char** argv)
{
    int port = 0;
    std::string role;
    std::string community = "ZEMPlayer";
    std::string name = "probe-endpoint";
    int users = 4;
    long idleMs = -1;
    int resendMs = 250;
    int resends = 3;
    bool answer = true;
    bool acceptOn = false;
    std::vector<tagAcceptList> allow;
    std::vector<tagAcceptList> deny;
    std::vector<std::string> logons;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Takes the argument after an option and moves i past it; an option at the very end gets
        // an empty string. A rule that does not parse falls through the remaining tests and ends
        // as a bad argument.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        tagAcceptList rule;
        if (a == "--port")
            port = std::atoi(next().c_str());
        else if (a == "--role")
            role = next();
        else if (a == "--community")
            community = next();
        else if (a == "--name")
            name = next();
        else if (a == "--users")
            users = std::atoi(next().c_str());
        else if (a == "--idle-ms")
            idleMs = std::atol(next().c_str());
        else if (a == "--resend-ms")
            resendMs = std::atoi(next().c_str());
        else if (a == "--resends")
            resends = std::atoi(next().c_str());
        else if (a == "--no-answer")
            answer = false;
        else if (a == "--accept-on")
            acceptOn = true;
        else if (a == "--allow" && ParseRule(next(), &rule))
            allow.push_back(rule);
        else if (a == "--deny" && ParseRule(next(), &rule))
            deny.push_back(rule);
        else if (a == "--logon")
            logons.push_back(next());
        else {
            Emit("{\"event\":\"error\",\"message\":\"bad argument " + a + "\"}");
            return 2;
        }
    }
    CQue events;
    CQue answers;
    CNetClient client;
    client.SetUser(name.c_str(), role.c_str(), community.c_str(), users);
    client.SetAcceptList(-1, nullptr, acceptOn, static_cast<int32_t>(allow.size()), allow.data(),
                         static_cast<int32_t>(deny.size()), deny.data());
    // Negative means that the option was not given, so the client keeps its own limit.
    if (idleMs >= 0) client.SetPeerIdleLimitMs(static_cast<uint64_t>(idleMs));
    tagConnectionTable table;
    std::strncpy(table.community, community.c_str(), sizeof table.community - 1);
    for (const std::string& l : logons) {
        tagConnectionEntry entry = {};
        auto colon = l.rfind(':');
        std::strncpy(entry.host, l.substr(0, colon).c_str(), sizeof entry.host - 1);
        entry.port = static_cast<uint32_t>(std::atoi(l.substr(colon + 1).c_str()));
        table.entries.push_back(entry);
    }
    // The table has to be in place before Start, and as a local of this function it outlives the
    // client's run.
    client.SetConnectionTable(&table);

    // Answers go out on their own thread: SendAnswer waits for the peer's
    // acknowledgement, and events must keep flowing meanwhile.
    std::thread answerer([&] {
        for (;;) {
            auto* info = static_cast<tagNetPlayerInfo*>(answers.GetContent(INFINITE));
            // A null entry is the signal to end; it is queued after a failed start and at
            // shutdown.
            if (!info) return;
            int32_t ok = client.SendAnswer(*info);
            Emit("{\"event\":\"answered\",\"port\":" + std::to_string(info->port) + ",\"ok\":" + std::to_string(ok) +
                 "}");
            delete info;
        }
    });
    std::thread reader([&] {
        for (;;) {
            auto* msg = static_cast<tagNetPlayMsg*>(events.GetContent(INFINITE));
            if (!msg) return;
            Emit(EventLine(*msg));
            // The answerer gets its own copy, which it deletes, because the message is freed below
            // while the answer may still be waiting for its turn.
            if (msg->code == zemnet::kEvLogon && answer) answers.SetContent(new tagNetPlayerInfo(msg->info));
            // Read before the message is freed. The stop event is printed like the others and then
            // ends this thread.
            const bool stopped = msg->code == zemnet::kEvStopped;
            FreeNetPlayMsg(msg);
            if (stopped) return;
        }
    });
    if (!client.Start(static_cast<uint16_t>(port), &events, 0, static_cast<uint32_t>(resendMs),
                      static_cast<uint32_t>(resends))) {
        Emit("{\"event\":\"error\",\"message\":\"start failed\"}");
        // A client that did not start is not relied on for a stop event, so both threads are ended
        // by a null entry. They must be joined before returning, since destroying a running
        // std::thread ends the process.
        events.SetContent(nullptr);
        answers.SetContent(nullptr);
        reader.join();
        answerer.join();
        return 1;
    }
    // Tells the driver that commands may come, and which ports are in use, which it cannot know
    // when it left --port at 0.
    Emit("{\"event\":\"ready\",\"port\":" + std::to_string(client.GetPort()) +
         ",\"sendPort\":" + std::to_string(client.GetSendPort()) + "}");

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "quit") break;
        if (verb == "send") {
            std::string addr;
            tagNetPlayerInfo dest = {};
            uint32_t type = 0;
            uint64_t length = 0;
            // ACK and COUNT may be left out: at the end of the line the extraction stops before
            // touching them, so both stay 1.
            int ack = 1;
            int count = 1;
            in >> addr >> dest.port >> dest.playerId >> type >> length >> ack >> count;
            // Stores the address in network byte order, the layout that Dotted() prints from.
            inet_pton(AF_INET, addr.c_str(), &dest.addr);
            // One byte more than the message, so that an empty message still
            // passes a buffer (a payload of length 0, not "no payload").
            std::vector<uint8_t> data(length + 1);
            for (uint64_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
            int ok = 0;
            for (int n = 0; n < count; ++n)
                ok += client.SendRequest(0, dest, type, static_cast<uint32_t>(length), data.data(), ack != 0, 0);
            Emit("{\"event\":\"sent\",\"ok\":" + std::to_string(ok) + "}");
        } else if (verb == "window") {
            Emit("{\"event\":\"window\",\"value\":" + std::to_string(client.GetWindow()) + "}");
        } else if (verb == "rss") {
            Emit("{\"event\":\"rss\",\"kb\":" + std::to_string(ResidentKb()) + "}");
        } else if (verb == "peers") {
            // Without an array and with room for 0 entries, only the returned number of peers is
            // used.
            Emit("{\"event\":\"peers\",\"count\":" + std::to_string(client.GetLogonPlayers(nullptr, 0)) + "}");
        } else {
            Emit("{\"event\":\"error\",\"message\":\"unknown verb " + verb + "\"}");
        }
    }
    // Stop comes first, because its event ends the reader. The null entry lets the answerer finish
    // the answers queued ahead of it. Both are joined while the client and the queues they use
    // still exist.
    client.Stop();
    answers.SetContent(nullptr);
    answerer.join();
    reader.join();
    return 0;
}

int RunSearch(int argc, char** argv)
{
    int port = zemnet::kServerPort;
    std::string community = "ZEMPlayer";
    std::string host = "255.255.255.255";
    int waitMs = 1000;
    // Options are taken in pairs, so a last one without a value is not looked at, and an unknown
    // name is passed over with its value.
    for (int i = 2; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--port")
            port = std::atoi(argv[i + 1]);
        else if (a == "--community")
            community = argv[i + 1];
        else if (a == "--host")
            host = argv[i + 1];
        else if (a == "--wait-ms")
            waitMs = std::atoi(argv[i + 1]);
    }
    // The dialog's own address: the first interface that has one.
    uint32_t own = 0;
    // Tries up to 16 interfaces and stops at the first address found; `own` stays 0 when none has
    // one.
    for (int n = 0; n < 16 && own == 0; ++n) own = GetInterfaceIPv4(n);
    std::vector<uint32_t> found;
    if (!SearchServers(host.c_str(), static_cast<uint16_t>(port), community.c_str(), own, static_cast<uint32_t>(waitMs),
                       &found)) {
        Emit("{\"event\":\"error\",\"message\":\"search could not start\"}");
        return 1;
    }
    std::string list;
    // The first address gets only its quotes, the later ones a comma in front, so an empty result
    // prints as [].
    for (uint32_t a : found) list += (list.empty() ? "\"" : ",\"") + Dotted(a) + "\"";
    Emit("{\"event\":\"found\",\"own\":\"" + Dotted(own) + "\",\"addrs\":[" + list + "]}");
    return 0;
}

}  // namespace

// The first argument picks the mode. Without a known one the usage goes to stderr, not stdout, and
// the exit code is 2, as for a bad endpoint argument.
int main(int argc, char** argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "peer-endpoint") return RunEndpoint(argc, argv);
    if (mode == "net-search") return RunSearch(argc, argv);
    std::fprintf(stderr, "usage: zem-peer-endpoint peer-endpoint|net-search [options]\n");
    return 2;
}
