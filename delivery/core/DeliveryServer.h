#pragma once
// CDeliveryServer: Screnvo's web application on CHttpServer (Delivery
// profile). Browsers on the local network reach the WebData pages, the user
// folder and uploads, and (with the movie library on) keep up to 16 web
// users, each with a player of its own. Every connection may first pass the
// address check (allow and deny lists, or a question to the user); every
// request must name this machine in its Host and Origin, so a page on the
// internet whose name is re-pointed here cannot read the folders.
//
// Threads: Start, Stop, SetConfig and UpdatePaths from the glue (serialised
// by it); HttpCallback on the server's connection threads, several at once;
// PutFrame and PutSound from the capture threads. The connection threads
// read the server's settings through the configuration copy (SetConfig),
// not the record the settings dialogs write; what they store in the record
// (the web player's default options, the remote control's options) is
// written on the main thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeliveryLinks.h"
#include "SettingsRecords.h"
#include "WebAudioBlock.h"
#include "Worker.h"
#include "winport.h"

class CFileObj;
class CHttpServer;
class CQrvFiler;
class CRingBuf;
class CQrvImage;
class CVideoFile;
class CWave;
struct tagHttpRequest;

namespace screnvo {

constexpr int kDeliveryPicChannels = kServerPicChannels;
constexpr int kDeliverySoundChannels = 4;

class CDeliveryServer;
class CRemoteControl;
struct tagPlayerSlot;

// One picture channel: the newest frame of its source, already scaled, and
// its encoded form once a browser asked for it. Under the picture lock; the
// numbers are also read without it by the JSON replies. Frames and their
// encodings are shared with the replies that send them, so a reply encodes
// and sends without holding the lock against the source.
struct tagPicChannel {
    std::shared_ptr<std::vector<uint32_t>> frame;  // NULL while the channel holds no frame
    std::atomic<uint32_t> width{1280};
    std::atomic<uint32_t> height{720};
    std::atomic<uint32_t> bytes{0};
    std::atomic<uint32_t> time{0};  // low 32 bits of time() in s
    std::atomic<uint32_t> tick{0};  // tick count in ms
    uint64_t generation = 0;        // raised by every change of the frame
    // The encoding of `frame` by `encodedType` (-1: none yet), kept until
    // the next frame so that polling browsers cost one encoding per frame.
    std::shared_ptr<const std::vector<uint8_t>> encoded;
    int encodedType = -1;
    bool encoding = false;  // a reply is encoding this generation now
};

// One live sound channel: PCM from its source collects in the ring; every
// 100 ms of it becomes the newest web-audio block.
struct tagSoundChannel {
    tagSoundChannel();
    ~tagSoundChannel();
    std::unique_ptr<CRingBuf> ring;
    // One feeder at a time reads the ring into the work buffer.
    std::mutex feedMutex;
    std::vector<uint8_t> work;
    // Under the audio lock (its block number is also read without it).
    CWebAudioBlock block;
};

// One web user: a browser that asked for a user id.
struct tagDeliveryUser {
    uint64_t userId = 0;  // random (HttpRandomId)
    int32_t slot = 0;
    char path[1024] = {};
    int32_t fileNo = 0;
    int32_t fileCount = 0;
    std::atomic<uint32_t> lastAccess{0};  // tick count in ms of the last poll
    std::unique_ptr<CFileObj> fileObj;
    std::unique_ptr<CVideoFile> video;
    std::unique_ptr<CWave> wave;
    CDeliveryServer* server = nullptr;
    // End reason: 2 end of file, 3 not polled. Play state: 0 stopped or
    // paused, 1 playing, 2 ended at the end, 3 ended for want of polls.
    std::atomic<uint32_t> endReason{0};
    std::atomic<uint32_t> playState{0};
    std::atomic<uint32_t> option[10] = {};

    tagDeliveryUser();
    ~tagDeliveryUser();
};

// A 404 reply of the delivery routes.
int64_t DeliveryNotFound(tagHttpRequest* request);

class CDeliveryServer {
public:
    static constexpr int kMaxUsers = 16;
    static constexpr int kMaxAddresses = 256;
    // Bodies above this many bytes are streamed from the open file.
    static constexpr int64_t kLargestReadBody = 10485759;
    static constexpr const char* kServerName = "Screnvo/1.00";
    static constexpr const char* kAskText = "%s からの接続要求があります。\n接続しますか？";
    // How long a connection waits for the user's answer about its address:
    // as long as any connection may wait for its first byte. Past it the
    // connection is closed; the question stays open and its answer is kept.
    static constexpr uint32_t kQuestionWaitMs = 10000;

