// Points where the frame codecs join the container. Until the frame codecs
// take these bodies over, a reader delivers raw chunk bytes only and a writer
// has no Huffman write threads to wait for.

#include "AviFile.h"

int32_t CAviFile::OpenFrameDecoder() { return 0; }

void CAviFile::CloseFrameDecoder() {}

void CAviFile::WaitHuffmanWriteIdle() {}

void CAviFile::StopHuffmanWriteThreads() {}
