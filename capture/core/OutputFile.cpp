/*
 * Checks that an output file can be written by opening it for writing and closing it again, with
 * one retry after making the desktop folder.
 */
#include "OutputFile.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace screnvo {

bool CreateOutputFile(const std::string& path, const std::string& desktopFolder)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f && !desktopFolder.empty()) {
        const std::filesystem::path folder = std::filesystem::path(path).parent_path();
        std::error_code ec;
        // The parent must equal the desktop folder itself; a missing subfolder of it is not made.
        if (!folder.empty() && folder == std::filesystem::path(desktopFolder) && !std::filesystem::exists(folder, ec) &&
            std::filesystem::create_directories(folder, ec))
            f = std::fopen(path.c_str(), "wb");
    }
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace screnvo