    // The library root is the settings' library folder at this moment.
    explicit CDeliveryServer(const DeliveryLinks& links);
    ~CDeliveryServer();
    CDeliveryServer(const CDeliveryServer&) = delete;
    CDeliveryServer& operator=(const CDeliveryServer&) = delete;

    // Copies the values the server's threads read: the settings' first 21
    // values (port to polling intervals), the upload and library switches,
    // the upload folder, the library's picture quality and sound coding,
    // the web player's default options and the remote control's switch and
    // options. The server's threads read only this copy; the glue
    // renews it at the start and when the settings are applied, never while
    // a settings dialog writes the record. The folders come with
    // UpdatePaths.
    void SetConfig(const tagServerSetting& setting);
    tagServerSetting GetConfig() const;
    // The remote control's switch and its last options, from the copy.
    bool UseRemote() const;
    int32_t RemoteOption() const;
    // The options a remote control started with: into the copy at once and
    // into the settings record on the main thread, which the dialogs write.
    void StoreRemoteOption(int32_t option);
    // Runs `block` on the main thread after the blocks queued before it
    // (inline when the links give no main thread: tests without one).
    void OnMainThread(std::function<void()> block) const;
    // 1 when the server runs (also when it ran already), 0 when it failed.
    int Start(const char* webData, bool useUserFolder, const char* userFolder, uint32_t port, uint32_t slotCount);
    void Stop();
    // The web-audio format (DeliveryState().webAudioFormat) from the configuration copy;
    // every sound channel emptied (ring, block, processing states).
    void ApplyAudioConfig();
    // The user folder and the upload folder from the settings.
    void UpdatePaths();
    int GetConnectionCount() const;
    uint32_t GetPort() const;
    // Accepted connections still open and requests inside the callback now.
    // A connection can outlast Stop (the address check's question waits for
    // the user, then its request is read): the object must then stay until
    // it closes.
    int GetBusyRequests() const { return m_BusyRequests.load(); }
    const std::string& GetLibraryRoot() const { return m_LibRoot; }

    // The newest frame of a picture channel (0 to 4), scaled by the
    // channel's ratio; NULL pixels empty the channel. 1, or 0 (nothing
    // stored) for a channel outside 0..4, a bad size or a stopped server.
    int PutFrame(int channel, const uint32_t* pixels, int width, int height);
    // PCM of a live sound channel (0 to 3) into its ring, never waiting;
    // each complete 100 ms becomes a block (none while stopped, none for a
    // format the encoder refuses). True when less than a block remains.
    bool PutSound(int channel, const uint8_t* pcm, int bytes, int rate, int channels, int bits);
    // The remote capture's sound (channel count 2, 1 or 0 = none, and
    // ZE-ADPCM), which "/remote.wav" carries; set by its start command.
    void SetRemoteSoundFormat(uint32_t channels, bool adpcm);
    // Frames of channel 4 so far, and a wait of up to `ms` for the next one
    // (true when one came; the event is cleared by a successful wait).
    uint32_t GetRemoteFrameCount() const { return m_RemoteFrames.load(); }
    bool WaitRemoteFrame(int ms);
    // The newest channel-4 frame with its size and frame count; NULL while
    // the channel is empty.
    std::shared_ptr<const std::vector<uint32_t>> GetRemoteFrame(uint32_t* width, uint32_t* height, uint32_t* count);
    // Channel 4 emptied: a control's screen is not kept beyond it.
    void ClearRemoteFrame();
    // Live sound channel 3 emptied (ring, block and coder) for a new remote
    // control.
    void DropRemoteSound();
    // The newest block number of a sound channel (1 to 255), and the bytes
    // waiting in its ring.
    int GetSoundBlockNo(int channel) const;
    int GetSoundBuffered(int channel) const;
    // How many frames / sound pieces each channel took.
    int GetFrameCount(int channel) const;
    int GetSoundCount(int channel) const;

    static int64_t HttpCallback(tagHttpRequest* request);

