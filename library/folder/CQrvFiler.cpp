/*
 * Keeps the ordered list of movies, folders and server entries of one current folder, with
 * thumbnails and playback settings held in a cache file inside that folder. SetDir drives it:
 * ReadInfoFile loads the cached records as unseen, BuildList puts a fresh record in place of each
 * one still found on disk, carrying settings and picture over, and the unseen rest is dropped.
 * m_List owns the records, and callers address them by position. The thumbnail size has to be set
 * before SetDir, since cached pictures are fitted while loading. Some setters rewrite the whole
 * cache at once; sorting, moving, merging and new thumbnails change memory only.
 */
#include "CQrvFiler.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "CFileData.h"
#include "CFileObj.h"
#include "CQrvImage.h"
#include "FolderInfoFile.h"
#include "IFolderHost.h"
#include "PlayParam.h"
#include "StrUtil.h"
#include "ThumbStretch.h"

namespace {

// Both hooks are process-wide, shared by all filers, and atomic so that one thread may set them
// while another reads them. Null means no hook.
std::atomic<CQrvFiler::RepairProbeFn> g_RepairProbe{nullptr};
std::atomic<void (*)()> g_BeforeReplace{nullptr};

// A cache of 2 GB or more is past what one 32-bit read reaches: no cache.
constexpr int64_t kMaxInfoFile = 0x7FFFFFFF;
// Reads and writes of the cache go in pieces of this size, so a buffer
// grows only with the bytes actually received.
constexpr int32_t kIoPiece = 256 * 1024;
// SaveInfoFile writes under this suffix and BuildList hides the resulting name from the listing,
// so both must use the same one.
constexpr const char* kTempSuffix = ".tmp";

std::unique_ptr<CQrvImage> CopyOf(const CQrvImage* image)
{
    return image != nullptr ? std::make_unique<CQrvImage>(*image) : nullptr;
}

// Tells whether the object is a server root; a null object is not. *live can be true only for a
// root, so a caller may read it without testing the result first.
bool IsServerRootObj(const CFileObj* file, bool* live)
{
    bool l = false;
    bool root = file != nullptr && file->IsServerRoot(&l);
    if (live != nullptr) *live = root && l;
    return root;
}

// Name of the record's file object (its own name when it has none).
const char* FileNameOf(const CFileData* rec) { return rec->m_File != nullptr ? rec->m_File->GetName() : rec->m_Name; }

// A null source gives an empty name. The reference to an array of exactly 1024 lets sizeof see the
// real size, which a plain pointer would lose.
void CopyName(char (&dst)[1024], const char* src) { StrCopyN(dst, src != nullptr ? src : "", sizeof(dst)); }

// What a stored record carries over to the record of the same file.
void CopySettings(CFileData* dst, const CFileData* src)
{
    // Name, size, file object and picture are left out on purpose: BuildList takes the first three
    // from the directory and moves the picture separately, while MergeEntry makes its own copy of
    // it.
    dst->m_Value10 = src->m_Value10;
    dst->m_ThumbTimeMs = src->m_ThumbTimeMs;
    dst->m_ResumePosMs = src->m_ResumePosMs;
    dst->m_EqualizerOn = src->m_EqualizerOn;
    std::memcpy(dst->m_EqualizerPreset, src->m_EqualizerPreset, sizeof(dst->m_EqualizerPreset));
    std::memcpy(dst->m_EqualizerGains, src->m_EqualizerGains, sizeof(dst->m_EqualizerGains));
    std::memcpy(dst->m_PictureSettings, src->m_PictureSettings, sizeof(dst->m_PictureSettings));
    std::memcpy(dst->m_FurtherSettings, src->m_FurtherSettings, sizeof(dst->m_FurtherSettings));
}

// Fitted size of w x h in the box: the box width with the height scaled, or
// the box height with the width scaled, whichever fits.
void FitIntoBox(int w, int h, int boxW, int boxH, int* outW, int* outH)
{
    // Needs w and h above zero, as both are divisors. For 1920x1080 in a 160x120 box, 120/1080 =
    // 0.111 exceeds 160/1920 = 0.083, so the width is the limit: 160 wide and 1080 * 160 / 1920 =
    // 90 high. Truncation can give 0 for very flat or narrow pictures, which the caller has to
    // raise to 1.
    if (static_cast<double>(boxH) / h > static_cast<double>(boxW) / w) {
        *outW = boxW;
        *outH = static_cast<int>(std::trunc(static_cast<double>(h) * boxW / w));
    } else {
        *outW = static_cast<int>(std::trunc(static_cast<double>(boxH) / h * w));
        *outH = boxH;
    }
}

// Reads `size` bytes of a local file into `out`. A large file is read in a
// few parts at once: copying it out of the page cache is most of the time
// spent opening a folder of thousands of thumbnails, and the parts copy on
// as many cores. False when any part comes short (the file shrank).
bool ReadLocalFile(const char* path, uint8_t* out, size_t size)
{
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    constexpr size_t kPartBytes = size_t{8} << 20;
    constexpr size_t kMostParts = 4;
    // One part per full 8 MiB, at least one and at most four: 5 MiB stays on the calling thread,
    // 20 MiB makes two parts, 100 MiB makes four.
    const size_t parts = std::clamp<size_t>(size / kPartBytes, 1, kMostParts);
    std::atomic<bool> ok{true};
    auto readPart = [&](size_t part) {
        // Each part ends exactly where the next begins, so rounding leaves neither gap nor
        // overlap: 10 bytes in 4 parts split at 0, 2, 5, 7 and 10.
        size_t at = size * part / parts;
        const size_t end = size * (part + 1) / parts;
        while (at < end && ok.load()) {
            // pread takes its own offset and leaves the descriptor's position alone, which is what
            // lets the threads share one descriptor. A short read is normal; the loop asks for the
            // rest.
            const ssize_t n = ::pread(fd, out + at, end - at, static_cast<off_t>(at));
            if (n < 0 && errno == EINTR) continue;
            // Zero means the file ended before this part did. Clearing ok also stops the other
            // parts at their next turn.
            if (n <= 0) {
                ok.store(false);
                return;
            }
            at += static_cast<size_t>(n);
        }
    };
    std::vector<std::thread> helpers;
    for (size_t part = 1; part < parts; ++part) {
        try {
            helpers.emplace_back(readPart, part);
        } catch (const std::system_error&) {
            readPart(part);  // no thread to spare: this one reads it
        }
    }
    // The calling thread reads the first part itself, so one thread fewer is started than there
    // are parts.
    readPart(0);
    // The helpers use fd, out and ok of this call by reference, so all must have finished before
    // the descriptor is closed and the function returns.
    for (std::thread& t : helpers) t.join();
    ::close(fd);
    return ok.load();
}

}  // namespace

