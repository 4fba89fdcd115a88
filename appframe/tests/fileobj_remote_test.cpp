/*
 * Runs CFileObj against an in-memory fake client to pin down how it treats files held by a remote
 * peer. A pseudo path or a peer record gives an object its peer and peer-side path; its operations
 * then become requests, which the fake records and answers from a map of paths. Most tests clear
 * that record, run a call, and compare the request codes, payload bytes and return values. The
 * record is shared by all objects in a test, so construction requests must be cleared before an
 * operation is measured. One further test checks payload bytes alone, with no client.
 */
#include "CFileObj.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CQrvImage.h"
#include "FakeRemoteLibClient.h"
#include "RemoteLibRequests.h"
#include "RingBuf.h"

namespace {

using Codes = std::vector<uint32_t>;

// The first octet sits in the lowest byte: 0xC0 is 192, 0xA8 is 168, 0x01 is 1 and 0x0A is 10. The
// hex text in a path is this integer printed from its high byte, so the octets appear there in
// reverse.
constexpr uint32_t kStudyAddr = 0x0A01A8C0;  // 192.168.1.10
constexpr uint16_t kStudyPort = 55655;
// Top directory, backslash, display name, "<", eight hex digits of address, colon, four hex digits
// of port (55655 is 0xD967). Tests append a peer-side path that begins with a backslash.
const char* const kRoot = "/lib\\Study<0A01A8C0:D967";

// A stored server list of fixed records.
class FakeServerList : public IStoredServerList {
public:
    std::vector<std::pair<tagServerInfo, char>> records;
    // Address and port must both match, and the first matching record wins. On a miss the outputs
    // are left untouched, so a caller must look at the return value before using them.
    bool Find(uint32_t addr, uint16_t port, tagServerInfo* record, char* letter) const override
    {
        for (const auto& [r, l] : records) {
            if (r.addr == addr && r.port == port) {
                *record = r;
                *letter = l;
                return true;
            }
        }
        return false;
    }
};

// Gives each test one connected peer with a folder of two plain files and a link. GoogleTest
// builds a new fixture object per test and calls SetUp on it, so the tests can alter peers and
// files freely.
class RemoteFileObj : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Paths in these tests start with "/lib", so the top directory has to be set before an
        // object is built from one.
        CFileObj::SetTopDir("/lib");
        fake.client.livePeers.push_back(StudyPeer('B'));
        fake.client.files["\\movies"].dir = true;
        fake.client.files["\\movies\\a.zem"].data = "0123456789abcdef";
        fake.client.files["\\movies\\b.zem"].data = "B";
        FakeEntry link;
        // The data is 12 bytes long while the link file itself is given as 40, so a test can tell
        // which of the two sizes a call returned.
        link.data = "target bytes";
        link.link = true;
        link.linkFileSize = 40;
        link.linkTarget = "\\other\\t.zem";
        fake.client.files["\\movies\\l.zelnk"] = link;
    }
    // The list is held by pointer and a test may register a local one, which is gone by the time
    // this runs. Without the reset the next test could look up servers through a dangling pointer.
    void TearDown() override { SetStoredServerList(nullptr); }

    // Building an object from a path already sends requests. Clearing them here leaves the record
    // empty, so what a test sees afterwards comes from its own calls. It also wipes anything
    // recorded earlier in the test.
    std::unique_ptr<CFileObj> Open(const std::string& peerPath)
    {
        auto obj = std::make_unique<CFileObj>((std::string(kRoot) + peerPath).c_str());
        fake.client.Clear();
        return obj;
    }

    ScopedFakeClient fake;
};

