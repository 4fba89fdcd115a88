// Link files, HTTP request values, addresses, words and pseudo-paths from
// untrusted bytes: nothing may read or write outside its buffers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CFileObj.h"
#include "FormatUtil.h"
#include "LinkFile.h"
#include "StrUtil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 8192) return 0;
    char target[kLinkTargetBytes];
    ParseLinkFileBytes(data, size, target);

    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str();  // up to the first NUL, as every caller hands text
    ParseHttpDate(text.c_str());
    int64_t start = 0;
    int64_t end = 0;
    ParseByteRange(text.c_str(), &start, &end);
    GetMultipartFileName(text.c_str());
    ParseIPv4Address(text.c_str(), nullptr);
    GetSemicolonItem(text.c_str(), static_cast<int>(size % 4));
    GetValueAfterEqual(text.c_str());
    char word[16];
    GetWordAt(text.c_str(), static_cast<int>(size % 5), word, sizeof(word));
    std::vector<char> line(text.begin(), text.end());
    line.push_back('\0');
    char* words[8];
    SplitWords(line.data(), words, 8);
    std::vector<char> sub(text.size() + 2);
    StrSubCopyUTF8(text.c_str(), 0, static_cast<int>(text.size()), sub.data());
    MakeRemotePathOf(text.c_str());
    ParsePeerFromPath(text.c_str());
    return 0;
}
