#include "FileRoutines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "CFileData.h"
#include "CFileObj.h"
#include "CQrvFiler.h"
#include "FsUtil.h"
#include "IAppDelegate.h"
#include "IThumbnailView.h"
#include "LinkFile.h"
#include "PlayerState.h"
#include "VideoFile.h"

namespace zemplayer {

namespace {

constexpr int32_t kCopyBlock = 1048576;
constexpr int kMaxCopyNumbers = 65536;
constexpr const char* kCopySuffix = "_コピー";
constexpr const char* kFailed = "処理は失敗しました";
constexpr const char* kUnsupported = "「%s」はサポート形式ファイルではないため処理されません";

IThumbnailView* View() { return PlayerState().m_AppDelegate->ThumbnailView(); }

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

int ShowMessage(const std::string& text, uint32_t flags)
{
    return PlayerState().m_AppDelegate->ShowMessageBox(text.c_str(), flags);
}

const char* OrEmpty(const char* text) { return text != nullptr ? text : ""; }

// A folder listing, freed with the object.
struct DirList {
    CFileObj** items = nullptr;
    uint32_t count = 0;
    explicit DirList(CFileObj* dir) { dir->GetDirList(&items, &count); }
    ~DirList()
    {
        for (uint32_t i = 0; i < count; ++i) delete items[i];
        delete[] items;
    }
    DirList(const DirList&) = delete;
    DirList& operator=(const DirList&) = delete;
};

// A local symbolic link (lstat of the stored path): entering one that points
// at a folder could loop forever or pull an outside tree into the library.
bool IsLocalSymlink(const CFileObj* file)
{
    if (file->IsRemote()) return false;
    struct stat st {};
    return lstat(file->GetPath(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool IsFolderToEnter(const CFileObj* file) { return file->IsDir() && !IsLocalSymlink(file); }

bool SameRealPath(const CFileObj* a, const CFileObj* b) { return std::strcmp(a->GetRealPath(), b->GetRealPath()) == 0; }

// The local path of a child of dir, or empty when it would not fit.
std::string LocalChildPath(const CFileObj* dir, const char* name)
{
    std::string path = std::string(dir->GetRealPath()) + "/" + name;
    return path.size() > kMaxPathBytes ? std::string() : path;
}

// Whether an entry of that name exists in dir. Locally a dangling symbolic
// link counts too: writing through it would create its target.
bool ChildExists(CFileObj* dir, const char* name)
{
    if (!dir->IsRemote()) {
        std::string path = LocalChildPath(dir, name);
        return !path.empty() && PathEntryExists(path.c_str());
    }
    CFileObj child(dir, name, 0);
    return child.Exists();
}

// The existing local destination is a link (a link file or a symbolic
// link): writing would go through it into its target.
bool IsLocalLinkEntry(const CFileObj* dir, const char* name)
{
    if (dir->IsRemote()) return false;
    std::string path = LocalChildPath(dir, name);
    if (path.empty()) return false;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
    char target[kLinkTargetBytes];
    return ReadLinkFile(path.c_str(), target);
}

void SetProgress()
{
    IAppDelegate* app = PlayerState().m_AppDelegate;
    int percent = 0;
    if (app->m_CopyFileAllSize > 0.0)
        percent = static_cast<int>(app->m_CopyFileCurSize * 100.0 / app->m_CopyFileAllSize);
    View()->setM_WaitStatProgress(percent);
}

// A skipped file counts as done, by the size GetCopyTotalSize counted for it.
void CountDone(const CFileObj* src, const CFileObj* dir)
{
    PlayerState().m_AppDelegate->m_CopyFileCurSize += static_cast<double>(src->GetCopySize(dir));
    SetProgress();
    PlayerState().m_AppDelegate->m_CopyFileNo += 1;
}

void FailOperation()
{
    ShowMessage(kFailed, 1);
    View()->setM_StopReq(true);
}

// The model, when it is the real folder model and shows `dir`.
CQrvFiler* ModelShowing(const CFileObj* dir)
{
    auto* filer = dynamic_cast<CQrvFiler*>(View()->Filer());
    if (filer == nullptr || filer->GetCurDir() == nullptr) return nullptr;
    return SameRealPath(filer->GetCurDir(), dir) ? filer : nullptr;
}

CQrvFiler* RealModel() { return dynamic_cast<CQrvFiler*>(View()->Filer()); }

void MergeRecords(CQrvFiler* filer, CFileData* const* records, int recordCount)
{
    filer->Refresh();
    for (int i = 0; i < recordCount; ++i)
        if (records[i] != nullptr && records[i]->m_Name[0] != '\0') filer->MergeEntry(records[i]);
    filer->SaveInfoFile();
}

// The copy of src in dir named by MakeCopyName; NULL when there is none.
std::unique_ptr<CFileObj> CopyNamed(CFileObj* dir, const CFileObj* src)
{
    const char* name = MakeCopyName(dir, src);
    if (name == nullptr) return nullptr;
    return std::make_unique<CFileObj>(dir, name, 0);
}

enum class Outcome { Copy, Skip, Fail };

// The rules for a destination that exists: a copy of itself gets a copy
// name; otherwise the user's overwrite answer decides. `dst` may be
// replaced.
Outcome ResolveExisting(CFileObj* src, CFileObj* dir, std::unique_ptr<CFileObj>& dst, CFileData* const* records,
                        int recordCount)
{
    IAppDelegate* app = PlayerState().m_AppDelegate;
    const std::string name = OrEmpty(dst->GetName());
    if (!ChildExists(dir, name.c_str())) return Outcome::Copy;
    if (SameRealPath(dst.get(), src)) {
        dst = CopyNamed(dir, src);
        return dst ? Outcome::Copy : Outcome::Fail;
    }
    if (app->m_overwritecheck != 0) {
        View()->setWait(true, "", false);
        const std::string text = Format("「%s」を上書きしますか？", name.c_str());
        if (app->m_CopyFileNum - app->m_CopyFileNo < 2) {
            app->m_overwrite = ShowMessage(text, 18) == 1 ? 1 : 0;
        } else {
            const int answer = PlayerState().m_Questions != nullptr
                                   ? PlayerState().m_Questions->AskOverwriteAll(text.c_str())
                                   : (ShowMessage(text, 18) == 1 ? 0 : 1);
            if (answer >= 0 && answer <= 3) {
                app->m_overwrite = (answer == 0 || answer == 2) ? 1 : 0;
                if (answer >= 2) app->m_overwritecheck = 0;
            }
        }
    }
    if (app->m_overwrite == 0) {
        for (int i = 0; i < recordCount; ++i)
            if (records[i] != nullptr && name == records[i]->m_Name) records[i]->m_Name[0] = '\0';
        CountDone(src, dir);
        return Outcome::Skip;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(View()->Mutex());
        if (CQrvFiler* filer = ModelShowing(dir)) {
            const int index = filer->FindEntry(dst.get());
            if (index >= 0) filer->DeleteThumbnail(index);
        }
    }
    // A link in the destination is replaced, never written through: the
    // link itself goes and a new object names the now free entry.
    if (IsLocalLinkEntry(dir, name.c_str())) {
        unlink(LocalChildPath(dir, name.c_str()).c_str());
        dst = std::make_unique<CFileObj>(dir, name.c_str(), 0);
    }
    return Outcome::Copy;
}

// Fail (reported, the operation stops) for a destination that cannot be
// named. For a source folder, the
// destination folder, made and listed as made by this operation; Skip for
// a folder the operation made itself (a copy into its own subfolder meets it
// in the listing); a copy of itself gets a copy name.
Outcome PrepareDestination(CFileObj* src, CFileObj* dir, std::unique_ptr<CFileObj>& dst, bool folder)
{
    if (folder && dst->IsValid()) {
        if (PlayerState().m_AppDelegate->isExcludeCopyDir(src)) return Outcome::Skip;
        if (SameRealPath(dst.get(), src)) dst = CopyNamed(dir, src);
    }
    if (!dst || !dst->IsValid()) {
        FailOperation();
        return Outcome::Fail;
    }
    if (folder) {
        dst->MkDir();
        PlayerState().m_AppDelegate->addToExcludeCopyDir(dst.get());
    }
    return Outcome::Copy;
}

// Status text, then the bytes; a failure is reported and stops the
// operation. True when the copy is complete (not failed, not stopped).
bool CopyWithStatus(const char* title, CFileObj* src, CFileObj* dst)
{
    IAppDelegate* app = PlayerState().m_AppDelegate;
    const int mb = static_cast<int>(src->GetCopySize(dst) / 1048576);
    std::string text;
    if (app->m_CopyFileNum < 2) {
        text = Format("%s:「%s」(%dMB)", title, OrEmpty(src->GetName()), mb);
    } else {
        app->m_CopyFileNo += 1;
        text = Format("%s(%d/%d):「%s」(%dMB)", title, app->m_CopyFileNo, app->m_CopyFileNum, OrEmpty(src->GetName()),
                      mb);
    }
    View()->setWait(true, text.c_str(), false);
    if (CopyFileData(src, dst) == 0) FailOperation();
    if (!View()->GetStopReq()) return true;
    dst->Remove();
    return false;
}

// The existing-destination rules, then the copy: Copy when the file was
// copied, Skip when it was left (and counted as done), Fail when the
// operation ends (failed or stopped; no partial file stays).
Outcome TransferFile(const char* title, CFileObj* src, CFileObj* dir, std::unique_ptr<CFileObj>& dst,
                     CFileData* const* records, int recordCount)
{
    const Outcome outcome = ResolveExisting(src, dir, dst, records, recordCount);
    if (outcome == Outcome::Fail) FailOperation();
    if (outcome != Outcome::Copy) return outcome;
    return CopyWithStatus(title, src, dst.get()) ? Outcome::Copy : Outcome::Fail;
}

// Counts and sizes of a list, folders recursively (never through a local
// symbolic link).
template <typename T, typename Fn>
T SumOver(CFileObj* const* list, int count, Fn perFile)
{
    T sum = 0;
    for (int i = 0; i < count; ++i) {
        if (IsFolderToEnter(list[i])) {
            DirList children(list[i]);
            sum += SumOver<T>(children.items, static_cast<int>(children.count), perFile);
        } else {
            sum += perFile(list[i]);
        }
    }
    return sum;
}

void EndOperation(CFileObj* dir, CFileData* const* records, int recordCount, bool switchModel)
{
    std::lock_guard<std::recursive_mutex> lock(View()->Mutex());
    CQrvFiler* filer = RealModel();
    if (records != nullptr && recordCount > 0 && filer != nullptr) {
        if (!switchModel) {
            MergeRecords(filer, records, recordCount);
        } else {
            const std::string current = filer->GetCurDir() != nullptr ? filer->GetCurDir()->GetRealPath() : "";
            filer->SetDir(dir->GetRealPath());
            MergeRecords(filer, records, recordCount);
            if (!current.empty()) filer->SetDir(current.c_str());
        }
    }
    View()->setWait(false, nullptr, false);
    View()->updateDisplay();
}

void RefreshCurrent()
{
    std::lock_guard<std::recursive_mutex> lock(View()->Mutex());
    if (CQrvFiler* filer = RealModel()) {
        filer->Refresh();
        filer->SaveInfoFile();
    }
    View()->updateDisplay();
}

}  // namespace

void SetFileQuestions(IFileQuestions* questions) { PlayerState().m_Questions = questions; }
IFileQuestions* GetFileQuestions() { return PlayerState().m_Questions; }

bool IsPlainFileName(const char* name)
{
    if (name == nullptr || name[0] == '\0') return false;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
    return std::strpbrk(name, "/\\") == nullptr;
}

void IAppDelegate::clearExcludeCopyDir() { m_ExcludeCopyDir.clear(); }

bool IAppDelegate::isExcludeCopyDir(const CFileObj* file) const
{
    const char* path = file->GetRealPath();
    for (const auto& dir : m_ExcludeCopyDir)
        if (std::strcmp(dir->GetRealPath(), path) == 0) return true;
    return false;
}

void IAppDelegate::addToExcludeCopyDir(const CFileObj* file)
{
    m_ExcludeCopyDir.push_back(std::make_unique<CFileObj>(*file));
}

uint32_t CountCopyFiles(CFileObj* const* list, int count)
{
    return SumOver<uint32_t>(list, count, [](CFileObj*) { return 1u; });
}

double GetCopyTotalSize(CFileObj* const* list, int count, const CFileObj* dir)
{
    return SumOver<double>(list, count, [dir](CFileObj* file) { return static_cast<double>(file->GetCopySize(dir)); });
}

const char* MakeCopyName(const CFileObj* dir, const CFileObj* src)
{
    static char result[1024];
    const std::string name = OrEmpty(src->GetName());
    const size_t dot = name.rfind('.');
    auto* folder = const_cast<CFileObj*>(dir);
    for (int n = 1; n <= kMaxCopyNumbers; ++n) {
        std::string candidate;
        if (dot != std::string::npos) {
            candidate = name.substr(0, dot) + kCopySuffix + std::to_string(n) + "." + name.substr(dot + 1);
        } else {
            candidate = name + kCopySuffix + std::to_string(n);
        }
        // Longer names are refused: a cut name could split a character or
        // name another file.
        if (candidate.size() >= sizeof(result)) return nullptr;
        if (!ChildExists(folder, candidate.c_str())) {
            std::memcpy(result, candidate.c_str(), candidate.size() + 1);
            return result;
        }
    }
    return nullptr;
}

int CopyFileData(CFileObj* src, CFileObj* dst)
{
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyBlock]);
    // Within one side a link file is copied as itself, so the copy links to
    // the same movie and the bytes match what GetCopyTotalSize counted.
    const bool ownBytes = src->IsLink() && src->IsSameLocation(dst);
    if (!(ownBytes ? src->OpenReadNoLink() : src->OpenRead())) return 0;
    if (!dst->OpenWrite()) {
        src->Close();
        return 0;
    }
    int64_t remain = ownBytes ? src->GetCopySize(dst) : src->GetSize();
    int result = 1;
    while (remain > 0) {
        const int32_t block = remain < kCopyBlock ? static_cast<int32_t>(remain) : kCopyBlock;
        if (src->Read(buffer.get(), 0, block) != block || dst->Write(buffer.get(), 0, block) != block) {
            result = 0;
            break;
        }
        remain -= block;
        PlayerState().m_AppDelegate->m_CopyFileCurSize += block;
        SetProgress();
        if (View()->GetStopReq()) break;
    }
    src->Close();
    dst->Close();
    return result;
}

void CopyFiles(const char* title, CFileObj* const* list, int count, CFileObj* dir, CFileData* const* records,
               int recordCount, int depth)
{
    IAppDelegate* app = PlayerState().m_AppDelegate;
    IThumbnailView* view = View();
    if (depth == 0) {
        view->setWait(true, "", true);
        app->clearExcludeCopyDir();
    }
    for (int i = 0; i < count; ++i) {
        CFileObj* src = list[i];
        const char* name = src->GetDisplayName();
        if (src->IsLink() && !src->IsSameLocation(dir)) {
            // A peer's target name becomes a local path: it must stay one
            // plain entry of the destination.
            const char* target = src->GetLinkTargetName();
            if (!IsPlainFileName(target)) {
                FailOperation();
                break;
            }
            const std::string question = Format(
                "リンクファイル(%s)はネットワーク転送できません\n\nリンク先(%s)をコピーしますか？",
                OrEmpty(src->GetDisplayName()), target);
            if (ShowMessage(question, 18) != 1) continue;
            name = target;
        }
        auto dst = std::make_unique<CFileObj>(dir, OrEmpty(name), 0);
        const bool folder = IsFolderToEnter(src);
        const Outcome prepared = PrepareDestination(src, dir, dst, folder);
        if (prepared == Outcome::Fail) break;
        if (prepared == Outcome::Skip) continue;
        if (folder) {
            DirList children(src);
            CopyFiles(title, children.items, static_cast<int>(children.count), dst.get(), nullptr, 0, depth + 1);
            if (view->GetStopReq()) break;
            continue;
        }
        const char* ownName = OrEmpty(src->GetName());
        const bool linkedFolder = IsLocalSymlink(src) && src->IsDir();
        const bool supported = std::strcmp(ownName, CQrvFiler::kInfoFileName) == 0 ||
                               (!linkedFolder && CVideoFile::IsSupported(src));
        if (!supported) {
            view->setWait(true, "", false);
            if (app->m_zemwarn != 0) {
                const std::string text = Format(kUnsupported, ownName);
                if (i >= count - 1) {
                    ShowMessage(text, 1);
                } else if (PlayerState().m_Questions != nullptr ? PlayerState().m_Questions->WarnWithCheck(text.c_str())
                                                                : (ShowMessage(text, 1), false)) {
                    app->m_zemwarn = 0;
                }
            }
            CountDone(src, dir);
            continue;
        }
        const Outcome done = TransferFile(title, src, dir, dst, records, recordCount);
        if (done == Outcome::Fail) break;
        if (done == Outcome::Skip) continue;
        if (depth == 0 && records != nullptr && recordCount > 0) RefreshCurrent();
    }
    if (depth == 0) {
        EndOperation(dir, records, recordCount, false);
        app->clearExcludeCopyDir();
    }
}

void MoveFiles(const char* title, CFileObj* const* list, int count, CFileObj* dir, CFileData* const* records,
               int recordCount, int depth)
{
    IAppDelegate* app = PlayerState().m_AppDelegate;
    IThumbnailView* view = View();
    if (depth == 0) app->clearExcludeCopyDir();
    for (int i = 0; i < count; ++i) {
        CFileObj* src = list[i];
        if (src->IsServerRoot(nullptr)) {
            ShowMessage(Format("「%s」は移動できません", OrEmpty(src->GetDisplayName())), 1);
            continue;
        }
        auto dst = std::make_unique<CFileObj>(dir, OrEmpty(src->GetDisplayName()), 0);
        if (src->IsSameLocation(dst.get())) {
            if (!src->Rename(dst.get()))
                ShowMessage(Format("「%s」は移動出来ませんでした", OrEmpty(src->GetName())), 1);
            continue;
        }
        if (depth == 0) view->setWait(true, "", true);
        const bool folder = IsFolderToEnter(src);
        const Outcome prepared = PrepareDestination(src, dir, dst, folder);
        if (prepared == Outcome::Fail) break;
        if (prepared == Outcome::Skip) continue;
        if (folder) {
            {
                DirList children(src);
                MoveFiles(title, children.items, static_cast<int>(children.count), dst.get(), records, recordCount,
                          depth + 1);
            }
            if (view->GetStopReq()) break;
            // Files the user chose to keep (or that failed) stay with their
            // folder: only an emptied folder goes.
            DirList left(src);
            if (left.count == 0) src->Remove();
            continue;
        }
        if (IsLocalSymlink(src)) {
            CountDone(src, dir);
            continue;
        }
        const Outcome done = TransferFile(title, src, dir, dst, records, recordCount);
        if (done == Outcome::Fail) break;
        if (done == Outcome::Skip) continue;
        src->Remove();
        if (depth == 0 && records != nullptr && recordCount > 0) RefreshCurrent();
    }
    if (depth == 0) EndOperation(dir, records, recordCount, true);
}

void MoveFilesToLibrary(CFileObj* const* list, int count, CFileObj* dir)
{
    for (int i = 0; i < count; ++i) {
        CFileObj* src = list[i];
        if (!src->IsDir() && !CVideoFile::IsSupported(src)) {
            ShowMessage(Format(kUnsupported, OrEmpty(src->GetName())), 1);
            continue;
        }
        const std::string to = Format("%s/%s", dir->GetRealPath(), OrEmpty(src->GetDisplayName()));
        // Never replaces a library file of the same name.
        if (!RenameNoReplace(src->GetPath(), to.c_str()))
            ShowMessage(Format("%sの移動は失敗しました", src->GetPath()), 1);
    }
    std::lock_guard<std::recursive_mutex> lock(View()->Mutex());
    View()->updateDisplay();
}

void LinkFilesToLibrary(CFileObj* const* list, int count, CFileObj* dir)
{
    for (int i = 0; i < count; ++i) {
        CFileObj* src = list[i];
        if (!CVideoFile::IsSupported(src)) {
            ShowMessage(Format(kUnsupported, OrEmpty(src->GetName())), 1);
            continue;
        }
        if (!src->CreateLinkIn(dir->GetRealPath(), OrEmpty(src->GetDisplayName())))
            ShowMessage(Format("%sへのリンク作成は失敗しました", src->GetPath()), 1);
    }
    std::lock_guard<std::recursive_mutex> lock(View()->Mutex());
    View()->updateDisplay();
}

}  // namespace zemplayer
