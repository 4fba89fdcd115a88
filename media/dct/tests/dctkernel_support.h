#pragma once
// Shared by the kernel tests and the long kernel comparison.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "BmpDctKernels.h"

// The codec's basis A, its transpose and the level offsets.
struct DctBasis {
    short a[64];
    short at[64];
    short level[8];
    DctBasis();
};

// Runs every kernel of both tables on `blocks` random blocks (codec and random
// matrices, random strides and unaligned starts, poisoned surroundings).
// Empty when all outputs agree to the bit, else what differed and the seed.
std::string CompareKernelTables(const tagDctKernelTable& ref, const tagDctKernelTable& simd, int blocks, uint32_t seed);