TEST_F(RemoteFileObj, PseudoPathParsing)
{
    EXPECT_STREQ(UInt32ToHexStr(kStudyAddr), "0A01A8C0");
    EXPECT_STREQ(UInt16ToHexStr(kStudyPort), "D967");
    // Both pointers are held before either is compared; with a single static buffer the second
    // call would make both read "00000002".
    const char* first = UInt32ToHexStr(1);
    const char* second = UInt32ToHexStr(2);
    EXPECT_STREQ(first, "00000001");  // two alternating buffers
    EXPECT_STREQ(second, "00000002");
    // Lower-case letters and other non-hex characters count as zero but keep their place, so
    // "0a01a8c0" gives 0x00010800 and "G1" gives 1. At most eight digits are read, which drops the
    // 9 from "FFFFFFFF9".
    struct Case {
        const char* hex;
        uint32_t value;
    } hexCases[] = {{"0A01A8C0", kStudyAddr},
                    {"0a01a8c0", 0x00010800},
                    {"FFFFFFFF9", 0xFFFFFFFF},
                    {"12", 0x12},
                    {"", 0},
                    {"G1", 0x01}};
    for (const Case& c : hexCases) EXPECT_EQ(HexStrToUInt32(c.hex), c.value) << c.hex;
    EXPECT_EQ(HexStrToUInt16("D967"), kStudyPort);
    EXPECT_EQ(HexStrToUInt16("d967"), 0x0967);

    // The path alone does not say whether the server is connected; live comes out true because a
    // peer with this address and port is in livePeers.
    CFileObj root(kRoot);
    bool live = false;
    EXPECT_TRUE(root.IsRemote());
    EXPECT_TRUE(root.IsServerRoot(&live));
    EXPECT_TRUE(live);
    EXPECT_STREQ(MakeRemotePath(&root), "\\");
    EXPECT_STREQ(root.GetDisplayName(), "Study");
    EXPECT_STREQ(root.GetName(), "Study<0A01A8C0:D967");
    EXPECT_STREQ(root.GetServerAddressStr(), "192.168.1.10");

    CFileObj file((std::string(kRoot) + "\\movies\\a.zem").c_str());
    EXPECT_FALSE(file.IsServerRoot(&live));
    EXPECT_STREQ(MakeRemotePath(&file), "\\movies\\a.zem");
    EXPECT_EQ(file.GetPeer().addr, kStudyAddr);
    EXPECT_EQ(file.GetPeer().port, kStudyPort);
    EXPECT_STREQ(file.GetName(), "a.zem");
    EXPECT_EQ(file.GetSize(), 16);
    EXPECT_TRUE(file.IsFile());

    // Lower-case hex in a path is not rejected. It parses to a different peer, here 0x00010800 and
    // port 0x0967, by the same zero-digit rule as above.
    CFileObj lower("/lib\\Study<0a01a8c0:d967\\x");
    EXPECT_EQ(lower.GetPeer().addr, 0x00010800u);
    EXPECT_EQ(lower.GetPeer().port, 0x0967);

    // Cut short after the "<": the peer-side path is the root.
    CFileObj cut("/lib\\S<0A01");
    EXPECT_STREQ(MakeRemotePath(&cut), "\\");
    EXPECT_EQ(cut.GetPeer().addr, 0x0A01u);
}

TEST_F(RemoteFileObj, RootsOfLiveAndStoredPeers)
{
    // The letter in a peer record sets the protocol version: 'C' gives 3 here, and the fixture's
    // 'B' gives 2 in a later test.
    tagNetPlayerInfo peer = StudyPeer('C');
    CFileObj live(&peer);
    EXPECT_STREQ(live.GetPath(), kRoot);
    EXPECT_TRUE(live.IsDir());
    EXPECT_EQ(live.GetProtocolVersion(), 3);
    EXPECT_EQ(live.GetServerAddress(), 0u);
    // A root built from a peer record is known to be a folder without asking the peer.
    EXPECT_TRUE(fake.client.requests.empty());

    // A peer's name cannot change how the path parses.
    tagNetPlayerInfo tricky = StudyPeer('C');
    strcpy(tricky.name, "a<b\\c/d");
    CFileObj trickyRoot(&tricky);
    // "<", backslash and "/" each become "_". If they were kept, the "<" after "a" would be taken
    // for the start of the address and the backslash for the start of the peer-side path.
    EXPECT_STREQ(trickyRoot.GetName(), "a_b_c_d<0A01A8C0:D967");
    EXPECT_STREQ(MakeRemotePath(&trickyRoot), "\\");

    // Shift-JIS names become UTF-8 ("テスト").
    tagNetPlayerInfo japanese = StudyPeer('C');
    strcpy(japanese.name, "\x83\x65\x83\x58\x83\x67");
    CFileObj japaneseRoot(&japanese);
    EXPECT_STREQ(japaneseRoot.GetDisplayName(), "\xE3\x83\x86\xE3\x82\xB9\xE3\x83\x88");

    // The name stays zeroed, so the dotted address serves as the name. The mac is kept too, and is
    // read back later from the object and from its copy.
    tagServerInfo record{};
    record.port = kStudyPort;
    record.addr = kStudyAddr;
    record.mac = 0x0011223344556677ULL;
    CFileObj stored(&record);
    EXPECT_STREQ(stored.GetName(), "192.168.1.10<0A01A8C0:D967");
    EXPECT_STREQ(stored.GetDisplayName(), "192.168.1.10");
    // Starts as true so that the false below must have been written by the call. The fixture has a
    // connected peer at this same address and port, yet an object made from a stored record still
    // reports itself as not live.
    bool isLive = true;
    EXPECT_TRUE(stored.IsServerRoot(&isLive));
    EXPECT_FALSE(isLive);
    EXPECT_EQ(stored.GetServerAddress(), kStudyAddr);
    EXPECT_EQ(stored.GetServerMac(), 0x0011223344556677ULL);
    EXPECT_FALSE(stored.SleepServer());  // never to a stored record
    EXPECT_TRUE(fake.client.requests.empty());
    CFileObj copy(stored);
    EXPECT_EQ(copy.GetServerMac(), 0x0011223344556677ULL);
    copy.IsServerRoot(&isLive);
    EXPECT_FALSE(isLive);

    strcpy(record.name, "A very long server name of more than 31 chars");
    CFileObj named(&record);
    // The display name is cut to its first 31 characters, which end after "more".
    EXPECT_STREQ(named.GetDisplayName(), "A very long server name of more");
}