// Each icon is kept twice: an untouched original to measure from and a copy that FitIcons resizes
// and GetImage hands out. A null icon gives two null pointers, which FitIcons skips.
CQrvFiler::CQrvFiler(IFolderHost* host, const CQrvImage* folderIcon, const CQrvImage* liveServerIcon,
                     const CQrvImage* offlineServerIcon)
    : m_FolderIcon(CopyOf(folderIcon)), m_FolderIconSized(CopyOf(folderIcon)), m_LiveIcon(CopyOf(liveServerIcon)),
      m_LiveIconSized(CopyOf(liveServerIcon)), m_OfflineIcon(CopyOf(offlineServerIcon)),
      m_OfflineIconSized(CopyOf(offlineServerIcon)), m_Host(host), m_ReadBuffer(kReadBufferStart)
{
}

CQrvFiler::~CQrvFiler() { ClearList(); }

void CQrvFiler::SetRepairProbe(RepairProbeFn probe) { g_RepairProbe.store(probe); }
void CQrvFiler::SetBeforeReplaceHook(void (*hook)()) { g_BeforeReplace.store(hook); }

// The one range check for positions coming from outside. An index such as the -1 of a failed
// FindByName gives null, and the callers turn that into their own neutral answer.
CFileData* CQrvFiler::At(int i) const
{
    return i >= 0 && i < static_cast<int>(m_List.size()) ? m_List[static_cast<size_t>(i)] : nullptr;
}

// Turns the name lookups of a bulk fill from a scan of the list into a hash lookup, which counts
// in folders of thousands of files. The index stores positions, so while it exists the list may
// only grow at the end or have a record replaced in place; BuildList ends it before sorting and
// removing.
void CQrvFiler::BeginNameIndex()
{
    m_NameIndex.emplace();
    m_NameIndex->reserve(m_List.size() * 2);
    for (size_t i = 0; i < m_List.size(); ++i) m_NameIndex->emplace(m_List[i]->m_Name, i);
}

