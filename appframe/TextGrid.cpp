/*
 * Keeps a byte grid as one row-major array, which is why text written past the end of a row simply
 * continues on the next. A cell value of 0 means empty, and TextGridToString relies on that to
 * trim rows and fill gaps. A grid from CreateTextGrid owns its cells and must go back through
 * DeleteTextGrid.
 */
#include "TextGrid.h"

#include <cstring>
#include <string>

tagTextGrid* CreateTextGrid(int width, int height)
{
    if (width <= 0 || height <= 0) return nullptr;
    // Multiplied in 64 bits, since 65536 x 65536 would overflow an int before the limit is tested.
    int64_t cells = static_cast<int64_t>(width) * height;
    if (cells > (int64_t{1} << 24)) return nullptr;
    auto* grid = new tagTextGrid;
    grid->width = width;
    grid->height = height;
    grid->cells = new uint8_t[static_cast<size_t>(cells)]();
    return grid;
}

void DeleteTextGrid(tagTextGrid* grid)
{
    if (grid == nullptr) return;
    delete[] grid->cells;
    delete grid;
}

int PutTextGrid(tagTextGrid* grid, int x, int y, const char* text)
{
    size_t len = strlen(text);
    if (grid != nullptr && x >= 0 && y >= 0 && x < grid->width && y < grid->height) {
        int64_t total = static_cast<int64_t>(grid->width) * grid->height;
        // In a grid 5 wide, "abcd" put at (3, 1) starts at cell 8, so "ab" ends row 1 and "cd"
        // opens row 2.
        int64_t at = static_cast<int64_t>(y) * grid->width + x;
        for (size_t i = 0; i < len && at < total; ++i, ++at) grid->cells[at] = static_cast<uint8_t>(text[i]);
    }
    // The full length is returned even when the text was cut or nothing was written.
    return static_cast<int>(len);
}

void TextGridToString(const tagTextGrid* grid, char* dst, size_t dstSize)
{
    if (dstSize == 0) return;
    std::string out;
    if (grid != nullptr) {
        for (int y = 0; y < grid->height; ++y) {
            const uint8_t* row = grid->cells + static_cast<size_t>(y) * grid->width;
            // Ends at -1 for an empty row, which then gives an empty line. Cells a, 0, b, 0, 0
            // give "a b".
            int last = grid->width - 1;
            while (last >= 0 && row[last] == 0) --last;
            if (y > 0) out.push_back('\n');
            for (int x = 0; x <= last; ++x) out.push_back(row[x] == 0 ? ' ' : static_cast<char>(row[x]));
        }
    }
    // The cut counts bytes and keeps one for the NUL; the early return for size 0 keeps dstSize -
    // 1 from wrapping.
    size_t n = out.size() < dstSize - 1 ? out.size() : dstSize - 1;
    memcpy(dst, out.data(), n);
    dst[n] = '\0';
}
