// Any bytes as a command line: words split at NUL bytes, read by the option
// parser into a fresh settings record.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ConvOptions.h"

using namespace zemconv;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The parser prints help texts and messages; keep them off the terminal.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024) return 0;
    std::vector<std::string> words{"zemconv"};
    std::string cur;
    for (size_t i = 0; i < size && words.size() < 400; ++i) {
        if (data[i] == 0) {
            words.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(static_cast<char>(data[i]));
        }
    }
    if (!cur.empty()) words.push_back(cur);
    std::vector<const char*> argv;
    for (const std::string& w : words) argv.push_back(w.c_str());

    auto param = std::make_unique<tagConvParam>();
    InitConvParam(param.get());
    int32_t status = 0;
    const int32_t goOn = ReadConvOptions(static_cast<int>(argv.size()), argv.data(), param.get(), &status);
    if (goOn) {
        if (param->innum < 0 || param->innum > kConvMaxInputs) __builtin_trap();
        if (param->amapnum > kConvMaxMaps || param->vmapnum > kConvMaxMaps) __builtin_trap();
        if (std::memchr(param->outpath, 0, kConvPathLen) == nullptr) __builtin_trap();
        (void)GetFileTypeFromExt(param->outpath);
    } else if (status != 0 && status != 255) {
        __builtin_trap();
    }
    return 0;
}
