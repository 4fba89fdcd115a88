#pragma once
// The table of content types by file extension behind
// CHttpServer::GetContentType, built once on first use (thread-safe).

#include <cstddef>

const char* LookupHttpContentType(const char* path);
// Number of {extension, type} pairs (for tests).
size_t CountHttpContentTypePairs();
