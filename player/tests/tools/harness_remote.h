#pragma once
// The harness's library sharing verbs: this process as a library server, or
// as a client of another one, through the program's sharing object (the
// server with the player's movie streams, the registered remote library
// client) and the file routines the library commands run.
//
//   share FOLDER PORT [NAME]
//                     start the library server on FOLDER at PORT (community
//                     "ZEMPlayer", as the protocol probes use)
//   serve S [STOPFILE]
//                     keep serving: wait S seconds, or until STOPFILE exists
//   logon PORT ADDR...
//                     log the client on to the servers at these IPv4 addresses
//                     (the peers' port PORT); prints the server peers seen
//   remote-list PATH  one line with the entries (name, size, folder flag) of
//                     the first server's folder PATH (its own "\" form)
//   remote-path PATH  the file layer's pseudo-path of PATH on the first server
//   copy SRC DIR, move SRC DIR
//                     the library's copy or move of SRC into the folder DIR;
//                     either may be "@" + a path on the first server
//                     (@\movies), else a local path. Questions are answered by
//                     the message box answers set with `answers`
//   answers N...      the next message boxes' answers in turn (1 yes, 0 no)
//   transfer ZEM [CODE]
//                     the network settings' streaming choices, as the transfer
//                     dialog sets them: ZEM 1 plays a peer's ZEM movies by
//                     stream rather than by remote reads; CODE the codec index
//                     (below 2 the sound travels as ZE-ADPCM; 0 when left out)
//
// `remote-open PATH` (the harness) opens "@"-paths through the playback verbs.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zemplayer {
class CLibrarySharing;
}
using zemplayer::CLibrarySharing;

class HarnessRemote {
public:
    // emit prints one JSON line; answers are the fake message boxes' answers.
    HarnessRemote(std::function<void(const std::string&)> emit, std::deque<int>* answers);
    ~HarnessRemote();
    // True when the verb was one of these.
    bool Run(const std::vector<std::string>& words);
    // A local path unchanged; "@\path" the pseudo-path of that path on the
    // first server peer ("" when there is none).
    std::string Resolve(const std::string& word);
    // Stops the server and logs off before the harness ends.
    void Finish();

private:
    CLibrarySharing* Sharing();
    void Share(const std::vector<std::string>& words);
    void Serve(const std::vector<std::string>& words);
    void Logon(const std::vector<std::string>& words);
    void List(const std::vector<std::string>& words);
    void Transfer(const std::vector<std::string>& words, bool move);

    std::function<void(const std::string&)> m_Emit;
    std::deque<int>* m_Answers;
    std::unique_ptr<CLibrarySharing> m_Sharing;
};
