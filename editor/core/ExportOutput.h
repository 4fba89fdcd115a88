#pragma once
// The file an export writes. An export never writes onto one of its own
// inputs (a clip of the edit list, a transition's mask, a file of the
// mixer), and it never deletes or replaces a file at its output's name
// before its result is complete: it writes a temporary file beside the
// output (same folder, so the final move is a rename on one file system)
// and renames it over the output only at its end. A refused, failed or
// unfinished export therefore leaves whatever was at the output's name as
// it was.
//
// Threads: begin on the thread that starts the export (it may show a
// message); commit and discard on the export's thread at its end.

#include <string>
#include <vector>

namespace zemcut {

class AppDelegate;

// The converter's text for an output that is one of the inputs.
extern const char kExportOutputIsInput[];

// Every file an export of the edit list reads: the clips and transition
// masks of the list, and the mixer's files.
std::vector<std::string> ExportInputs(AppDelegate& app);

class ExportOutput {
public:
    ExportOutput() = default;
    ExportOutput(const ExportOutput&) = delete;
    ExportOutput& operator=(const ExportOutput&) = delete;
    // An export that never reached commit leaves nothing behind.
    ~ExportOutput() { discard(); }

    // Checks `path` against the export's inputs and makes the temporary
    // file beside it. false after showing a message: kExportOutputIsInput
    // when the output is an input, `notWritable` when no file can be made
    // in the output's folder. Nothing at `path` is touched either way.
    bool begin(AppDelegate& app, const char* path, const char* notWritable);
    // The same for a tool that writes one file from inputs of its own (the
    // mixer dialog, the audio change) and tells the user in its own way.
    // Both refuse an output's name that holds something other than a
    // regular file (a device, a FIFO, a folder), which the final rename
    // would replace, as not writable.
    enum class Start { Ok, IsInput, NotWritable };
    Start begin(const std::vector<std::string>& inputs, const char* path);
    // The name the export writes (the temporary file); empty before begin.
    const std::string& workPath() const { return m_Work; }
    const std::string& target() const { return m_Target; }
    // Moves the finished file over the output. false when the move failed
    // (the temporary file is removed then, the old output stays). A file
    // that is still empty (nothing was written) replaces nothing.
    bool commit();
    // An export that failed after writing: what it wrote is kept when no
    // file is at the output's name (the user gets what there is), and
    // dropped when one is (the old file stays as it was).
    void keepUnlessReplacing();
    // Removes the temporary file; the output's name is left as it was.
    void discard();

private:
    std::string m_Target;
    std::string m_Work;
};

}  // namespace zemcut
