#pragma once
// The packed thumbnail coder's shared tables and plane coder, apart from
// CQrvImage so that the tests can check the tables and a plane's bit stream.

#include <cstddef>
#include <cstdint>
#include <vector>

struct tagQrvTables {
    int32_t basis[8][8];     // C[u][x]
    int32_t basisByX[8][8];  // the same, as [x][u]
    int32_t quant[8][8];     // Q[v][u]
    uint8_t bitLength[1024];
    uint8_t zigzag[64];  // scan position -> row * 8 + column
};

// Built once per process on first use; read-only afterwards.
const tagQrvTables& QrvTables();

// Codes one PW x PH byte plane (PW, PH multiples of 8) and returns its
// coded bytes (the length the packed form records).
std::vector<uint8_t> QrvPackPlane(const uint8_t* samples, int pw, int ph);

// Decodes one plane's bit stream of `length` bytes into PW x PH samples;
// bits past the data read as zero. False when a symbol length above 10 is
// met (the coder never writes one).
bool QrvUnpackPlane(const uint8_t* data, size_t length, int pw, int ph, uint8_t* samples);
