#pragma once
// CQrvFiler: the folder model behind the library browser. It holds the
// entries of the library folder being shown (CFileData records with their
// file objects, thumbnails and stored per-file settings), puts the libraries
// of other computers at the top of the library when their use is switched
// on, keeps the hidden folder-info cache file (FolderInfoFile.h) of every
// shown folder in step with the list, and holds the folder and server icons
// sized for the grid. What it needs of the program showing it (the other
// computers to list, the program's play settings) comes through the host
// (IFolderHost.h) the program hands in.
//
// The model has no lock of its own: the library view guards it where its
// threads meet. Entry indexes may be out of range anywhere; the model then
// does nothing or gives the neutral value named at the function.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "IQrvFiler.h"

class CFileData;
class CFileObj;
class CQrvImage;
class IFolderHost;
struct tagPlayParam;

class CQrvFiler final : public IQrvFiler {
public:
    static constexpr const char* kInfoFileName = ".ZEMPlayerFolderInfo.dat";
    // First size of the cache read buffer; it grows to the largest file read.
    static constexpr int kReadBufferStart = 256 * 1024;

    // Takes ownership of the host (may be NULL); copies each icon twice
    // (as handed in, and a copy that SetThumbnailSize fits into the box).
    // NULL icons give no icon.
    CQrvFiler(IFolderHost* host, const CQrvImage* folderIcon, const CQrvImage* liveServerIcon,
              const CQrvImage* offlineServerIcon);
    ~CQrvFiler() override;
    CQrvFiler(const CQrvFiler&) = delete;
    CQrvFiler& operator=(const CQrvFiler&) = delete;

    // ---- construction and folder ----
    void SetThumbnailSize(int w, int h);
    int GetThumbWidth() const { return m_BoxW; }
    int GetThumbHeight() const { return m_BoxH; }
    // The caller keeps `top` alive while the model uses it.
    void SetTopDir(CFileObj* top);
    // Enters the folder: nothing when it is shown already; else reads its
    // cache, lists it and saves the cache when the list differs from it.
    void SetDir(const char* path);
    void Refresh();
    void ClearList();
    // 1 when the current folder's cache was read, 0 when there is none or it
    // cannot be used (the folder is then listed from scratch).
    int ReadInfoFile();
    // Writes the whole list; nothing when it is empty (the old file stays).
    void SaveInfoFile();
    void BuildList(bool sort);

    // ---- order ----
    void Sort(bool descending);
    void MoveEntry(int from, int to);
    int CompareEntries(const CFileData* a, const CFileData* b) const;

    // ---- entries ----
    int GetCount() const { return static_cast<int>(m_List.size()); }
    int GetFileCount() override;
    CFileData* GetEntry(int i);
    CFileObj* GetFileObjAt(int i);
    const CFileObj* GetFileObj(int index) override { return GetFileObjAt(index); }
    int FindEntry(const CFileObj* obj);
    int GetFileNo(int i) override;
    int GetFileIndex(int n) override;
    CFileObj* GetCurDir() override { return m_CurDir.get(); }
    const char* GetCurDirName() override;
    // The name cut before its first "<", in a buffer of the calling thread
    // that its next call overwrites (NULL).
    const char* GetDispName(int i) override;
    int IsSameFile(int i, const CFileObj* obj);
    CQrvImage* GetImage(int i);
    int IsServerEntry(int i, int* live);
    int IsFolderEntry(int i);
    bool IsLinkEntry(int index) override;
    int GetMovieType(int i);
    int NeedsRepair(int i);
    int64_t GetSuspendPos(int index) override;
    void SetSuspendPos(int index, int64_t ms) override;
    void SetEntryName(int i, const char* name);
    int MergeEntry(const CFileData* rec);
    // Adds a record the model then owns; a record of the same name is
    // replaced in its place.
    void AddEntry(CFileData* rec, int seen);
    int FindCachedEntry(const CFileData* rec);
    void RemoveStaleEntries();

    // ---- thumbnails ----
    void MakeThumbnail(int i);
    void SetThumbnailImage(int i, const unsigned int* pixels, int w, int h);
    void SetThumbnailTime(int i, int ms);
    void DeleteThumbnail(int i);

    // ---- stored playback settings ----
    // Saves the folder's information file.
    void SetPlayParam(int i, const tagPlayParam* param);
    // Values from a cache (possibly a peer's) are brought into the ranges the
    // dialogs can set before they reach the settings.
    void GetPlayParam(int index, tagPlayParam* param) override;

    // Whether the ZEM reader finds the file in need of repair (1) or not (0);
    // the player registers the reader's check. NULL: never.
    using RepairProbeFn = int (*)(CFileObj* file);
    static void SetRepairProbe(RepairProbeFn probe);
    // Test hook: called in a local folder after the new cache is written to
    // its temporary name and before it replaces the old one.
    static void SetBeforeReplaceHook(void (*hook)());

private:
    CFileData* At(int i) const;
    int FindByName(const char* name) const;
    void FitIcons();
    void ReleaseList();

    std::unique_ptr<CQrvImage> m_FolderIcon;
    std::unique_ptr<CQrvImage> m_FolderIconSized;
    std::unique_ptr<CQrvImage> m_LiveIcon;
    std::unique_ptr<CQrvImage> m_LiveIconSized;
    std::unique_ptr<CQrvImage> m_OfflineIcon;
    std::unique_ptr<CQrvImage> m_OfflineIconSized;
    std::unique_ptr<IFolderHost> m_Host;
    std::vector<CFileData*> m_List;  // owned records, display order
    // Bytes of a peer's cache being read. Growing it leaves the new bytes
    // uninitialised: the read fills them, and zeroing tens of megabytes first
    // would only double the memory traffic of opening a large folder.
    template <class T>
    struct UninitAllocator : std::allocator<T> {
        template <class U>
        struct rebind {
            using other = UninitAllocator<U>;
        };
        template <class U>
        void construct(U* p) noexcept
        {
            ::new (static_cast<void*>(p)) U;
        }
    };
    std::vector<uint8_t, UninitAllocator<uint8_t>> m_ReadBuffer;
    // Positions by name while a folder is read: the cache and the listing
    // look every entry up by name, which would otherwise cost a scan each.
    // Present only between BeginNameIndex and EndNameIndex, while entries
    // are only appended or replaced in place.
    std::optional<std::unordered_map<std::string, size_t>> m_NameIndex;
    void BeginNameIndex();
    void EndNameIndex() { m_NameIndex.reset(); }
    CFileObj* m_TopDir = nullptr;  // the caller's
    std::unique_ptr<CFileObj> m_CurDir;
    int m_BoxW = 0;
    int m_BoxH = 0;
    bool m_Changed = false;
};
