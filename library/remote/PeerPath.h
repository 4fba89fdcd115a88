#pragma once
// A peer's path (UTF-16LE, "\" separators, leading "\") to a local path
// below the shared library folder. Peers reach nothing outside that folder:
// the path must begin with "\", is split on "\" only, and empty, "." and
// ".." components or ones holding "/" or NUL are refused; the result, with
// symbolic links resolved, must still lie below the library folder.

#include <cstddef>
#include <cstdint>
#include <string>

// `root` is the library folder (no trailing "/"). True and *local set when
// the path is acceptable by its form alone; a trailing "\" is dropped, and
// "\" alone is the library folder itself.
bool MapPeerPath(const std::string& root, const uint8_t* utf16, size_t bytes, std::string* local);

// True when `local` resolves (symbolic links followed) to the library folder
// or below it; for a path that does not exist yet its folder is resolved
// instead. `rootReal` is the realpath of the library folder.
bool IsBeneathLibrary(const std::string& rootReal, const std::string& local);

// True when the resolved path `real` is the resolved folder `folderReal` or
// lies below it.
bool IsAtOrBelow(const std::string& folderReal, const char* real);
