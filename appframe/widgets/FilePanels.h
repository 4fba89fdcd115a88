#pragma once
// Open, save and folder panels. Main thread only. Title and prompt are
// UTF-8. A chosen path is copied with its NUL into the caller's buffer
// (kPanelPathBytes by convention); a cancelled panel, or a path too long for
// the buffer, leaves the buffer untouched and returns 0.

#include <cstdint>
#include <functional>

class QFileDialog;

constexpr int kPanelPathBytes = 1024;

// Allowed extensions are the entries of `types` up to its first NULL (at most
// 128 entries; no NULL among the first 128 gives an empty list).
int OpenFilePanelTypes(const char* title, const char* prompt, char* path, const char** types);
int OpenFilePanel(const char* title, const char* prompt, char* path);
// On success *count paths in a new[] array of new[] kPanelPathBytes buffers,
// owned by the caller. Paths too long for a buffer are left out.
bool OpenFilesPanel(const char* title, const char* prompt, uint32_t* count, char*** paths);
int OpenFolderPanel(const char* title, const char* prompt, char* path);
// g_DialogCount is one higher while the panel runs. Screnvo's buffer holds
// 512 bytes.
int SaveFilePanel(const char* name, char* path);

// Tests drive the panels through this hook: it is called with the panel once
// it is shown, and answers by selecting files and accepting or rejecting.
void SetFilePanelDriverForTest(std::function<void(QFileDialog*)> driver);