    // The time-outs' clock in milliseconds (DeliveryLinks::tick).
    uint64_t NowMs() const { return m_Links.tick ? m_Links.tick() : GetTickCount64(); }
    // A user's play state as the state reply gives it (0 when there is no
    // such user), read without counting as the user's poll.
    uint32_t GetPlayStateForTest(const std::string& userId);

    // The value after the first place where the two characters of `key`
    // stand together: up to the next '&' (or to the end of the query for
    // the "All" form), cut to size - 1. False when the key is absent.
    static bool GetQueryValue(const char* query, const char* key, char* value, size_t size);
    static bool GetQueryValueAll(const char* query, const char* key, char* value, size_t size);

    // ---- web users ----
    // A new user for a path (library root included); evicts the least
    // recently polled one when 16 exist. Returns its id, which the pages
    // write as 16 hexadecimal digits.
    uint64_t CreateUser(const char* path);
    void DeleteUser(uint64_t userId);
    // The user of the query's "U=" value; it stays alive while held.
    std::shared_ptr<tagDeliveryUser> FindUser(const char* query);
    int GetUserCount();

private:
    int64_t OnRequest(tagHttpRequest* request);
    int64_t OnPost(tagHttpRequest* request);
    // The lists and the mode decide without asking: true with *allowed set.
    bool DecideByLists(uint32_t address, bool* allowed);
    // Asks the user about an address on a thread of its own, one question
    // at a time, and records the answer in the lists.
    static void* AskThreadFunc(void* arg);
    bool CheckConnection(uint32_t address);
    int64_t MakeUser(tagHttpRequest* request);
    // `userContent`: a file of the user folder (uploads may land there),
    // sent so that a browser runs no script from it.
    int64_t ServeFile(tagHttpRequest* request, const char* folder, const std::string& relative,
                      bool userContent = false);
    int64_t ReplyJson(tagHttpRequest* request, const std::string& json);
    bool LibraryOn() const;

    // Picture channels (DeliveryPictures.cpp).
    void ResetPictures();
    // The route of a picture path or JSON text; -1 when `path` is neither.
    int64_t ReplyPicture(tagHttpRequest* request, int channel, bool png);
    int64_t ReplyPictureJson(tagHttpRequest* request, int channel);
    int64_t RoutePictures(tagHttpRequest* request, const std::string& path);
    // Live sound channels (DeliverySound.cpp).
    void ResetSound();
    // One block of channel `channel`; false when the server is stopped.
    bool EncodeSoundBlock(int channel, const uint8_t* pcm, int bytes, int rate, int channels, int bits);
    int64_t ReplySound(tagHttpRequest* request, int channel);
    int64_t RouteSound(tagHttpRequest* request, const std::string& path);
    // Remote control (DeliveryRemote.cpp).
    int64_t RouteRemote(tagHttpRequest* request, const std::string& path);
    // The web player (DeliveryPlayer.cpp). Open and the commands run under
    // the audio lock.
    int64_t RoutePlayer(tagHttpRequest* request, const std::string& path);
    bool OpenPlayerFile(const std::shared_ptr<tagDeliveryUser>& user, const char* path);
    void StartPlayer(const std::shared_ptr<tagDeliveryUser>& user);
    void StopPlayer(const std::shared_ptr<tagDeliveryUser>& user);
    // Stops and closes; with `resumeMs` >= 0 stores it as the file's resume
    // point, else clears the point.
    void ClosePlayer(const std::shared_ptr<tagDeliveryUser>& user, int64_t resumeMs);
    void UpdatePlayerPicture(const std::shared_ptr<tagDeliveryUser>& user);
    void PutPlayerPicture(const std::shared_ptr<tagDeliveryUser>& user, const uint32_t* pixels, int w, int h);
    void PutPlayerSound(tagPlayerSlot& slot, const uint8_t* pcm, int32_t bytes);
    void DrawAudioPicture(const std::shared_ptr<tagDeliveryUser>& user, uint32_t* pixels);
    void PlayerVideoThread(std::shared_ptr<tagDeliveryUser> user);
    void PlayerEffectsThread(std::shared_ptr<tagDeliveryUser> user);
    void StartStopThread(const std::shared_ptr<tagDeliveryUser>& user, uint32_t reason);
    // The previous (-1) or next (+1) file of the user's folder: 1 opened,
    // 0 none there, -1 it could not be opened.
    int MovePlayerFile(const std::shared_ptr<tagDeliveryUser>& user, int step);
    int64_t ControlPlayer(tagHttpRequest* request);
    int64_t ReplyPlayerJson(tagHttpRequest* request);
    int64_t ReplyPlayerOptions(tagHttpRequest* request, int store);
    int64_t ReplyPlayerSound(tagHttpRequest* request);
    // Library, user-folder and upload listings (DeliveryListings.cpp).
    int64_t RouteListings(tagHttpRequest* request, const std::string& path);
    int64_t ReplyLibraryPage(tagHttpRequest* request);
    // The listing of a folder of the library ("/" its root, decoded); false
    // for a folder outside it.
    bool MakeLibraryJson(const std::string& folder, std::string* json);
    std::string MakeFileListJson();
    // The real path (links resolved) lies in the library's.
    bool IsInsideLibrary(const char* path) const;

