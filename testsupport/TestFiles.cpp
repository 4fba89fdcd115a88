// Temporary folders and whole-file helpers of the tests.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "TestSupport.h"

namespace fs = std::filesystem;

namespace zemtest {

TempDir::TempDir()
{
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    // temp_directory_path reports an error when, for example, TMPDIR names something that is not a
    // folder.
    if (ec) base = "/tmp";
    std::string tmpl = (base / "zem-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside tmpl itself, so tmpl holds the real name afterwards. On
    // failure m_Dir stays empty, which tells the destructor that there is nothing to remove.
    if (mkdtemp(tmpl.data()) != nullptr) m_Dir = tmpl;
}

TempDir::~TempDir()
{
    if (m_Dir.empty()) return;
    std::error_code ec;
    // Folders made unreadable by a test are opened up again first.
    for (auto it = fs::recursive_directory_iterator(m_Dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // is_directory and permissions both follow links, so without the is_symlink test a link to
        // a folder elsewhere would have its target's mode changed. The mode is widened before
        // increment tries to enter the folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // Runs even when the walk above stopped early; with ec passed, file system errors do not throw
    // out of the destructor.
    fs::remove_all(m_Dir, ec);
}

const std::string& ScratchDir()
{
    // A function-local static: made on first use, removed when the process ends.
    static const TempDir dir;
    return dir.Dir();
}

std::string Scratch(const std::string& name) { return ScratchDir() + "/" + name; }

std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    // For an empty or unopened file this inserts nothing and sets only the fail state of s, so
    // str() still gives "".
    s << f.rdbuf();
    return s.str();
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

bool WriteFileText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(f);
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    // symlink_status looks at the link itself, not its target. A failure such as a denied parent
    // folder gives a type other than not_found but sets ec, so it counts as absent.
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace zemtest
