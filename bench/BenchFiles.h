#pragma once
// Files the benchmarks read: made once per run in the caller's folder.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

// `mb` MB of bytes that differ from block to block (so no layer can skip
// reading them), written 1 MB at a time.
inline void WriteBenchFile(const std::filesystem::path& path, uint64_t mb)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (uint64_t i = 0; i < mb; ++i) {
        for (size_t k = 0; k < block.size(); k += 4096) block[k] = static_cast<char>(i + k);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}
