#pragma once
// ZEM video frame payloads: the stored and Huffman forms, the run-length
// words of difference frames, the key-frame running sums and the split of
// an eight-part Huffman stream over decode threads. Shared by the file
// reader and writer of this library and by every other reader of ZEM
// frames (the player's decoders, network streams), so that the format has
// one implementation.
//
// Payload of one video chunk (little-endian words):
//   0 parts: 0 stored, 1 one Huffman stream, 8 eight Huffman parts
//   4 length word: bits 0-28 L, bit 29 key, bit 30 packed YV12, bit 31 Huffman
//   8 stored: L content bytes
//   8 Huffman: raw length R, then from bit 96 the table header and the codes,
//     up to byte 8 + L; eight parts: 8 u32 part starts (bit positions from
//     payload bit 0) at 8 + L, then a zero pad byte when 8 + L is odd.
//
// Run-length words (difference frames): a word whose top byte is 0x77 says
// "the next word applies to the next n = low 24 bits 4-byte groups"; any
// other word applies to the next group alone. A single word with top byte
// 0x77 travels as the run {0x77000001, word}.

#include <cstddef>
#include <cstdint>

class CHuffman;

namespace zemriff::codec {

class JobPool;

constexpr uint32_t kKeyBit = 0x20000000u;
constexpr uint32_t kYV12Bit = 0x40000000u;
constexpr uint32_t kHuffmanBit = 0x80000000u;
constexpr uint32_t kLengthMask = 0x1FFFFFFFu;
constexpr uint32_t kRunMark = 0x77000000u;
constexpr uint32_t kMaxRun = 0xFFFFFFu;

enum class Content { YV12, RGB24, RGB32, Dct, None };
Content ContentOfCodec(int32_t codec);
// Whether the codec's Huffman header is the frequency table ("ZEM0", "ZEM1").
bool UsesFreqTable(int32_t codec);
// 0-8 for "ZEM0".."ZEM8", -1 otherwise.
int32_t CodecOfFourCC(uint32_t fcc);

// Room for a payload of `contentBytes` content: the stored form, or a
// Huffman form (written only when smaller) with its header, part table,
// pad and the coder's 3 spare bytes.
size_t PayloadCapacity(size_t contentBytes);
// Room for the run-length words of `contentBytes` difference bytes.
size_t RunLengthCapacity(size_t contentBytes);

// Codes `content` into `out` as the Huffman form when that is smaller than
// the stored form, else as the stored form. flags are the length-word bits
// besides L and bit 31. Returns the payload size (the pad byte included).
// out holds PayloadCapacity(n).
// The DCT codecs' file forms (dct set) never carry bit 31 (the parts word
// says Huffman) and may use one part (parts 1: no part table, no pad).
// pad false leaves out the pad byte after an odd eight-part stream (the
// network DCT chunks). counts, when the caller has them (EstimatePayload
// of the same content), are content's byte counts: it is not read twice.
uint32_t BuildPayload(CHuffman& huff, const uint8_t* content, uint32_t n, uint32_t flags, bool freqTable, uint8_t* out,
                      bool dct = false, uint32_t parts = 8, bool pad = true, const uint64_t* counts = nullptr);
// The stored form {0, n | flags, content}; returns n + 8. content may be
// out + 8 (nothing is moved then).
uint32_t StoredPayload(const uint8_t* content, uint32_t n, uint32_t flags, uint8_t* out);
// Size the eight-part form of content would take (estimate from the code
// lengths; exact), or UINT32_MAX when it would not be smaller than stored.
// counts, when given, receives content's byte counts (for BuildPayload).
uint32_t EstimatePayload(CHuffman& huff, const uint8_t* content, uint32_t n, bool freqTable,
                         uint64_t* counts = nullptr);

// Byte-wise a - b and a + b (modulo 256) into dst. Large frames go to the
// pixel library's workers; small ones, and callers that already run in
// parallel (onCaller), stay on the calling thread.
void SubBytes(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t n, bool onCaller);
void AddBytes(const uint8_t* a, const uint8_t* b, uint8_t* dst, size_t n, bool onCaller);

// Key-frame deltas: every byte from `group` on minus the byte `group`
// places before it (out must not overlap in). Undo adds them back in place
// (a running sum that runs across row ends).
void MakeKeyDeltas(const uint8_t* in, uint8_t* out, size_t n, size_t group);
void UndoKeyDeltas(uint8_t* buf, size_t n, size_t group);

// What the run-length words do to their target groups.
enum class RunOp {
    Expand,  // write the words (a run of 0 writes zeros)
    Add,     // add byte-wise; a run of 0 leaves its groups alone
    Sub,     // subtract byte-wise (a step back), as Add
};
// Applies `words` run-length words from `in` to `target` of targetBytes
// bytes, seen as (targetBytes + 3) / 4 groups; a last group shorter than 4
// bytes takes only the bytes it has. Returns the number of groups the words
// cover, or -1 when they do not fit the target or a run lacks its word;
// target is left as it was then (Add and Sub undo what they did).
// With a pool of two or more threads, a long Add or Sub is split over them (the
// same bytes and result).
int64_t ApplyRunLength(const uint8_t* in, uint32_t words, uint8_t* target, size_t targetBytes, RunOp op,
                       JobPool* pool = nullptr);
// The run-length words of the byte difference cur - prev over `words`
// groups (4 * words bytes of each read): the words ZEMRunLengthCode makes
// of SubBytes(cur, prev), without the difference in memory.
uint32_t RunLengthCodeDifference(const uint8_t* cur, const uint8_t* prev, uint32_t words, uint8_t* out);

// One piece of an eight-part Huffman stream for one decode thread: its
// bytes go to out + outOffset, decoded from data bit startBit.
struct HuffmanPart {
    uint32_t outOffset;
    uint32_t startBit;
    uint32_t count;
};

// Decode threads for eight-part streams. The table is built before
// DecodeParts is called and is only read while it runs.
class PartDecoder {
public:
    virtual ~PartDecoder() = default;
    // 2, 4 or 8 splits the parts over that many threads; anything else
    // decodes on the caller.
    virtual int32_t PartThreads() const = 0;
    // Decodes every part with huff from `data` (dataBytes readable) and
    // returns only when all are done: true when all of them decoded.
    virtual bool DecodeParts(CHuffman& huff, const uint8_t* data, int32_t dataBytes, uint8_t* out,
                             const HuffmanPart* parts, int32_t count) = 0;
};

// The Huffman body of a payload: `data` is payload + 8 (dataBytes = L),
// holding the raw length and, from bit 32, the table and codes. partTable
// is the eight part starts (at payload + 8 + L) or null for one stream.
// tableKind 0 frequency table, 1 bit-length table. Returns the raw length
// decoded into out, or -1 when damaged (raw length beyond capacity, a bad
// table, part starts out of order or outside the data, codes that end
// early). Never reads outside data, dataBytes and the part table, never
// writes beyond capacity.
int64_t DecodeHuffmanBody(const uint8_t* data, uint32_t dataBytes, const uint8_t* partTable, uint8_t* out,
                          uint32_t capacity, int32_t tableKind, CHuffman& huff, PartDecoder* threads);

// Content of a payload of `size` bytes into out (at most capacity bytes);
// -1 when damaged. With threads, eight-part payloads are decoded by parts.
// dct: Huffman coded exactly when the parts word is not 0 (bit 31 unused).
int64_t DecodePayload(const uint8_t* p, uint32_t size, uint8_t* out, uint32_t capacity, bool freqTable, CHuffman& huff,
                      PartDecoder* threads, bool dct = false);

}  // namespace zemriff::codec