TEST_F(RemoteFileObj, ParsedIdentityDefinesEveryField)
{
    FakeServerList servers;
    tagServerInfo office{};
    office.addr = 0x0B01A8C0;  // 192.168.1.11
    office.port = 55655;
    strcpy(office.name, "Office");
    servers.records.push_back({office, 'C'});
    SetStoredServerList(&servers);

    // No connected peer has this address, so the details come from the stored record: "Office"
    // replaces the "X" of the path, the letter is the record's, and the player id stays 0.
    CFileObj first("/lib\\X<0B01A8C0:D967\\a");
    EXPECT_STREQ(first.GetPeer().name, "Office");
    EXPECT_EQ(first.GetPeer().text[0], 'C');
    EXPECT_EQ(first.GetPeer().playerId, 0u);

    // Nothing of the earlier parse stays behind.
    CFileObj second("/lib\\Y<0C01A8C0:D967\\a");
    // This address is neither stored nor connected. The name falls back to "ZEMServer" rather than
    // the "Y" in the path, and the remaining fields must be zero, not left over from the first
    // object.
    const tagNetPlayerInfo& p = second.GetPeer();
    EXPECT_STREQ(p.name, "ZEMServer");
    EXPECT_EQ(p.text[0], 0);
    EXPECT_EQ(p.playerId, 0u);
    EXPECT_EQ(p.value1 | p.value2 | p.value5, 0);
    EXPECT_EQ(p.value3 | p.value4, 0);
    EXPECT_EQ(second.GetProtocolVersion(), 0);

    // A connected peer gives its player id and letter; the name stays.
    CFileObj third((std::string(kRoot) + "\\movies\\a.zem").c_str());
    EXPECT_STREQ(third.GetPeer().name, "ZEMServer");
    EXPECT_EQ(third.GetPeer().playerId, 77u);
    EXPECT_EQ(third.GetProtocolVersion(), 2);
    // The id found while parsing is also the one that requests are sent with.
    EXPECT_EQ(fake.client.requests.back().playerId, 77u);
}

// The constructor sends a stat first, then asks for link details unless the stat reported a folder
// or the peer's letter is 'A'. A failed stat does not stop the second question, as the "\\missing"
// row shows.
TEST_F(RemoteFileObj, ConstructionAsksStatAndLinkInfoByProtocol)
{
    struct Case {
        const char* path;
        char letter;
        Codes codes;
        bool link;
    } cases[] = {
        {"\\movies\\a.zem", 'B', {NETREQ_STAT, NETREQ_LINKINFO}, false},
        {"\\movies", 'B', {NETREQ_STAT}, false},  // a folder is never a link
        {"\\movies\\l.zelnk", 'B', {NETREQ_STAT, NETREQ_LINKINFO}, true},
        {"\\missing", 'B', {NETREQ_STAT, NETREQ_LINKINFO}, false},
        {"\\movies\\l.zelnk", 'A', {NETREQ_STAT}, false},  // old peers know no links
    };
    for (const Case& c : cases) {
        // Replaces the only connected peer, so the row's letter decides which protocol the next
        // object uses.
        fake.client.livePeers = {StudyPeer(c.letter)};
        fake.client.Clear();
        CFileObj obj((std::string(kRoot) + c.path).c_str());
        EXPECT_EQ(fake.client.Codes(), c.codes) << c.path << " " << c.letter;
        EXPECT_EQ(obj.IsLink(), c.link) << c.path;
        EXPECT_EQ(fake.client.requests[0].path, c.path);
        EXPECT_EQ(fake.client.requests[0].payload, NetReqPayload::Path(c.path));
    }
    // The last row left an 'A' peer connected, for which the link would look like a plain file;
    // 'B' has to return before links are tested further.
    fake.client.livePeers = {StudyPeer('B')};
    CFileObj link((std::string(kRoot) + "\\movies\\l.zelnk").c_str());
    EXPECT_STREQ(link.GetRealPath(), "\\other\\t.zem");
    EXPECT_STREQ(link.GetLinkTargetName(), "t.zem");
    EXPECT_EQ(link.GetLinkFileSize(), 40);
    EXPECT_EQ(link.GetSize(), 12);
    CFileObj other((std::string(kRoot) + "\\movies\\a.zem").c_str());
    // The destination decides the size: 40 when it is on the same peer, and 12 when it is null or
    // a local path.
    EXPECT_EQ(link.GetCopySize(&other), 40);   // within the peer: the link file itself
    EXPECT_EQ(link.GetCopySize(nullptr), 12);  // elsewhere: the target's bytes
    CFileObj local("/tmp/x");
    EXPECT_EQ(link.GetCopySize(&local), 12);
    CFileObj copy(link);
    EXPECT_EQ(copy.GetLinkFileSize(), 40);
    EXPECT_TRUE(copy.IsLink());
}

