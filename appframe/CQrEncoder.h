#pragma once
// CQrEncoder: QR Code model 2 symbols (versions 1 to 40, error-correction
// levels L, M, Q and H, the four data modes and the eight data masks).
// The program chooses its own segmentation of the text: runs of numeric,
// alphanumeric, Shift JIS Kanji and other bytes, then merged where the
// merged form is shorter.
//
// Not locked: one thread at a time per object. The tables are the
// standard's.

#include <cstdint>

class CQrEncoder {
public:
    enum Level : int32_t { kLevelL = 0, kLevelM = 1, kLevelQ = 2, kLevelH = 3 };
    enum Mode : uint8_t { kModeNumeric = 0, kModeAlnum = 1, kModeByte = 2, kModeKanji = 3 };
    static constexpr int kMaxSize = 177;
    static constexpr int kMaxDataCodewords = 2956;
    static constexpr int kMaxCodewords = 3706;
    static constexpr int kMaxDataBits = kMaxDataCodewords * 8;

    CQrEncoder();

    // Makes the symbol of `text`: level 0-3; version 1-40, or 0 for the
    // smallest that holds the data; with `autoExtend` a larger version than
    // the one asked for is taken when the data needs it; mask 0-7, or -1 to
    // choose the mask of the lowest penalty. A length below 1 means the
    // text ends at its NUL. Returns 1, or 0 when the text is empty or does
    // not fit (the symbol is then not valid).
    int EncodeData(int level, int version, bool autoExtend, int mask, const char* text, int length);

    // The symbol after a successful EncodeData.
    int GetVersion() const { return m_Version; }
    int GetSize() const { return m_Size; }
    int GetMask() const { return m_Mask; }
    int GetLevel() const { return m_Level; }
    // 1 dark, 0 light; column and row from the top left, 0 outside.
    int Module(int column, int row) const;
    // The bits of the segments, before the terminator and the padding.
    int GetDataBits() const { return m_SegmentBits; }
    int GetSegmentCount() const { return m_SegCount; }
    int GetSegmentMode(int index) const { return m_SegMode[index]; }
    int GetSegmentLength(int index) const { return m_SegLength[index]; }

    // Data codewords of a version at a level (the standard's capacity).
    static int DataCodewords(int version, int level);

private:
    // Segments and writes the data with the count widths of a version
    // group (0: 1-9, 1: 10-26, 2: 27-40); false when beyond the largest
    // capacity.
    bool EncodeSegments(const uint8_t* text, int length, int group);
    void Segment(const uint8_t* text, int length, int group);
    void MergeNumericAlnum(int group);
    void MergeIntoBytes(int group);
    void RemoveSegment(int index);
    void PutBits(uint32_t value, int bits);
    void MakeCodewords();
    void PlaceFunctionPatterns();
    void PlaceCodewords();
    void ApplyMask(int mask);
    void PlaceFormat(int mask);
    int Penalty() const;
    void SetFunction(int column, int row, bool dark);

    int32_t m_Level = 0;
    int32_t m_Version = 0;
    int32_t m_Mask = -1;
    int32_t m_Size = 0;
    // Bit 0 dark; during encoding bit 1 marks function modules.
    uint8_t m_Matrix[kMaxSize][kMaxSize];
    // Bits written into m_Data (-1 when the data overflowed).
    int32_t m_DataBits = 0;
    int32_t m_SegmentBits = 0;
    uint8_t m_Data[kMaxDataCodewords];
    int32_t m_SegCount = 0;
    uint8_t m_SegMode[kMaxDataCodewords];
    int32_t m_SegLength[kMaxDataCodewords];
    int32_t m_CodewordCount = 0;
    uint8_t m_Codewords[kMaxCodewords];
    uint8_t m_Work[153];
};
