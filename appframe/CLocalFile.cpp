#include "CLocalFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "FsUtil.h"
#include "LinkFile.h"

namespace {

// Serialises folder listings across the process. Plain: a listing makes
// entries (paths, link files read) but never lists again while it holds it.
std::mutex g_DirListMutex;

bool StatPath(const char* path, struct stat* st) { return path[0] != '\0' && stat(path, st) == 0; }

int64_t SizeOf(const char* path)
{
    struct stat st;
    if (!StatPath(path, &st) || S_ISDIR(st.st_mode)) return 0;
    // Unreadable files count as 0, as for a file that cannot be opened.
    if (access(path, R_OK) != 0) return 0;
    return static_cast<int64_t>(st.st_size);
}

const char* AfterLastOf(const std::string& s, const char* seps)
{
    if (s.empty()) return nullptr;
    size_t at = s.find_last_of(seps);
    if (at == std::string::npos) return nullptr;
    return s.c_str() + at + 1;
}

}  // namespace

CLocalFile::CLocalFile() = default;

CLocalFile::CLocalFile(const char* path)
{
    SetPath(path);
    TestLink();
}

CLocalFile::CLocalFile(const char* folder, const char* name)
{
    SetPath(std::string(folder) + "/" + name);
    TestLink();
}

void CLocalFile::SetPath(const std::string& path)
{
    if (path.size() > kMaxPathBytes) {
        m_Valid = false;
        m_Path.clear();
        return;
    }
    m_Path = path;
}

void CLocalFile::TestLink()
{
    m_LinkFlag = 0;
    m_LinkTarget.clear();
    if (m_Path.empty()) return;
    char target[kLinkTargetBytes];
    if (!ReadLinkFile(m_Path.c_str(), target)) return;
    m_LinkTarget = target;
    m_LinkFlag = 1;
    struct stat st;
    // A link to a folder is an ordinary file to the library.
    if (StatPath(target, &st) && S_ISDIR(st.st_mode)) m_LinkFlag = 0;
}

const char* CLocalFile::GetName() const { return AfterLastOf(m_Path, "/\\"); }

const char* CLocalFile::GetLinkTargetName() const { return AfterLastOf(m_LinkTarget, "/"); }

bool CLocalFile::IsDir() const
{
    struct stat st;
    return StatPath(GetRealPath(), &st) && S_ISDIR(st.st_mode);
}

bool CLocalFile::IsFile() const
{
    struct stat st;
    return StatPath(GetRealPath(), &st) && !S_ISDIR(st.st_mode);
}

bool CLocalFile::Exists() const
{
    struct stat st;
    return StatPath(GetRealPath(), &st);
}

int64_t CLocalFile::GetSize() const { return SizeOf(GetRealPath()); }

int64_t CLocalFile::GetOwnSize() const { return SizeOf(m_Path.c_str()); }

bool CLocalFile::Rename(const CLocalFile* to) const
{
    if (to == nullptr || m_Path.empty() || to->m_Path.empty()) return false;
    return RenameNoReplace(m_Path.c_str(), to->m_Path.c_str());
}

bool CLocalFile::Remove() const
{
    if (m_Path.empty()) return false;
    if (IsDir()) return rmdir(m_Path.c_str()) == 0;
    return remove(m_Path.c_str()) == 0;
}

bool CLocalFile::MkDir() const { return !m_Path.empty() && mkdir(m_Path.c_str(), 0755) == 0; }

bool CLocalFile::CreateLink() const
{
    if (m_Path.empty()) return false;
    return CreateNumberedLinkFile(GetRealPath(), m_Path.c_str());
}

bool CLocalFile::CreateLinkIn(const char* folder, const char* name) const
{
    if (m_Path.empty()) return false;
    std::string base = std::string(folder) + "/" + name;
    return CreateNumberedLinkFile(GetRealPath(), base.c_str());
}

void CLocalFile::GetDirList(CLocalFile*** list, uint32_t* count) const
{
    *list = nullptr;
    *count = 0;
    std::lock_guard<std::mutex> lock(g_DirListMutex);
    if (m_Path.empty()) return;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(m_Path.c_str()), closedir);
    if (!dir) return;
    std::vector<CLocalFile*> kept;
    bool anyRead = false;
    while (dirent* e = readdir(dir.get())) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        anyRead = true;
        auto* entry = new CLocalFile(m_Path.c_str(), e->d_name);
        if (!entry->IsValid()) {
            delete entry;  // a name that makes the path too long cannot be reached
            continue;
        }
        if (entry->IsLink()) {
            struct stat st;
            if (stat(entry->m_LinkTarget.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
                delete entry;
                continue;
            }
        }
        kept.push_back(entry);
    }
    if (!anyRead) {
        *list = nullptr;
        return;
    }
    *list = new CLocalFile*[kept.empty() ? 1 : kept.size()];
    for (size_t i = 0; i < kept.size(); ++i) (*list)[i] = kept[i];
    *count = static_cast<uint32_t>(kept.size());
}