// The rows share file and run in order, so they cannot be shuffled freely: "open raw" expects a
// close first because "open read" has left the file open. Rows that call Open inside the lambda
// rely on it to discard the construction requests.
TEST_F(RemoteFileObj, EachOperationSendsItsRequest)
{
    auto file = Open("\\movies\\a.zem");
    auto folder = Open("\\movies");
    struct Case {
        const char* what;
        std::function<void()> run;
        Codes codes;
        std::string path;
    } cases[] = {
        {"mkdir", [&] { EXPECT_TRUE(folder->MkDir()); }, {NETREQ_MKDIR}, "\\movies"},
        {"remove", [&] { EXPECT_TRUE(Open("\\movies\\b.zem")->Remove()); }, {NETREQ_REMOVE}, "\\movies\\b.zem"},
        {"exists", [&] { EXPECT_TRUE(file->Exists()); }, {NETREQ_EXISTS}, "\\movies\\a.zem"},
        {"make link", [&] { file->CreateLink(); }, {NETREQ_MAKELINK}, "\\movies\\a.zem"},
        {"link in", [&] { EXPECT_FALSE(file->CreateLinkIn("/x", "y")); }, {}, ""},
        {"movie type", [&] { EXPECT_EQ(file->GetMovieType(), 1); }, {NETREQ_MOVIETYPE}, "\\movies\\a.zem"},
        {"open read", [&] { EXPECT_TRUE(file->OpenRead()); }, {NETREQ_OPENREAD}, "\\movies\\a.zem"},
        {"open raw",
         [&] { EXPECT_TRUE(file->OpenReadNoLink()); },
         {NETREQ_CLOSE, NETREQ_OPENREADRAW},
         "\\movies\\a.zem"},
        {"open write", [&] { EXPECT_TRUE(Open("\\new.zem")->OpenWrite()); }, {NETREQ_OPENWRITE}, "\\new.zem"},
        {"sleep", [&] { EXPECT_TRUE(file->SleepServer()); }, {NETREQ_SLEEP}, ""},
        {"frame rate",
         [&] { EXPECT_DOUBLE_EQ(file->RemoteGetFrameRate(), 29.97); },
         {NETREQ_FRAMERATE},
         "\\movies\\a.zem"},
        {"open movie",
         [&] {
             uint32_t h = 0;
             EXPECT_EQ(file->RemoteOpenMovie(&h), 3);
             EXPECT_EQ(h, 7u);
         },
         {NETREQ_OPENSTREAM},
         "\\movies\\a.zem"},
        {"thumbnail",
         [&] { std::unique_ptr<CQrvImage>(file->MakeThumbnail(160, 90, 2500)); },
         {NETREQ_THUMBNAIL},
         "\\movies\\a.zem"},
    };
    for (const Case& c : cases) {
        fake.client.Clear();
        c.run();
        EXPECT_EQ(fake.client.Codes(), c.codes) << c.what;
        if (!c.codes.empty()) {
            // The last request is the one compared, since a row may send a close before its main
            // request. The sleep row expects an empty path because that request concerns the peer
            // and not a file.
            const FakeRequest& r = fake.client.requests.back();
            EXPECT_EQ(r.path, c.path) << c.what;
            EXPECT_EQ(r.addr, kStudyAddr) << c.what;
            EXPECT_EQ(r.port, kStudyPort) << c.what;
        }
    }
    // The loop compares codes and paths only, so the thumbnail is asked for again to check that
    // width, height and position reach the payload in that order.
    fake.client.Clear();
    std::unique_ptr<CQrvImage>(file->MakeThumbnail(160, 90, 2500));
    EXPECT_EQ(fake.client.requests[0].payload, NetReqPayload::Thumbnail("\\movies\\a.zem", 160, 90, 2500));
}

