#pragma once
// What a web application built on CHttpServer checks before it trusts a
// request from a browser: that the request names this machine (a page on the
// internet whose name is re-pointed at this machine must not read it), that
// a path taken from the request stays inside a given folder, and the
// readings of query values. Any thread; no state is kept.

#include <cstddef>
#include <cstdint>
#include <string>

struct tagHttpRequest;

// The Host value (with or without ":port") names this machine: one of its
// IPv4 addresses (read at the call), 127.0.0.1, "localhost", or its host
// name exactly (as set, or its first label); names compared without regard
// to case. Its name followed by any domain does not: anyone can point such a
// name here. An empty or absent Host does not either.
bool HttpHostNamesThisMachine(const char* host);
// An absent (empty) Origin passes; a present one must be "http://" + host.
bool HttpOriginMatchesHost(const char* origin, const char* host);
// Both checks on the request's Host and Origin: false means 403 Forbidden.
bool IsHttpRequestForThisMachine(const tagHttpRequest* request);

// Whether another site's page made the request (a link, a picture, a form
// there): its Sec-Fetch-Site is "cross-site", or its Referer names another
// host than the request's Host. A request that changes state is refused
// then, as a foreign Origin is; the pages of this server send neither.
bool HttpRequestComesFromAnotherSite(const tagHttpRequest* request);

// '%' with two hexadecimal digits becomes that byte (NUL included, which
// the path checks refuse); '+' and every other byte stay as they are.
std::string HttpUrlDecode(const char* text);

// The value after the first occurrence of `key` in the query: up to the
// next '&' (toEnd false) or to the end of the query, '&' included (toEnd
// true); at most 4095 characters, not decoded. False when the key is absent.
bool HttpQueryValue(const char* query, const char* key, bool toEnd, std::string* value);

// Joins a decoded path from a browser ("/Music/a.zem", "" or "/" for the
// folder itself) to `root`, and accepts it only when it stays inside root:
// no "." or ".." component, no NUL, no backslash, fewer than 1024 bytes
// joined, and the real path of its deepest existing part (symbolic links
// resolved) lies in the real path of root at a separator boundary, so a
// link inside root that leads out of it is not followed. On success *joined
// is root + the path with its duplicate '/' removed (no trailing '/').
bool ConfinePathBelow(const char* root, const std::string& path, std::string* joined);
// Whether the real path of `path` (symbolic links resolved) lies in the real
// path of `root` at a separator boundary; false when either does not exist.
// Listings leave out the entries for which it is false: a link inside a
// served folder that leads out of it is neither shown nor followed.
bool RealPathIsInside(const char* root, const char* path);
// Whether `path` is a symbolic link that leads out of `root` (or nowhere):
// the entries of a listing that it leaves out.
bool IsLinkLeadingOut(const char* root, const char* path);

// A random id for a web client (a remote control, a web player user): 64
// bits from the system's random source, never 0 (0 means "none" to the
// pages). Guessing one is as hard as guessing 64 random bits.
uint64_t HttpRandomId();

// A raw text made fit for a one-line trace: control characters (below 0x20,
// and 0x7F) are written as '?'.
std::string TraceSafeText(const char* text);

// A new[] copy of the bytes stored as the request's reply body; returns the
// length to return from the callback.
int SetHttpReplyBody(tagHttpRequest* request, const void* data, size_t length);
