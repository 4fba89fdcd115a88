/*
 * Drives library sharing from script words, as a server, as a client, or as both in one process.
 * Run picks the verb; Share and Logon work on the one CLibrarySharing that Sharing creates on
 * first use and Finish destroys. Once a logon has found a server, Resolve turns words beginning
 * with "@" into paths on that peer, and List and Transfer hand these to the same file classes that
 * serve local paths. Results go out as JSON lines through m_Emit.
 */
#include "harness_remote.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "CFileObj.h"
#include "CRemoteLibClient.h"
#include "FileRoutines.h"
#include "IAppDelegate.h"
#include "LibrarySharingNet.h"
#include "PlayerCommands.h"
#include "PlayerConfig.h"
#include "PlayerState.h"
#include "VideoFile.h"
#include "harness_playback.h"

using namespace zemplayer;

namespace {

// Share and Logon both pass this string, so a harness server and a harness client name the same
// community.
const char kCommunity[] = "ZEMPlayer";

// The first server peer's main user seen by the registered client.
bool FirstServer(tagNetPlayerInfo* peer)
{
    // The cast gives null both when no client is registered and when it is of another class;
    // either way there is no server to report.
    auto* client = dynamic_cast<CRemoteLibClient*>(GetRemoteLibClient());
    if (client == nullptr) return false;
    tagNetPlayerInfo peers[256];
    const int32_t n = client->GetPeers(peers, 256);
    for (int32_t i = 0; i < n; ++i) {
        // Entries with another playerId are passed over. When none matches, *peer is left
        // untouched, which is why the callers start from a zeroed one.
        if (peers[i].playerId == 0) {
            *peer = peers[i];
            return true;
        }
    }
    return false;
}

}  // namespace

HarnessRemote::HarnessRemote(std::function<void(const std::string&)> emit, std::deque<int>* answers)
    : m_Emit(std::move(emit)), m_Answers(answers)
{
}

HarnessRemote::~HarnessRemote() { Finish(); }

// Calling it twice does no harm, and the destructor relies on that. A later share or logon would
// create a new object.
void HarnessRemote::Finish() { m_Sharing.reset(); }

CLibrarySharing* HarnessRemote::Sharing()
{
    if (!m_Sharing) {
        // As at the program's start: movie types and thumbnails, which the
        // server answers for its peers, come from the engine's services.
        RegisterPlayerEngineServices();
        m_Sharing = std::make_unique<CLibrarySharing>(g_PlayerCmdQue);
    }
    return m_Sharing.get();
}

std::string HarnessRemote::Resolve(const std::string& word)
{
    if (word.empty() || word[0] != '@') return std::filesystem::absolute(word).string();
    tagNetPlayerInfo peer{};
    // An empty result means that no server is known; List and Transfer test for it before they
    // build a CFileObj.
    if (!FirstServer(&peer)) return "";
    CFileObj root(&peer);
    std::string path = root.GetPath();
    const std::string rest = word.substr(1);
    // The peer's root path takes the rest as it stands, so "@\Movies" adds "\Movies". A lone
    // backslash, as in "@\", means the root itself and adds nothing.
    if (rest != "\\") path += rest;
    return path;
}

bool HarnessRemote::Run(const std::vector<std::string>& words)
{
    const std::string& verb = words[0];
    if (verb == "share" && words.size() >= 3) {
        Share(words);
    } else if (verb == "serve" && words.size() >= 2) {
        Serve(words);
    } else if (verb == "logon" && words.size() >= 3) {
        Logon(words);
    } else if (verb == "remote-list" && words.size() >= 2) {
        List(words);
    } else if (verb == "remote-path" && words.size() >= 2) {
        m_Emit("{\"event\":\"remote-path\",\"path\":" + Quoted(Resolve(words[1])) + "}");
    } else if ((verb == "copy" || verb == "move") && words.size() >= 3) {
        Transfer(words, verb == "move");
    } else if (verb == "answers") {
        // The numbers join the end of the caller's queue, behind answers still waiting there. This
        // verb prints no event.
        for (size_t i = 1; i < words.size(); ++i) m_Answers->push_back(std::atoi(words[i].c_str()));
    } else if (verb == "transfer" && words.size() >= 2) {
        // The settings' defaults first, which the first open would
        // otherwise set over these.
        if (PlayerState().m_Config.m_Magic == 0) setDefaultConfig();
        // Any number other than 0 switches the setting on as 1, and a missing second number sets
        // the code to 0, so "transfer 2" reports zem 1 and code 0.
        PlayerState().m_NetConfig.m_TransZEM = std::atoi(words[1].c_str()) != 0 ? 1 : 0;
        PlayerState().m_NetConfig.m_TransCode = words.size() >= 3 ? std::atoi(words[2].c_str()) : 0;
        m_Emit("{\"event\":\"transfer\",\"zem\":" + std::to_string(PlayerState().m_NetConfig.m_TransZEM) +
               ",\"code\":" + std::to_string(PlayerState().m_NetConfig.m_TransCode) + "}");
    } else {
        return false;
    }
    return true;
}

