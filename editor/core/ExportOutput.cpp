/*
 * Picks a temporary name for an export's result and moves the finished file over the real output
 * at the end. begin compares the output with the inputs, then creates the empty temporary file.
 * From there m_Work carries the state: while it holds a name, a file waits to be resolved by
 * commit, keepUnlessReplacing or discard, each of which leaves it empty. The destructor's discard
 * then finds nothing to do.
 */
#include "ExportOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "AppDelegate.h"
#include "EditorState.h"
#include "FileTree.h"
#include "MixAudioApi.h"

namespace zemcut {

const char kExportOutputIsInput[] = "Output File Is An Input File";

std::vector<std::string> ExportInputs(AppDelegate& app)
{
    std::vector<std::string> inputs;
    const EditList list = app.editListSnapshot();
    for (int32_t i = 0; i < list.count(); ++i) {
        const tagPlayList& it = list[i];
        // For a transition only the mask in m_SubPath counts as an input.
        if (it.m_Kind != kItemTransition && it.m_FilePath[0]) inputs.emplace_back(it.m_FilePath);
        if (it.m_SubPath[0]) inputs.emplace_back(it.m_SubPath);
    }
    if (EditorState().m_MixAudio)
        for (int32_t i = 0; i < EditorState().m_MixAudio->GetFileNum(); ++i)
            if (const char* p = EditorState().m_MixAudio->GetPath(i); p && p[0]) inputs.emplace_back(p);
    return inputs;
}

bool ExportOutput::begin(AppDelegate& app, const char* path, const char* notWritable)
{
    const Start r = begin(ExportInputs(app), path);
    if (r == Start::IsInput) app.host()->ShowMessage(kExportOutputIsInput, 1);
    if (r == Start::NotWritable && notWritable) app.host()->ShowMessage(notWritable, 1);
    return r == Start::Ok;
}

ExportOutput::Start ExportOutput::begin(const std::vector<std::string>& inputs, const char* path)
{
    // An object used a second time first drops the temporary file of its earlier run.
    discard();
    m_Target = path ? path : "";
    std::vector<const char*> names;
    for (const std::string& s : inputs) names.push_back(s.c_str());
    if (PathIsOneOf(m_Target.c_str(), names.data(), static_cast<int>(names.size()))) return Start::IsInput;
    // The rename at the end would replace whatever has the output's name:
    // a device, a FIFO or a folder there is no file to write over.
    struct stat target;
    // A failing stat passes here, since a new output normally has no file yet.
    if (::stat(m_Target.c_str(), &target) == 0 && !S_ISREG(target.st_mode)) return Start::NotWritable;
    // ".NAME.XXXXXX.EXT" beside the output: hidden, the same extension, and
    // made with O_EXCL so that it is ours alone; mode 0666 under the umask
    // like any file the export would have made.
    const size_t slash = m_Target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : m_Target.substr(0, slash + 1);
    const std::string leaf = slash == std::string::npos ? m_Target : m_Target.substr(slash + 1);
    const size_t dot = leaf.find_last_of('.');
    // A leading dot starts no extension: ".clip" is all stem. "/v/clip.mp4" gives a work name like
    // "/v/.clip.03fa2c.mp4".
    const std::string stem = dot == std::string::npos || dot == 0 ? leaf : leaf.substr(0, dot);
    const std::string ext = dot == std::string::npos || dot == 0 ? "" : leaf.substr(dot);
    std::random_device seed;
    std::mt19937 rng(seed());
    // An empty leaf (no path, or one ending in a slash) skips the loop and is refused.
    for (int attempt = 0; attempt < 100 && !leaf.empty(); ++attempt) {
        char tag[16];
        std::snprintf(tag, sizeof(tag), "%06x", static_cast<unsigned>(rng() & 0xFFFFFFu));
        const std::string work = folder + "." + stem + "." + tag + ext;
        const int fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            m_Work = work;
            return Start::Ok;
        }
        // Only a name collision is worth another tag; other errors, such as a missing folder, end
        // the search.
        if (errno != EEXIST) break;
    }
    return Start::NotWritable;
}

bool ExportOutput::commit()
{
    if (m_Work.empty()) return false;
    struct stat st;
    // True although nothing was moved: an empty result is no failure.
    if (::stat(m_Work.c_str(), &st) == 0 && st.st_size == 0) {
        discard();
        return true;
    }
    const bool ok = std::rename(m_Work.c_str(), m_Target.c_str()) == 0;
    if (!ok) ::unlink(m_Work.c_str());
    m_Work.clear();
    return ok;
}

void ExportOutput::keepUnlessReplacing()
{
    struct stat st;
    // lstat also sees a dangling link as an existing entry, and an error other than ENOENT counts
    // as "something may be there", so the result is dropped.
    if (!m_Work.empty() && ::lstat(m_Target.c_str(), &st) != 0 && errno == ENOENT)
        commit();
    else
        discard();
}

void ExportOutput::discard()
{
    if (m_Work.empty()) return;
    ::unlink(m_Work.c_str());
    m_Work.clear();
}

}  // namespace zemcut
