// The folder listings of the delivery pages: the movie library as the web
// player browses it, the user folder whose files are downloaded under
// "/user/", and the upload setting.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "AFUtil.h"
#include "CFileObj.h"
#include "CHttpServer.h"
#include "CQrvFiler.h"
#include "DeliveryServer.h"
#include "HttpRequestGuard.h"
#include "JsonText.h"
#include "PathUtil.h"
#include "ServerGlue.h"

namespace screnvo {

namespace {

constexpr const char* kLibraryName = "ライブラリ";
constexpr const char* kServerTitle = "配信 - Screnvo";
constexpr const char* kStoppedTitle = "機能停止中";
constexpr const char* kNoFilesText = "配信ファイルなし";
constexpr int kFolderType = 100;
constexpr int kSoundOnlyType = 3;
constexpr int kResumableFlag = 16;

}  // namespace

namespace {

// Values joined with ';' (none before the first). The lists are split at
// ';' and each item is %xx-decoded by the pages, so ';' and '%' inside an
// item are written %3B and %25.
class CItemList {
public:
    void Add(const char* item)
    {
        if (m_Count++ > 0) m_Text += ';';
        for (const char* p = item != nullptr ? item : ""; *p != '\0'; ++p) {
            if (*p == ';') {
                m_Text += "%3B";
            } else if (*p == '%') {
                m_Text += "%25";
            } else {
                m_Text += *p;
            }
        }
    }
    void Add(int value) { Add(std::to_string(value).c_str()); }
    const std::string& Text() const { return m_Text; }
    int Count() const { return m_Count; }

private:
    std::string m_Text;
    int m_Count = 0;
};

}  // namespace

bool CDeliveryServer::IsInsideLibrary(const char* path) const { return RealPathIsInside(m_LibRoot.c_str(), path); }

int64_t CDeliveryServer::RouteListings(tagHttpRequest* request, const std::string& path)
{
    if (path == "/libfolder") return ReplyLibraryPage(request);
    if (path == "/zemserver.json") {
        char value[4096];
        std::string folder = "/";
        if (GetQueryValueAll(request->m_Query, "D=", value, sizeof(value))) {
            if (const char* inner = std::strstr(value, "D="); inner != nullptr) folder = HttpUrlDecode(inner + 2);
        }
        std::string json;
        if (!MakeLibraryJson(folder, &json)) return DeliveryNotFound(request);
        return ReplyJson(request, json);
    }
    if (path == "/filelist.json") return ReplyJson(request, MakeFileListJson());
    if (path == "/uploader.json") {
        CJsonText json;
        const bool linked = m_Links.settings != nullptr;
        const tagServerSetting config = GetConfig();
        json.AddInt("useuploader", linked && config.useuploader != 0 ? 1 : 0);
        // The folder's own name only: its path (the account's home folder
        // among it) is nothing a browser needs.
        char name[1024] = {};
        if (linked) GetLastPathName(config.uploaderpath, name);
        json.Add("uploaderpath", name);
        return ReplyJson(request, json.Finish());
    }
    return -1;
}

int64_t CDeliveryServer::ReplyLibraryPage(tagHttpRequest* request)
{
    std::string webData;
    {
        std::lock_guard<std::mutex> lock(m_ConfigMutex);
        webData = m_WebData;
    }
    const std::string page = webData + "/vdirectory.html";
    char* real = realpath(page.c_str(), nullptr);
    if (real == nullptr) return DeliveryNotFound(request);
    FILE* f = std::fopen(real, "rb");
    std::free(real);
    if (f == nullptr) return DeliveryNotFound(request);
    std::vector<char> body;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), f)) > 0) body.insert(body.end(), chunk, chunk + n);
    std::fclose(f);
    request->m_Status = 200;
    request->m_StatusText = "OK";
    *request->m_ModifiedTime = -1;
    *request->m_ExpiresTime = -1;
    // The whole page, whatever range was asked: no total, so it goes out as
    // a plain 200 and not as a partial reply that holds more than it names.
    return SetHttpReplyBody(request, body.data(), body.size());
}