TEST_F(RemoteFileObj, ListingBuildsChildrenThatAskForLinks)
{
    auto folder = Open("\\movies");
    CFileObj** list = nullptr;
    uint32_t count = 0;
    folder->GetDirList(&list, &count);
    ASSERT_EQ(count, 3u);
    // One listing request, then one link question per child. No stat follows, because the listing
    // entry already supplies details such as the size of 16 checked below.
    EXPECT_EQ(fake.client.Codes(), (Codes{NETREQ_GETDIR, NETREQ_LINKINFO, NETREQ_LINKINFO, NETREQ_LINKINFO}));
    std::vector<std::string> paths;
    for (uint32_t i = 0; i < count; ++i) {
        paths.push_back(list[i]->GetPath());
        EXPECT_TRUE(list[i]->IsSameLocation(folder.get()));
    }
    EXPECT_EQ(paths[0], std::string(kRoot) + "\\movies\\a.zem");
    EXPECT_TRUE(list[2]->IsLink());
    EXPECT_EQ(list[0]->GetSize(), 16);
    // The caller owns both the objects and the array that holds them, so each child is deleted
    // before the array is.
    for (uint32_t i = 0; i < count; ++i) delete list[i];
    delete[] list;

    // Entry names that would change the path make unusable objects.
    for (const char* bad : {"..", "a\\b", "c/d", ""}) {
        // A name like ".." or one with a separator would lead out of the listed folder or deeper
        // than it, and an empty one would name no entry. Such a child is invalid, and its calls
        // fail without reaching the peer.
        tagRemoteDirItem item{};
        strcpy(item.name, bad);
        CFileObj child(folder.get(), &item);
        EXPECT_FALSE(child.IsValid()) << bad;
        // Cleared after construction, so the check below covers just the two calls that follow.
        fake.client.Clear();
        EXPECT_FALSE(child.Exists());
        EXPECT_FALSE(child.OpenRead());
        EXPECT_TRUE(fake.client.requests.empty()) << bad;
    }
}