int CQrvFiler::FindByName(const char* name) const
{
    if (m_NameIndex) {
        auto it = m_NameIndex->find(name);
        return it != m_NameIndex->end() ? static_cast<int>(it->second) : -1;
    }
    for (size_t i = 0; i < m_List.size(); ++i) {
        if (std::strcmp(m_List[i]->m_Name, name) == 0) return static_cast<int>(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Construction and folder

void CQrvFiler::SetThumbnailSize(int w, int h)
{
    // The box also governs how ParseFolderInfo and BuildList treat cached pictures. Only the icons
    // are fitted again here; thumbnails already in the list keep their size until the folder is
    // loaded anew.
    m_BoxW = w;
    m_BoxH = h;
    FitIcons();
}

void CQrvFiler::FitIcons()
{
    const std::pair<const CQrvImage*, CQrvImage*> icons[] = {{m_FolderIcon.get(), m_FolderIconSized.get()},
                                                             {m_LiveIcon.get(), m_LiveIconSized.get()},
                                                             {m_OfflineIcon.get(), m_OfflineIconSized.get()}};
    for (const auto& icon : icons) {
        if (icon.first == nullptr || icon.first->GetWidth() <= 0 || icon.first->GetHeight() <= 0) continue;
        // The smaller ratio keeps the whole icon inside the box: 64x64 in 160x120 gives min(2.5,
        // 1.875) = 1.875, so 120x120. The ratio comes from the original, so repeated size changes
        // do not add up rounding errors in the proportions.
        double scale = std::min(static_cast<double>(m_BoxW) / icon.first->GetWidth(),
                                static_cast<double>(m_BoxH) / icon.first->GetHeight());
        icon.second->Resize(static_cast<int>(std::trunc(icon.first->GetWidth() * scale)),
                            static_cast<int>(std::trunc(icon.first->GetHeight() * scale)));
    }
}

void CQrvFiler::SetTopDir(CFileObj* top)
{
    // Only the pointer is kept, and BuildList reads through it on later folder changes, so the
    // object must outlive its use here. Passing null stops the server entries from being added but
    // leaves the path set in CFileObj as it was.
    m_TopDir = top;
    if (top != nullptr) CFileObj::SetTopDir(top->GetRealPath());
}

void CQrvFiler::SetDir(const char* path)
{
    if (path == nullptr) return;
    if (m_CurDir) {
        // The same path is not read again; Refresh is the way to force that.
        if (std::strcmp(m_CurDir->GetRealPath(), path) == 0) return;
        ReleaseList();
    }
    m_CurDir = std::make_unique<CFileObj>(path);
    int read = ReadInfoFile();
    // A cache that fails while being parsed may already have added records through the callback,
    // so the list is emptied before the folder is built from scratch.
    if (read == 0) ReleaseList();
    // Loading the cache sets the flag too, through AddEntry. It is cleared here so that afterwards
    // it tells only whether the directory added or removed entries compared with the cache.
    m_Changed = false;
    // Sorting happens only without a usable cache. With one, the stored order stands, including an
    // order the user arranged, and new files follow at the end.
    BuildList(read == 0);
    if (m_Changed) SaveInfoFile();
}

void CQrvFiler::Refresh()
{
    if (!m_CurDir) return;
    // The path is copied first because ClearList destroys the object that holds it. Clearing is
    // also what gets past SetDir's test for an unchanged path.
    std::string path = m_CurDir->GetRealPath();
    ClearList();
    SetDir(path.c_str());
}

void CQrvFiler::ReleaseList()
{
    for (CFileData* rec : m_List) delete rec;
    m_List.clear();
}

void CQrvFiler::ClearList()
{
    ReleaseList();
    m_CurDir.reset();
}

// Returns 1 when the cache was read and parsed, 0 otherwise. A missing, empty, too large or short
// file all count as no cache, and the caller then builds the list from the directory alone.
int CQrvFiler::ReadInfoFile()
{
    if (!m_CurDir) return 0;
    CFileObj file(m_CurDir.get(), kInfoFileName);
    // For a peer's folder the size is the peer's word: the buffer follows
    // the bytes that actually arrive, never the claim.
    int64_t claimed = file.GetSize();
    if (claimed <= 0 || claimed >= kMaxInfoFile || !file.OpenRead()) return 0;
    auto size = static_cast<size_t>(claimed);
    // A local file's size is true: the bytes go at once into one buffer that
    // the thumbnails then share, with no regrowing and no copy per picture.
    // A peer's bytes go through the growing buffer, which follows what
    // actually arrives.
    std::shared_ptr<uint8_t[]> store;
    size_t got = 0;
    bool ok = true;
    if (!m_CurDir->IsRemote()) {
        // The object served for the size and the open test; the bytes are read by path through
        // ReadLocalFile. With got set to the full size, the piecewise loop below does not run for
        // local files.
        file.Close();
        try {
            store.reset(new uint8_t[size]);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        if (!ReadLocalFile(file.GetRealPath(), store.get(), size)) return 0;
        got = size;
    }
    while (got < size) {
        auto piece = static_cast<int32_t>(std::min<size_t>(size - got, kIoPiece));
        uint8_t* into = store.get();
        if (into == nullptr) {
            // The buffer grows by at most one piece ahead of the bytes received, so a peer that
            // claims 1 GB and sends 10 KB costs 256 KB here. The buffer is a member and keeps its
            // size for the next folder.
            if (m_ReadBuffer.size() < got + static_cast<size_t>(piece)) {
                try {
                    m_ReadBuffer.resize(got + static_cast<size_t>(piece));
                } catch (const std::bad_alloc&) {
                    ok = false;
                    break;
                }
            }
            into = m_ReadBuffer.data();
        }
        int32_t n = file.Read(into, static_cast<int32_t>(got), piece);
        if (n <= 0) break;
        // The count is capped at what was asked for, so a reader reporting more cannot push got
        // past the bytes the buffer holds.
        got += static_cast<size_t>(std::min(n, piece));
    }
    file.Close();
    if (!ok || got < size) return 0;
    if (store == nullptr) {
        try {
            store.reset(new uint8_t[size]);
        } catch (const std::bad_alloc&) {
            return 0;
        }
        std::memcpy(store.get(), m_ReadBuffer.data(), size);
    }
    BeginNameIndex();
    // This pointer shares ownership with the array, so whoever keeps a copy of it, such as a
    // thumbnail, keeps the entire buffer alive after this method returns.
    bool parsed = ParseFolderInfo(std::shared_ptr<const uint8_t>(store, store.get()), size, m_BoxW, m_BoxH,
                                  [this](CFileData* rec) {
                                      // Zero marks the record as not yet seen in the directory.
                                      // BuildList replaces those it finds by records marked 1, and
                                      // RemoveStaleEntries deletes what still has 0.
                                      rec->m_Value2 = 0;
                                      AddEntry(rec, 0);
                                  });
    EndNameIndex();
    return parsed ? 1 : 0;
}

void CQrvFiler::SaveInfoFile()
{
    // An empty list writes nothing, so a cache already in the folder stays as it is.
    if (!m_CurDir || m_List.empty()) return;
    std::vector<uint8_t> bytes = BuildFolderInfo(m_List.data(), m_List.size());
    if (m_CurDir->IsRemote()) {
        // The peer protocol's rename never replaces a file: remove, then write.
        CFileObj out(m_CurDir.get(), kInfoFileName, 1);
        if (!out.OpenWrite()) return;
        size_t done = 0;
        while (done < bytes.size()) {
            auto piece = static_cast<int32_t>(std::min<size_t>(bytes.size() - done, kIoPiece));
            int32_t n = out.Write(bytes.data() + done, 0, piece);
            if (n != piece) break;
            done += static_cast<size_t>(n);
        }
        out.Close();
        return;
    }
    // Locally the new cache replaces the old one only once it is whole, so
    // an interruption leaves the old or the new file, never a short one.
    // Both names are the folder's own entries: a link file or a symbolic
    // link under either name is replaced, never written through, so the
    // cache can never reach a file outside the folder.
    const std::string folder = m_CurDir->GetRealPath();
    const std::string target = folder + "/" + kInfoFileName;
    const std::string tmp = target + kTempSuffix;
    // A temporary file left by an interruption would make the O_EXCL open below fail each time, so
    // it goes first. O_EXCL then guarantees that the file written is one newly created here.
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    // Some file systems report a failed write only on close, so its result counts as much as the
    // byte count. Either failure drops the temporary file and keeps the old cache.
    if (close(fd) != 0 || done != bytes.size()) {
        unlink(tmp.c_str());
        return;
    }
    // Runs at the point where the new file is complete and closed but the old one still stands
    // under the real name.
    if (void (*hook)() = g_BeforeReplace.load()) hook();
    if (std::rename(tmp.c_str(), target.c_str()) != 0) unlink(tmp.c_str());
}

void CQrvFiler::BuildList(bool sort)
{
    if (!m_CurDir) return;
    std::vector<CFileObj*> objects;
    // Server entries belong to the top folder alone. They are put in before the directory's own
    // objects and so come first when an unsorted list is filled.
    if (m_Host && m_TopDir != nullptr && std::strcmp(m_CurDir->GetRealPath(), m_TopDir->GetRealPath()) == 0)
        m_Host->AddServerEntries(objects);
    CFileObj** list = nullptr;
    uint32_t count = 0;
    m_CurDir->GetDirList(&list, &count);
    // The cache itself (and a temporary one left by an interruption) is never
    // an entry, whatever a probe or a peer says of it.
    std::string tmpName = std::string(kInfoFileName) + kTempSuffix;
    for (uint32_t i = 0; i < count; ++i) {
        const char* name = list[i]->GetName();
        if (std::strcmp(name, kInfoFileName) == 0 || tmpName == name) {
            delete list[i];
        } else {
            objects.push_back(list[i]);
        }
    }
    // Frees only the array; the objects it pointed to are now held by the vector, apart from the
    // cache names deleted above.
    delete[] list;

    BeginNameIndex();
    for (CFileObj* obj : objects) {
        auto rec = std::make_unique<CFileData>();
        CopyName(rec->m_Name, obj->GetName());
        rec->m_File = obj;
        rec->m_FileSize = obj->GetSize();
        // The preset name of a file without stored settings; CopySettings overwrites it when a
        // cached record matches.
        std::strcpy(rec->m_EqualizerPreset, "----");
        if (obj->IsDir() || IsServerRootObj(obj, nullptr)) {
            // Server roots get the same mark as folders. The methods that must tell them apart ask
            // the file object through IsServerRootObj.
            rec->m_Value1 = 1;
            AddEntry(rec.release(), 1);
            continue;
        }
        int cached = FindCachedEntry(rec.get());
        if (cached >= 0) {
            CFileData* old = m_List[static_cast<size_t>(cached)];
            CopySettings(rec.get(), old);
            int w = old->m_ImageWidth;
            int h = old->m_ImageHeight;
            // A thumbnail comes with its size, and one that cannot be decoded
            // is made again rather than shown as nothing.
            if (old->m_Image != nullptr && w > 0 && h > 0 && m_BoxW > 0 && m_BoxH > 0 && old->m_Image->GetWidth() > 0 &&
                old->m_Image->GetHeight() > 0) {
                // Only the longer side is compared with the box, so a picture already box-wide or
                // box-high is left alone. For a 160x120 box, a stored 80x60 becomes 160 wide and
                // 160 / 80 * 60 = 120 high, and a stored 60x80 becomes 120 high and 90 wide. A
                // square one takes the second branch and follows the box height.
                if (!((w >= h && w == m_BoxW) || (w <= h && h == m_BoxH))) {
                    int nw = m_BoxW;
                    int nh = m_BoxH;
                    if (w > h) {
                        nh = static_cast<int>(std::trunc(static_cast<double>(m_BoxW) / w * h));
                    } else {
                        nw = static_cast<int>(std::trunc(static_cast<double>(m_BoxH) / h * w));
                    }
                    old->m_Image->Resize(nw, nh);
                    old->m_ImageWidth = nw;
                    old->m_ImageHeight = nh;
                }
                // The cached record goes away below (replaced by this one, or
                // dropped as stale), so its picture moves instead of copying.
                rec->m_Image = std::exchange(old->m_Image, nullptr);
                rec->m_ImageWidth = old->m_ImageWidth;
                rec->m_ImageHeight = old->m_ImageHeight;
            }
        }
        // A type known from the cache is reused; only a negative one makes the file be examined,
        // which keeps opening a known folder quick.
        if (rec->m_Value10 < 0) rec->m_Value10 = obj->GetMovieType();
        if (rec->m_Value10 == 0) continue;  // not a movie: never listed
        AddEntry(rec.release(), 1);
    }
    // Must come before the sort and the removal, since both change positions the index has stored.
    EndNameIndex();
    if (sort) {
        std::stable_sort(m_List.begin(), m_List.end(),
                         [this](const CFileData* a, const CFileData* b) { return CompareEntries(a, b) < 0; });
    }
    RemoveStaleEntries();
}

// Takes ownership of the record and keeps names unique. A record of the same name is deleted and
// replaced at the same position, which preserves the stored order and leaves m_Changed alone; only
// a new name is appended and sets the flag. Pointers to the replaced record are invalid
// afterwards.
void CQrvFiler::AddEntry(CFileData* rec, int seen)
{
    if (rec == nullptr) return;
    rec->m_Value2 = seen;
    int index = FindByName(rec->m_Name);
    if (index >= 0) {
        delete m_List[static_cast<size_t>(index)];
        m_List[static_cast<size_t>(index)] = rec;
        return;
    }
    m_List.push_back(rec);
    if (m_NameIndex) m_NameIndex->emplace(rec->m_Name, m_List.size() - 1);
    m_Changed = true;
}

// Name and size must both match before settings are carried over. If "a.mp4" was cached with 1000
// bytes and now has 1200, the answer is -1, and the file starts with default settings although
// AddEntry still puts it in the old one's place.
int CQrvFiler::FindCachedEntry(const CFileData* rec)
{
    if (rec == nullptr) return -1;
    int64_t size = rec->m_File != nullptr ? rec->m_File->GetSize() : rec->m_FileSize;
    if (m_NameIndex) {
        // Names are unique in the list, so the one entry of that name decides.
        int i = FindByName(rec->m_Name);
        return i >= 0 && m_List[static_cast<size_t>(i)]->m_FileSize == size ? i : -1;
    }
    for (size_t i = 0; i < m_List.size(); ++i) {
        if (std::strcmp(m_List[i]->m_Name, rec->m_Name) == 0 && m_List[i]->m_FileSize == size) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void CQrvFiler::RemoveStaleEntries()
{
    // Partitioning keeps the stale pointers at the end of the list, where they can still be
    // deleted; std::remove_if would leave unspecified values there. The stable form preserves the
    // order of the entries that remain.
    auto stale = std::stable_partition(m_List.begin(), m_List.end(),
                                       [](const CFileData* r) { return r->m_Value2 != 0; });
    if (stale == m_List.end()) return;
    for (auto it = stale; it != m_List.end(); ++it) delete *it;
    m_List.erase(stale, m_List.end());
    m_Changed = true;
}

// ---------------------------------------------------------------------------
// Order

int CQrvFiler::CompareEntries(const CFileData* a, const CFileData* b) const
{
    // The order of a folder without a cache: folders, then files, then server roots, and within
    // each group shorter names first, equal lengths by bytes. A server root counts 20000 - 10000 =
    // 10000, a folder -10000, a file 0, and the 1000 for length is too small to cross groups.
    // "b.avi" against "abc.avi" is -1000 against 0, so "b.avi" comes first.
    size_t lenA = std::strlen(FileNameOf(a));
    size_t lenB = std::strlen(FileNameOf(b));
    auto key = [](const CFileData* x, bool shorter) {
        return (IsServerRootObj(x->m_File, nullptr) ? 20000 : 0) + (x->m_Value1 != 0 ? -10000 : 0) +
               (shorter ? -1000 : 0);
    };
    int ka = key(a, lenA < lenB);
    int kb = key(b, lenB < lenA);
    if (ka != kb) return ka - kb;
    return std::strcmp(a->m_Name, b->m_Name);
}

// Orders by group and then by name bytes, so upper case precedes lower case. Server roots lead
// here, unlike in CompareEntries, and length plays no part. The cache takes over the new order
// only with the next save.
void CQrvFiler::Sort(bool descending)
{
    auto group = [](const CFileData* r) {
        if (IsServerRootObj(r->m_File, nullptr)) return 0;
        return r->m_Value1 != 0 ? 1 : 2;
    };
    std::stable_sort(m_List.begin(), m_List.end(), [&group](const CFileData* a, const CFileData* b) {
        int ga = group(a);
        int gb = group(b);
        if (ga != gb) return ga < gb;
        return std::strcmp(a->m_Name, b->m_Name) < 0;
    });
    if (!descending) return;
    auto begin = m_List.begin();
    // Descending reverses each group by itself, so the groups stay in place: folders A, B and
    // files x, y become B, A, y, x.
    while (begin != m_List.end()) {
        int g = group(*begin);
        auto end = std::find_if(begin, m_List.end(), [&](const CFileData* r) { return group(r) != g; });
        std::reverse(begin, end);
        begin = end;
    }
}

void CQrvFiler::MoveEntry(int from, int to)
{
    CFileData* rec = At(from);
    if (rec == nullptr) return;
    m_List.erase(m_List.begin() + from);
    // The target counts positions after the removal, hence the clamp against the shortened list.
    // Moving 0 to 2 in A B C D gives B C A D; a target past the end appends.
    to = std::clamp(to, 0, static_cast<int>(m_List.size()));
    m_List.insert(m_List.begin() + to, rec);
}

// ---------------------------------------------------------------------------
// Entries

int CQrvFiler::GetFileCount()
{
    return static_cast<int>(std::count_if(m_List.begin(), m_List.end(),
                                          [](const CFileData* r) { return r->m_Value1 == 0; }));
}

CFileData* CQrvFiler::GetEntry(int i) { return At(i); }

CFileObj* CQrvFiler::GetFileObjAt(int i)
{
    CFileData* rec = At(i);
    return rec != nullptr ? rec->m_File : nullptr;
}

int CQrvFiler::FindEntry(const CFileObj* obj) { return obj != nullptr ? FindByName(obj->GetName()) : -1; }

// Number of files up to and including position i, counting from 1. For a folder, file, file list,
// position 2 gives 2; a folder's position gives the count of files before it.
int CQrvFiler::GetFileNo(int i)
{
    int n = 0;
    for (int k = 0; k <= i && k < GetCount(); ++k) n += m_List[static_cast<size_t>(k)]->m_Value1 == 0 ? 1 : 0;
    return n;
}

// The inverse of GetFileNo: in a folder, file, file list, file 1 is at position 1 and file 2 at
// position 2. Zero, a negative number or one past the last file gives -1.
int CQrvFiler::GetFileIndex(int n)
{
    for (int k = 0; k < GetCount() && n > 0; ++k) {
        if (m_List[static_cast<size_t>(k)]->m_Value1 == 0 && --n == 0) return k;
    }
    return -1;
}

const char* CQrvFiler::GetCurDirName() { return m_CurDir ? m_CurDir->GetName() : nullptr; }

const char* CQrvFiler::GetDispName(int i)
{
    // The drawing thread and the command thread both ask: one buffer each.
    thread_local char buffer[1024];
    CFileData* rec = At(i);
    if (rec == nullptr) return nullptr;
    // Only the part before the first '<' is shown: for "clip<2>" end is 4. The returned text is
    // overwritten by the next call on the same thread, so a caller keeping two names must copy the
    // first.
    const char* lt = std::strchr(rec->m_Name, '<');
    int end = lt != nullptr ? static_cast<int>(lt - rec->m_Name) : static_cast<int>(std::strlen(rec->m_Name));
    StrSubCopyUTF8(rec->m_Name, 0, end - 1, buffer);
    return buffer;
}

int CQrvFiler::IsSameFile(int i, const CFileObj* obj)
{
    CFileData* rec = At(i);
    if (rec == nullptr || rec->m_File == nullptr || obj == nullptr) return 0;
    const char* a = rec->m_File->GetPath();
    const char* b = obj->GetPath();
    // Equal lengths are required first, so the loop below needs to watch the end of only one
    // string. '/' and '\\' count as the same character, and letter case matters.
    if (a == nullptr || b == nullptr || std::strlen(a) != std::strlen(b)) return 0;
    auto same = [](char x, char y) { return x == y || ((x == '/' || x == '\\') && (y == '/' || y == '\\')); };
    for (; *a != 0; ++a, ++b) {
        if (!same(*a, *b)) return 0;
    }
    return 1;
}

CQrvImage* CQrvFiler::GetImage(int i)
{
    CFileData* rec = At(i);
    if (rec == nullptr) return nullptr;
    // The pointer remains the filer's and becomes invalid when the thumbnail or its record is
    // dropped. For a file it is null until a thumbnail exists.
    if (rec->m_Value1 == 0) return rec->m_Image;
    bool live = false;
    if (IsServerRootObj(rec->m_File, &live)) return live ? m_LiveIconSized.get() : m_OfflineIconSized.get();
    return m_FolderIconSized.get();
}

int CQrvFiler::IsServerEntry(int i, int* live)
{
    CFileData* rec = At(i);
    bool l = false;
    bool root = rec != nullptr && IsServerRootObj(rec->m_File, &l);
    if (live != nullptr) *live = l ? 1 : 0;
    return root ? 1 : 0;
}

// Also nonzero for server roots; IsServerEntry separates the two.
int CQrvFiler::IsFolderEntry(int i)
{
    CFileData* rec = At(i);
    return rec != nullptr ? rec->m_Value1 : 0;
}

bool CQrvFiler::IsLinkEntry(int index)
{
    CFileObj* file = GetFileObjAt(index);
    return file != nullptr && file->IsLink();
}

int CQrvFiler::GetMovieType(int i)
{
    CFileData* rec = At(i);
    return rec != nullptr ? rec->m_Value10 : 0;
}

int CQrvFiler::NeedsRepair(int i)
{
    CFileData* rec = At(i);
    RepairProbeFn probe = g_RepairProbe.load();
    // Without a probe set, or for a type other than 1, the answer is 0 and the file is not
    // touched.
    if (rec == nullptr || rec->m_Value10 != 1 || rec->m_File == nullptr || probe == nullptr) return 0;
    return probe(rec->m_File) != 0 ? 1 : 0;
}

int64_t CQrvFiler::GetSuspendPos(int index)
{
    CFileData* rec = At(index);
    return rec != nullptr ? rec->m_ResumePosMs : 0;
}

void CQrvFiler::SetSuspendPos(int index, int64_t ms)
{
    CFileData* rec = At(index);
    if (rec == nullptr) return;
    // The record holds 32 bits, so a larger position is held at the limit instead of wrapping
    // negative: 3000000000 is stored as 2147483647.
    rec->m_ResumePosMs = static_cast<int32_t>(std::clamp<int64_t>(ms, INT32_MIN, INT32_MAX));
    SaveInfoFile();
}

void CQrvFiler::SetEntryName(int i, const char* name)
{
    CFileData* rec = At(i);
    if (rec == nullptr || name == nullptr) return;
    // Changes the record's name only; the file object keeps its own, which is what FileNameOf
    // reads.
    CopyName(rec->m_Name, name);
    SaveInfoFile();
}

// Returns 1 when an entry of that name was updated and 0 when a copy was added or rec is null. An
// updated entry keeps its file object and position. Nothing is saved here.
int CQrvFiler::MergeEntry(const CFileData* rec)
{
    if (rec == nullptr) return 0;
    CFileData* mine = At(FindByName(rec->m_Name));
    if (mine == nullptr) {
        auto copy = std::make_unique<CFileData>();
        copy->Copy(rec);
        AddEntry(copy.release(), 1);
        return 0;
    }
    mine->m_Value1 = rec->m_Value1;
    mine->m_FileSize = rec->m_FileSize;
    CopySettings(mine, rec);
    delete mine->m_Image;
    // The picture is copied because each record deletes its own; sharing the pointer would free it
    // twice.
    mine->m_Image = rec->m_Image != nullptr ? new CQrvImage(*rec->m_Image) : nullptr;
    mine->m_ImageWidth = rec->m_ImageWidth;
    mine->m_ImageHeight = rec->m_ImageHeight;
    return 1;
}

// ---------------------------------------------------------------------------
// Thumbnails

void CQrvFiler::MakeThumbnail(int i)
{
    CFileData* rec = At(i);
    if (rec == nullptr || rec->m_Image != nullptr || rec->m_File == nullptr) return;
    rec->m_Image = rec->m_File->MakeThumbnail(m_BoxW, m_BoxH, rec->m_ThumbTimeMs);
    rec->m_ImageWidth = rec->m_Image->GetWidth();
    rec->m_ImageHeight = rec->m_Image->GetHeight();
}

// Does nothing for an entry that already has a picture, so replacing one needs DeleteThumbnail or
// SetThumbnailTime first.
void CQrvFiler::SetThumbnailImage(int i, const unsigned int* pixels, int w, int h)
{
    CFileData* rec = At(i);
    if (rec == nullptr || rec->m_Image != nullptr || pixels == nullptr || w <= 0 || h <= 0 || m_BoxW <= 0 ||
        m_BoxH <= 0)
        return;
    int fw = 0;
    int fh = 0;
    FitIntoBox(w, h, m_BoxW, m_BoxH, &fw, &fh);
    // A 4000x10 picture in a 160x120 box comes out as 160 x 0.4, truncated to 0; the clamp makes
    // it one pixel high so that there is something to draw.
    fw = std::clamp(fw, 1, m_BoxW);
    fh = std::clamp(fh, 1, m_BoxH);
    std::vector<uint32_t> fitted(static_cast<size_t>(fw) * static_cast<size_t>(fh));
    ThumbStretch(pixels, w, h, fitted.data(), fw, fh);
    // Fills the top byte of each pixel, whatever the source had there, so that the thumbnail is
    // fully opaque.
    for (uint32_t& p : fitted) p |= 0xFF000000u;
    rec->m_Image = new CQrvImage(fw, fh, fitted.data());
    rec->m_ImageWidth = fw;
    rec->m_ImageHeight = fh;
}

void CQrvFiler::SetThumbnailTime(int i, int ms)
{
    CFileData* rec = At(i);
    if (rec == nullptr) return;
    rec->m_ThumbTimeMs = ms;
    // BuildList reuses a cached picture only with a size above zero, so neither the -1 here nor
    // the 0 of DeleteThumbnail lets an old one through. Unlike DeleteThumbnail, this method also
    // saves.
    rec->m_ImageWidth = -1;
    rec->m_ImageHeight = -1;
    delete rec->m_Image;
    rec->m_Image = nullptr;
    SaveInfoFile();
}

void CQrvFiler::DeleteThumbnail(int i)
{
    CFileData* rec = At(i);
    if (rec == nullptr) return;
    delete rec->m_Image;
    rec->m_Image = nullptr;
    rec->m_ImageWidth = 0;
    rec->m_ImageHeight = 0;
}

// ---------------------------------------------------------------------------
// Stored playback settings

namespace {

int32_t TruncScaled(double value, double scale)
{
    // Truncates toward zero: 1.2345 at scale 1000 gives 1234. The clamp comes before the cast
    // because converting a double outside the int32_t range is undefined, and NaN is caught first
    // because a clamp would let it through.
    double v = std::trunc(value * scale);
    if (!(v == v)) return 0;  // not a number
    return static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
}

}  // namespace

void CQrvFiler::SetPlayParam(int i, const tagPlayParam* param)
{
    CFileData* rec = At(i);
    if (rec == nullptr || param == nullptr) return;
    // The picture settings are copied as one block from the start of param, so the record's array
    // must cover exactly the fields ahead of m_Sound. A change to that layout stops the build here
    // instead of shifting the stored values.
    static_assert(sizeof(rec->m_PictureSettings) == offsetof(tagPlayParam, m_Sound));
    std::memcpy(rec->m_PictureSettings, param, sizeof(rec->m_PictureSettings));
    const tagSoundSettings& sound = param->m_Sound;
    rec->m_EqualizerOn = static_cast<int32_t>(sound.m_EqualizerOn);
    char name[sizeof(sound.m_EqualizerName)];
    // Two copies because the fields may differ in length: the first is bounded by the source
    // field, the second by the record's.
    StrCopyN(name, sound.m_EqualizerName, sizeof(name));
    StrCopyN(rec->m_EqualizerPreset, name, sizeof(rec->m_EqualizerPreset));
    // Gains are stored in thousandths and the volume below in hundredths: 3.5 becomes 3500 and
    // 0.75 becomes 75. GetPlayParam divides by the same factors, so both methods must change
    // together.
    for (int k = 0; k < 11; ++k) rec->m_EqualizerGains[k] = TruncScaled(sound.m_EqualizerGain[k], 1000.0);
    rec->m_FurtherSettings[0] = static_cast<int32_t>(sound.m_AutoVolume);
    rec->m_FurtherSettings[1] = static_cast<int32_t>(sound.m_VirtualStereo);
    rec->m_FurtherSettings[2] = TruncScaled(sound.m_Volume, 100.0);
    rec->m_FurtherSettings[3] = static_cast<int32_t>(sound.m_Mute);
    SaveInfoFile();
}

void CQrvFiler::GetPlayParam(int index, tagPlayParam* param)
{
    const CFileData* rec = At(index);
    if (rec == nullptr || param == nullptr) return;
    // The indexes follow the field order of tagPlayParam that SetPlayParam copied as a block. The
    // values may come from a cache file, so each switch is reduced to 0 or 1 and each level is
    // held to its range before it is handed on.
    const int32_t* v = rec->m_PictureSettings;
    auto sw = [](int32_t x) { return x != 0 ? 1u : 0u; };
    param->m_ReservedCC0 = static_cast<uint32_t>(v[0]);
    // Ratio and aspect values past the dialog's items draw as "one pixel per
    // pixel" and "as the frame is"; they are kept to one such value, so that
    // the web remote's 4-bit fields hold them.
    param->m_VideoRatio = v[1] >= 0 && v[1] <= 3 ? v[1] : 3;
    param->m_VideoAspect = v[2] >= 0 && v[2] <= 2 ? v[2] : 0;
    param->m_BrightOn = sw(v[3]);
    param->m_Bright = std::clamp(v[4], -100, 100);
    param->m_ContrastOn = sw(v[5]);
    param->m_Contrast = std::clamp(v[6], -100, 100);
    param->m_SaturationOn = sw(v[7]);
    param->m_Saturation = std::clamp(v[8], -100, 100);
    param->m_TempOn = sw(v[9]);
    param->m_Temp = std::clamp(v[10], -100, 100);
    tagSoundSettings& sound = param->m_Sound;
    sound.m_EqualizerOn = sw(rec->m_EqualizerOn);
    StrSubCopyUTF8(rec->m_EqualizerPreset, 0, static_cast<int>(sizeof(sound.m_EqualizerName)) - 2,
                   sound.m_EqualizerName);
    // A stored 25000 would read as 25.0 and is held to 18.0, while 3500 comes back as 3.5.
    for (int k = 0; k < 11; ++k) sound.m_EqualizerGain[k] = std::clamp(rec->m_EqualizerGains[k] / 1000.0, -18.0, 18.0);
    sound.m_AutoVolume = sw(rec->m_FurtherSettings[0]);
    sound.m_VirtualStereo = sw(rec->m_FurtherSettings[1]);
    sound.m_Volume = std::clamp(rec->m_FurtherSettings[2] / 100.0, 0.0, 1.0);
    sound.m_Mute = sw(rec->m_FurtherSettings[3]);
}
