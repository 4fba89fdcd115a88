#pragma once

#include <string>

namespace screnvo {

// Creates (or empties) the output file `path`. When its folder is missing
// and is the default desktop folder `desktopFolder`, the folder is made
// first: a fresh account has none. Any other missing folder is the user's
// mistake and gives false.
bool CreateOutputFile(const std::string& path, const std::string& desktopFolder);

}  // namespace screnvo