    DeliveryLinks m_Links;
    // The sound channels' blocks and coders, the web sound format and the
    // stop against arriving sound; also one library listing at a time.
    std::mutex m_AudioMutex;
    // The picture channels (frames, encodings), the player slots' pictures
    // and the stop against arriving frames.
    std::mutex m_PictureMutex;
    std::mutex m_AskMutex;  // one address question at a time
    // The open questions by address: the connections from that address wait
    // for the one answer, each for at most kQuestionWaitMs.
    struct tagAddressQuestion {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        bool yes = false;
    };
    std::mutex m_QuestionMutex;  // m_Questions
    std::vector<std::pair<uint32_t, std::shared_ptr<tagAddressQuestion>>> m_Questions;
    mutable std::mutex m_ConfigMutex;  // the configuration copy and the folders
    tagServerSetting m_Config{};
    std::string m_WebData;
    bool m_UseUserFolder = false;
    std::string m_UserFolder;
    std::string m_LibRoot;

    // The library model and its root folder object.
    std::mutex m_LibraryMutex;
    std::unique_ptr<CFileObj> m_LibRootObj;
    std::unique_ptr<CQrvImage> m_Icons[3];
    std::unique_ptr<CQrvFiler> m_Filer;

    std::unique_ptr<CHttpServer> m_Server;
    std::atomic<bool> m_Running{false};
    std::atomic<int> m_BusyRequests{0};
    uint32_t m_Port = 0;

    std::vector<uint8_t> m_NoImagePng;
    std::vector<uint8_t> m_NoImageJpg;
    std::vector<uint8_t> m_VPlayerHtml;
    std::vector<uint8_t> m_VOptionHtml;

    std::mutex m_UserMutex;  // the users, their slots and which slots are free
    std::vector<std::shared_ptr<tagDeliveryUser>> m_Users;
    std::unique_ptr<tagPlayerSlot> m_PlayerSlots[kMaxUsers];
    bool m_SlotFree[kMaxUsers];
    // The poll stamps wrap like GetTickCount.
    uint32_t PollNow() const { return static_cast<uint32_t>(NowMs()); }

    tagPicChannel m_Pictures[kDeliveryPicChannels];
    std::condition_variable_any m_PictureEncoded;
    std::atomic<uint32_t> m_RemoteFrames{0};
    std::mutex m_RemoteFrameMutex;  // m_RemoteFrameSet, the remote frame's signal
    std::condition_variable m_RemoteFrameCv;
    bool m_RemoteFrameSet = false;

    tagSoundChannel m_Sound[kDeliverySoundChannels];
    std::atomic<uint32_t> m_RemoteChannels{2};
    std::atomic<bool> m_RemoteAdpcm{true};
    // Wakes the sound replies waiting for a new block.
    std::mutex m_BlockWaitMutex;
    std::condition_variable m_BlockArrived;

    std::unique_ptr<CRemoteControl> m_Remote;

    std::atomic<int> m_FrameCount[kDeliveryPicChannels] = {};
    std::atomic<int> m_SoundCount[kDeliverySoundChannels] = {};
    // Threads that stop a player that ended on its own (end of the movie, no
    // more polls); Stop and the destructor join them. Last, so they are
    // joined before the members they use go.
    zem::CWorkerSet m_StopWorkers;
};

}  // namespace screnvo