void HarnessRemote::Share(const std::vector<std::string>& words)
{
    const std::string folder = std::filesystem::absolute(words[1]).string();
    const uint32_t port = static_cast<uint32_t>(std::atoi(words[2].c_str()));
    const std::string name = words.size() >= 4 ? words[3] : "harness";
    const bool ok = Sharing()->StartServer(name.c_str(), kCommunity, port, folder.c_str());
    m_Emit(std::string("{\"event\":\"share\",\"ok\":") + (ok ? "true" : "false") + "}");
}

void HarnessRemote::Serve(const std::vector<std::string>& words)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(words[1].c_str()));
    const std::string stop = words.size() >= 3 ? words[2] : "";
    // This loop only keeps the process alive for the given seconds. The optional stop file, looked
    // for about every 50 ms, lets another process end the wait early; the event is the same in
    // both cases.
    while (std::chrono::steady_clock::now() < until) {
        if (!stop.empty() && std::filesystem::exists(stop)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_Emit("{\"event\":\"served\"}");
}

void HarnessRemote::Logon(const std::vector<std::string>& words)
{
    // Pseudo-paths begin with the library's top folder, which the library
    // view sets in the program.
    if (*CFileObj::GetTopDir() == '\0' && getenv("HOME") != nullptr) CFileObj::SetTopDir(getenv("HOME"));
    const uint32_t port = static_cast<uint32_t>(std::atoi(words[1].c_str()));
    std::vector<uint32_t> addrs;
    for (size_t i = 2; i < words.size(); ++i) {
        in_addr a{};
        // Words that are not dotted IPv4 addresses, host names included, are skipped without a
        // message. s_addr is in network byte order, while the port is passed as a plain number.
        if (inet_pton(AF_INET, words[i].c_str(), &a) == 1) addrs.push_back(a.s_addr);
    }
    const bool ok = Sharing()->Logon("harness", kCommunity, port, addrs.data(), static_cast<uint32_t>(addrs.size()));
    tagNetPlayerInfo peer{};
    // Looked up whatever Logon returned, so the event reports the two results separately; server
    // is null when no main user was found.
    const bool server = FirstServer(&peer);
    m_Emit(std::string("{\"event\":\"logon\",\"ok\":") + (ok ? "true" : "false") +
           ",\"server\":" + (server ? Quoted(peer.name) : "null") + "}");
}

void HarnessRemote::List(const std::vector<std::string>& words)
{
    // The script leaves out the "@" here: "\" lists the peer's root and "\Movies" a folder in it.
    const std::string path = Resolve("@" + words[1]);
    std::string entries;
    if (!path.empty()) {
        CFileObj dir(path.c_str());
        CFileObj** list = nullptr;
        uint32_t count = 0;
        dir.GetDirList(&list, &count);
        for (uint32_t i = 0; i < count; ++i) {
            if (!entries.empty()) entries += ",";
            entries += "{\"name\":" + Quoted(list[i]->GetDisplayName()) +
                       ",\"size\":" + std::to_string(list[i]->GetSize()) +
                       ",\"dir\":" + (list[i]->IsDir() ? "true" : "false") + "}";
            // The entries and the array that GetDirList hands over are freed here, each entry once
            // its fields have been copied into the text.
            delete list[i];
        }
        delete[] list;
    }
    // Without a server the event still goes out, with an empty list of entries.
    m_Emit("{\"event\":\"remote-list\",\"path\":" + Quoted(words[1]) + ",\"entries\":[" + entries + "]}");
}

void HarnessRemote::Transfer(const std::vector<std::string>& words, bool move)
{
    // Each side is resolved by itself, so either one may be local or on the peer; if one comes out
    // empty, nothing is copied and ok is false.
    const std::string from = Resolve(words[1]);
    const std::string to = Resolve(words[2]);
    bool ok = !from.empty() && !to.empty();
    if (ok) {
        CFileObj source(from.c_str());
        CFileObj dir(to.c_str());
        CFileObj* list[] = {&source};
        // The counters the library commands set before an operation.
        IAppDelegate* app = PlayerState().m_AppDelegate;
        // PlayerState().m_AppDelegate has to be set by now. The counts and sizes are worked out
        // before the operation starts, because a move can take the source away.
        app->m_CopyFileNum = static_cast<int32_t>(CountCopyFiles(list, 1));
        app->m_CopyFileNo = 0;
        app->m_CopyFileAllSize = GetCopyTotalSize(list, 1, &dir);
        app->m_CopyFileCurSize = 0.0;
        app->m_overwrite = 0;
        app->m_overwritecheck = 1;
        if (move)
            MoveFiles("移動中", list, 1, &dir, nullptr, 0, 0);
        else
            CopyFiles("コピー中", list, 1, &dir, nullptr, 0, 0);
        // Read again after the operation; a count of 0 is reported as a failure.
        ok = app->m_CopyFileNum > 0;
    }
    m_Emit(std::string("{\"event\":\"") + (move ? "move" : "copy") + "\",\"ok\":" + (ok ? "true" : "false") +
           ",\"from\":" + Quoted(from) + ",\"to\":" + Quoted(to) + "}");
}