bool CDeliveryServer::MakeLibraryJson(const std::string& folder, std::string* out)
{
    const bool on = LibraryOn();
    std::string joined;
    // Neither ".." nor a link may take the listing out of the library.
    if (on && (m_LibRoot.empty() || !ConfinePathBelow(m_LibRoot.c_str(), folder, &joined))) return false;

    const int levels = GetPathLevelNum(folder.c_str());
    CItemList names;
    names.Add(kLibraryName);
    for (int k = 1; k < levels; k++) names.Add(GetPathLevelName(folder.c_str(), k));

    CItemList types;
    CItemList entries;
    int count = -1;
    if (on) {
        // The player's commands move the same model: one at a time.
        std::lock_guard<std::mutex> audio(m_AudioMutex);
        std::lock_guard<std::mutex> library(m_LibraryMutex);
        m_Filer->SetDir(joined.c_str());
        for (int i = 0; i < m_Filer->GetCount(); i++) {
            CFileObj* file = m_Filer->GetFileObjAt(i);
            if (file == nullptr) continue;
            // Links leading out of the library are not shown (nor opened).
            if (!IsInsideLibrary(file->GetPath())) continue;
            int type;
            if (m_Filer->IsFolderEntry(i) != 0) {
                type = kFolderType;
            } else {
                type = m_Filer->GetMovieType(i);
                if (type == 2 && CAFUtil::GetFrameRate(file->GetRealPath()) == 0.0) type = kSoundOnlyType;
                if (m_Filer->GetSuspendPos(i) > 0) type += kResumableFlag;
            }
            types.Add(type);
            // The whole name: the display form cuts at '<' (a peer's marks),
            // which would leave the page a name it cannot open.
            entries.Add(file->IsRemote() ? m_Filer->GetDispName(i) : file->GetName());
        }
        count = entries.Count();
    }
    CJsonText json;
    json.AddInt("CategoryPathNum", levels);
    json.Add("CategoryPath_Name", names.Text());
    json.Add("MyServerName", kServerTitle);
    json.AddInt("FileListNum", count);
    json.Add("FileList_Type", types.Text());
    json.Add("FileList_Name", entries.Text());
    *out = json.Finish();
    return true;
}

std::string CDeliveryServer::MakeFileListJson()
{
    bool use;
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(m_ConfigMutex);
        use = m_UseUserFolder;
        folder = m_UserFolder;
    }
    CItemList names;
    CItemList addresses;
    std::string title = kStoppedTitle;
    if (use) {
        std::vector<std::string> list;
        if (DIR* dir = opendir(folder.c_str()); dir != nullptr) {
            while (const dirent* entry = readdir(dir)) {
                if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
                    list.emplace_back(entry->d_name);
                }
            }
            closedir(dir);
        }
        std::sort(list.begin(), list.end());
        for (const std::string& name : list) {
            if (name[0] == '.') continue;
            const std::string full = folder + "/" + name;
            struct stat st {};
            // lstat: a link (the alias of this system) is no regular file.
            if (lstat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ResolveAliasPath(full.c_str()) != nullptr) {
                continue;
            }
            names.Add(name.c_str());
            addresses.Add(("user/" + name).c_str());
        }
        const size_t slash = folder.rfind('/');
        const std::string shortName = slash != std::string::npos ? folder.substr(slash + 1) : folder;
        char text[1024];
        if (names.Count() > 0) {
            std::snprintf(text, sizeof(text), "%s - ファイル数:%d", shortName.c_str(), names.Count());
        } else {
            std::snprintf(text, sizeof(text), "%s - %s", shortName.c_str(), kNoFilesText);
        }
        title = text;
    }
    CJsonText json;
    json.Add("MyTitle", title);
    json.AddInt("FileListNum", names.Count());
    json.Add("FileList_Name", names.Text());
    json.Add("FileList_URL", addresses.Text());
    return json.Finish();
}

}  // namespace screnvo