TEST_F(RemoteFileObj, ReadsTrackTheObjectsOwnPosition)
{
    auto file = Open("\\movies\\a.zem");
    ASSERT_TRUE(file->OpenRead());
    EXPECT_EQ(file->Tell(), 0);
    char buf[32] = {};
    EXPECT_EQ(file->Read(buf, 0, 5), 5);
    EXPECT_EQ(std::string(buf, 5), "01234");
    EXPECT_EQ(file->Tell(), 5);
    EXPECT_EQ(file->Read(buf, 0, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "567");
    EXPECT_EQ(file->Tell(), 8);
    // Reads from file offset 12 into the buffer at index 2. Ten bytes are asked for but only four
    // remain before the end at 16, so the result is 4 and the position moves to 16.
    EXPECT_EQ(file->ReadAt(12, buf, 2, 10, 1), 4);
    EXPECT_EQ(std::string(buf + 2, 4), "cdef");
    EXPECT_EQ(file->Tell(), 16);
    EXPECT_TRUE(file->Seek(2));
    EXPECT_EQ(file->Tell(), 2);
    EXPECT_EQ(file->Read(buf, 0, 2), 2);
    EXPECT_EQ(std::string(buf, 2), "23");
    // Tell does not ask the peer; the remote-only form does.
    fake.client.Clear();
    // The seek to 2 and the read of 2 bytes give 4, which the object works out for itself.
    EXPECT_EQ(file->Tell(), 4);
    EXPECT_TRUE(fake.client.requests.empty());
    EXPECT_EQ(file->RemoteTell(), 4);
    EXPECT_EQ(fake.client.Codes(), Codes{NETREQ_TELL});

    // A failed read leaves the position as it was.
    fake.client.connected = false;
    EXPECT_EQ(file->Read(buf, 0, 2), -1);
    EXPECT_EQ(file->ReadAt(10, buf, 0, 2, 0), -1);
    EXPECT_EQ(file->Tell(), 4);
    fake.client.connected = true;

    fake.client.Clear();
    // The offset needs more than 32 bits; cut short it would be sent as 0x23456789. The file has
    // just 16 bytes, so only the request matters here. The final argument travels as one extra
    // byte at the end of the payload.
    file->ReadAt(0x123456789ULL, buf, 0, 8, 1);
    std::vector<uint8_t> payload = NetReqPayload::ReadAt(0, 0x123456789ULL, 8);
    payload.push_back(1);
    ASSERT_EQ(fake.client.Codes(), Codes{NETREQ_READAT});
    EXPECT_EQ(fake.client.requests[0].payload, payload);
    fake.client.Clear();
    // Cut to 32 bits this would turn into a seek to 0.
    file->Seek(0x100000000LL);
    EXPECT_EQ(fake.client.requests[0].payload, NetReqPayload::Seek(0, 0x100000000ULL));
    file->Close();
    EXPECT_EQ(fake.client.Codes(), (Codes{NETREQ_SEEK, NETREQ_CLOSE}));
}

TEST_F(RemoteFileObj, ReadMultiChecksTheBufferBeforeAsking)
{
    auto file = Open("\\movies\\a.zem");
    ASSERT_TRUE(file->OpenRead());
    // Two 12-byte records, each with its offset first and its length at byte 8. The lengths add up
    // to 10 + 6 = 16, the smallest buffer that will do.
    uint8_t list[24] = {};
    list[8] = 10;  // piece 1: offset 0, 10 bytes
    list[12] = 4;  // piece 2: offset 4, 6 bytes
    list[20] = 6;
    std::vector<uint8_t> buffer(16);
    fake.client.Clear();
    fake.client.readMultiResult = 16;
    EXPECT_EQ(file->ReadMulti(list, 24, buffer.data(), 16), 16);
    ASSERT_EQ(fake.client.Codes(), Codes{NETREQ_READMULTI});
    EXPECT_EQ(fake.client.requests[0].payload, NetReqPayload::ReadMulti(0, 16, list, 24));
    fake.client.Clear();
    // One byte short of the 16 needed, so the call fails before anything is sent.
    EXPECT_EQ(file->ReadMulti(list, 24, buffer.data(), 15), -1);
    EXPECT_TRUE(fake.client.requests.empty());
}

TEST_F(RemoteFileObj, RenameStaysOnOnePeerAndNeverReplaces)
{
    auto a = Open("\\movies\\a.zem");
    auto b = Open("\\movies\\b.zem");
    CFileObj fresh((std::string(kRoot) + "\\movies\\c.zem").c_str());
    CFileObj local("/tmp/a.zem");
    // Differs from the fixture's peer only in its player id, 78 instead of 77, which is enough to
    // make it another peer.
    tagNetPlayerInfo otherPeer = StudyPeer('B', 78);
    CFileObj otherRoot(&otherPeer);
    CFileObj onOther(&otherRoot, "c.zem", 0);
    fake.client.Clear();

    EXPECT_FALSE(a->Rename(&local));
    EXPECT_FALSE(local.Rename(a.get()));
    EXPECT_FALSE(a->Rename(&onOther));  // same address and port, another player id
    EXPECT_TRUE(fake.client.requests.empty());

    // The target exists, so the rename stops after the exists request and the target's data is
    // unchanged.
    EXPECT_FALSE(a->Rename(b.get()));
    EXPECT_EQ(fake.client.Codes(), Codes{NETREQ_EXISTS});
    EXPECT_EQ(fake.client.files["\\movies\\b.zem"].data, "B");

    fake.client.Clear();
    // With a free target name the same check comes first and the rename follows it. Both paths
    // travel in one payload.
    EXPECT_TRUE(a->Rename(&fresh));
    ASSERT_EQ(fake.client.Codes(), (Codes{NETREQ_EXISTS, NETREQ_RENAME}));
    EXPECT_EQ(fake.client.requests[1].payload, NetReqPayload::Rename("\\movies\\a.zem", "\\movies\\c.zem"));
    EXPECT_EQ(fake.client.files.count("\\movies\\c.zem"), 1u);
}

TEST(RemoteLibRequests, RenamePayloadBytes)
{
    // Both byte lengths come first, then both paths in little-endian UTF-16 with no terminator:
    // two units make 4 bytes, three make 6. The second literal is split so that the "b" is not
    // read as another digit of the hex escape.
    std::vector<uint8_t> expect = {4, 0, 0, 0, 6, 0, 0, 0, '\\', 0, 'a', 0, '\\', 0, 0x42, 0x30, 'b', 0};
    EXPECT_EQ(NetReqPayload::Rename("\\a", "\\\xE3\x81\x82"
                                           "b"),
              expect);  // U+3042
    // Only the 'C' form carries the start position, in hundredths of a second: 1.5 becomes 150.
    // The 'B' form ends after the stream number.
    EXPECT_EQ(NetReqPayload::StartPlay(5, 1.5, 'C'), (std::vector<uint8_t>{5, 0, 0, 0, 150, 0, 0, 0}));
    EXPECT_EQ(NetReqPayload::StartPlay(5, 1.5, 'B'), (std::vector<uint8_t>{5, 0, 0, 0}));
    // Seek positions are in milliseconds: 2.5 becomes 2500, or 0x09C4.
    EXPECT_EQ(NetReqPayload::SeekTo(1, 2.5), (std::vector<uint8_t>{1, 0, 0, 0, 0xC4, 0x09, 0, 0}));
    // A character beyond U+FFFF must become a surrogate pair: U+1F3A5 is sent as 0xD83C, 0xDFA5,
    // low byte first.
    EXPECT_EQ(NetReqPayload::Path("\xF0\x9F\x8E\xA5"), (std::vector<uint8_t>{0x3C, 0xD8, 0xA5, 0xDF}));
    // The fraction is dropped and not rounded: 1.9 milliseconds is sent as 1.
    EXPECT_EQ(NetReqPayload::SeekTo(1, 0.0019), (std::vector<uint8_t>{1, 0, 0, 0, 1, 0, 0, 0}));
    // The path is the payload less its last 12 bytes: no length before it.
    EXPECT_EQ(NetReqPayload::Thumbnail("\\a", 160, 90, -1),
              (std::vector<uint8_t>{'\\', 0, 'a', 0, 160, 0, 0, 0, 90, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// The stream number 7 is supplied by the caller, and these calls are forwarded though this object
// never opened a movie. The order of the calls matters to the checks at the end, which pick
// requests by index.
TEST_F(RemoteFileObj, MovieStreamCallsForwardToThePeer)
{
    auto file = Open("\\movies\\a.zem");
    uint8_t audio[18] = {};
    uint8_t video[40] = {};
    uint32_t value = 0;
    EXPECT_EQ(file->RemoteStartEncoder(7, 6, 2, 1), 1);
    EXPECT_EQ(file->RemoteGetAudioFormat(7, audio, &value), 1);
    EXPECT_EQ(value, 18u);
    EXPECT_EQ(file->RemoteGetVideoFormat(7, video, &value), 1);
    // The last of the 40 bytes is checked, to show that the whole format block was copied out.
    EXPECT_EQ(video[39], 0x5A);
    file->RemoteStartPlay(7, 2.0);
    CRingBuf ring;
    ring.AllocBuf(1024);
    // Audio and video are appended to the same ring, so 100 and 50 bytes leave 150 valid.
    EXPECT_EQ(file->RemoteReadAudio(7, &ring, 100, 1), 100);
    EXPECT_EQ(file->RemoteReadVideo(7, &ring, 50), 50);
    EXPECT_EQ(ring.GetValidSize(), 150);
    EXPECT_DOUBLE_EQ(file->RemoteGetLength(7), 120.5);
    EXPECT_DOUBLE_EQ(file->RemoteGetPos(7), 3.25);
    file->RemoteSeek(7, 1.25);
    uint32_t pixels[4] = {};
    EXPECT_EQ(file->RemoteGetImage(7, pixels, 2, 2), 1);
    uint32_t left = 0;
    uint32_t right = 0;
    EXPECT_EQ(file->RemoteGetLevels(7, &left, &right), 1);
    file->RemoteStopPlay(7);
    file->RemoteCloseMovie(7);
    EXPECT_EQ(fake.client.Codes(),
              (Codes{NETREQ_STARTENCODE, NETREQ_AUDIOFORMAT, NETREQ_VIDEOFORMAT, NETREQ_STARTPLAY, NETREQ_GETAUDIO,
                     NETREQ_GETVIDEO, NETREQ_GETALLSEC, NETREQ_GETCURSEC, NETREQ_SEEKTO, NETREQ_GETFRAME,
                     NETREQ_AUDIOLEVEL, NETREQ_STOPPLAY, NETREQ_CLOSESTREAM}));
    EXPECT_EQ(fake.client.requests[0].payload, NetReqPayload::StartEncode(7, 6, 2, 1));
    // The peer's letter is 'B', so the 2.0 given to RemoteStartPlay is not part of what is sent.
    EXPECT_EQ(fake.client.requests[3].payload, NetReqPayload::StartPlay(7, 2.0, 'B'));
    EXPECT_EQ(fake.client.requests[4].payload, NetReqPayload::GetAudio(7, 100, 1));
    EXPECT_EQ(fake.client.requests[8].payload, NetReqPayload::SeekTo(7, 1.25));
}

TEST_F(RemoteFileObj, UnreachablePeerGivesFailureValues)
{
    auto file = Open("\\movies\\a.zem");
    // file was built while the peer answered and fresh is built after it stopped, so both late
    // failures and failed construction are covered.
    fake.client.connected = false;
    CFileObj fresh((std::string(kRoot) + "\\movies\\a.zem").c_str());
    EXPECT_EQ(fresh.GetSize(), 0);
    EXPECT_FALSE(fresh.IsDir());
    EXPECT_FALSE(fresh.IsLink());
    EXPECT_FALSE(file->OpenRead());
    EXPECT_FALSE(file->Exists());
    EXPECT_FALSE(file->MkDir());
    // The failure value depends on the call: 0 for the movie type, but -1 for the frame rate and
    // for opening a movie.
    EXPECT_EQ(file->GetMovieType(), 0);
    EXPECT_EQ(file->RemoteGetFrameRate(), -1.0);
    uint32_t h = 0;
    EXPECT_EQ(file->RemoteOpenMovie(&h), -1);
    // Junk start values show that a failed listing still writes both outputs, leaving a null list
    // and a count of 0 that a caller can loop over.
    CFileObj** list = reinterpret_cast<CFileObj**>(1);
    uint32_t count = 5;
    file->GetDirList(&list, &count);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(count, 0u);
    // A failed thumbnail is still an image the caller must delete: opaque black, full width and
    // half the height asked for. That is 45 for 90 and, rounded down, 5 for 11.
    std::unique_ptr<CQrvImage> thumb(file->MakeThumbnail(160, 90, -1));
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->GetWidth(), 160);
    EXPECT_EQ(thumb->GetHeight(), 45);
    EXPECT_EQ(thumb->GetPixels()[0], 0xFF000000u);

    // No client at all: the same failures, no crash.
    SetRemoteLibClient(nullptr);
    CFileObj orphan((std::string(kRoot) + "\\x").c_str());
    EXPECT_FALSE(orphan.OpenRead());
    char buf[4];
    EXPECT_EQ(orphan.Read(buf, 0, 4), -1);
    EXPECT_EQ(orphan.Write(buf, 0, 4), -1);
    std::unique_ptr<CQrvImage> black(orphan.MakeThumbnail(10, 11, 0));
    EXPECT_EQ(black->GetHeight(), 5);
    // The client pointer is shared beyond this object, so the fake is put back before the fixture
    // is torn down.
    SetRemoteLibClient(&fake.client);
}

TEST_F(RemoteFileObj, ChildrenByNameAndWritesBeforeANewFile)
{
    auto folder = Open("\\movies");
    // A child made from a name sends a stat but, unlike one from a listing or a full path, no link
    // question.
    CFileObj child(folder.get(), "a.zem");
    EXPECT_EQ(fake.client.Codes(), Codes{NETREQ_STAT});
    EXPECT_EQ(child.GetSize(), 16);
    EXPECT_FALSE(child.IsLink());
    fake.client.Clear();
    // With 1 as the last argument the constructor removes the old file on the peer instead of
    // asking about it, so the object starts with size 0.
    CFileObj fresh(folder.get(), "b.zem", 1);
    EXPECT_EQ(fake.client.Codes(), Codes{NETREQ_REMOVE});
    EXPECT_EQ(fresh.GetSize(), 0);
    ASSERT_TRUE(fresh.OpenWrite());
    // The 2 is an index into the buffer, not a file position: "xx" is skipped and "new" lands at
    // the start of the file.
    EXPECT_EQ(fresh.Write("xxnew", 2, 3), 3);
    EXPECT_EQ(fresh.Tell(), 3);
    fresh.Close();
    EXPECT_EQ(fake.client.files["\\movies\\b.zem"].data, "new");
    // Index 2 because the remove and the open for writing come before it.
    EXPECT_EQ(fake.client.requests[2].payload,
              NetReqPayload::Write(static_cast<uint32_t>(0), reinterpret_cast<const uint8_t*>("new"), 3));
    // A name too long for a path makes the object invalid rather than being cut, since a shortened
    // name could point at another file.
    std::string longName(1100, 'n');
    CFileObj tooLong(folder.get(), longName.c_str(), 0);
    EXPECT_FALSE(tooLong.IsValid());
}

}  // namespace
