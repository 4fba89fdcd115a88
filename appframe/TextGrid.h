#pragma once
// A character grid for laying out text: width x height byte cells, 0 = empty.

#include <cstddef>
#include <cstdint>

struct tagTextGrid {
    int32_t width;
    int32_t height;
    uint8_t* cells;  // width * height bytes, owned
};

// New grid with every cell 0; NULL for a size that is not positive or above
// 16M cells.
tagTextGrid* CreateTextGrid(int width, int height);
void DeleteTextGrid(tagTextGrid* grid);
// Writes the text's bytes from cell (x, y) on, running on into the
// following rows and stopping at the grid's last cell (or at once for a
// start outside the grid). Returns strlen(text).
int PutTextGrid(tagTextGrid* grid, int x, int y, const char* text);
// One line per row, each cut after its last non-empty cell, empty cells
// before that shown as spaces, lines joined by line feeds (none after the
// last). dst holds dstSize bytes; the text is cut to fit and terminated.
// A grid needs at most height * (width + 1) bytes.
void TextGridToString(const tagTextGrid* grid, char* dst, size_t dstSize);
