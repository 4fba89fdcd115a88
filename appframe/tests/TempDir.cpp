/*
 * Makes a uniquely named folder for a test and later deletes it with its content, next to small
 * helpers for whole-file reads and writes.
 */
#include "TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

TempDir::TempDir()
{
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/zem-appframe-XXXXXX";
    // mkdtemp replaces the X's inside the string, so tmpl then holds the real name. On failure the
    // path stays empty, and the destructor does nothing.
    if (mkdtemp(tmpl.data()) != nullptr) m_Path = tmpl;
}

TempDir::~TempDir()
{
    if (m_Path.empty()) return;
    std::error_code ec;
    // Folders made unreadable by a test are opened up again first.
    for (auto it = std::filesystem::recursive_directory_iterator(
             m_Path, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_Path, ec);
}

bool WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A file that cannot be opened reads as an empty string.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool FileExists(const std::string& path)
{
    std::error_code ec;
    // The link itself is examined, so a symbolic link with a missing target counts as existing.
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}
