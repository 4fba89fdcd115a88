#pragma once
// CLocalFile: a path on the local disk as the file access layer and the
// library servers see it. It resolves link files, answers stat-like
// questions, lists folders, renames, removes and creates folders and link
// files. An object belongs to one thread at a time; folder listings are
// serialised process-wide.
//
// Paths are stored byte for byte as given (file names are byte-exact on
// Linux; see MakeNFCPath for comparing and showing them). A path longer
// than 1023 bytes is refused, never cut: the object is then empty and every
// operation on it fails.

#include <cstdint>
#include <string>

class CLocalFile {
public:
    CLocalFile();
    explicit CLocalFile(const char* path);
    // "%s/%s" of folder and name.
    CLocalFile(const char* folder, const char* name);
    ~CLocalFile() = default;
    CLocalFile(const CLocalFile&) = default;
    CLocalFile& operator=(const CLocalFile&) = default;

    // False when the path given was refused as too long.
    bool IsValid() const { return m_Valid; }
    // The stored path (for a link, the link file itself).
    const char* GetPath() const { return m_Path.c_str(); }
    // The effective path: the link target when the link flag is set.
    const char* GetRealPath() const { return m_LinkFlag != 0 ? m_LinkTarget.c_str() : m_Path.c_str(); }
    // 1 when the stored path is a link file whose target is not a folder.
    bool IsLink() const { return m_LinkFlag != 0; }
    // The target read from the link file (also for a link to a folder);
    // empty when the file is not a link file.
    const char* GetLinkTarget() const { return m_LinkTarget.c_str(); }
    // Text after the last "/" or "\" of the stored path; NULL when none.
    const char* GetName() const;
    // Text after the last "/" of the link target; NULL when none.
    const char* GetLinkTargetName() const;

    bool IsDir() const;          // the effective path is a folder
    bool IsFile() const;         // it exists and is not a folder
    bool Exists() const;         // stat of the effective path succeeds
    int64_t GetSize() const;     // size of the effective path, 0 when unreadable
    int64_t GetOwnSize() const;  // size of the stored path (the link file itself)

    // Moves the stored path to the other object's stored path. Never goes
    // through a link to its target and never replaces an existing entry:
    // false when the destination exists or the rename fails.
    bool Rename(const CLocalFile* to) const;
    // rmdir of the stored path when the effective path is a folder, else
    // remove of the stored path: removing a link removes only the link file.
    bool Remove() const;
    bool MkDir() const;  // mode 0755
    // A new link file pointing at the effective path, named after the stored
    // path: "%s.zelnk", or "%s_%d.zelnk" with the first free number.
    bool CreateLink() const;
    // The same in another folder, named "%s/%s.zelnk" of folder and name.
    bool CreateLinkIn(const char* folder, const char* name) const;

    // Lists the folder of the stored path: one new CLocalFile per entry
    // except "." and "..", in reading order, hidden names included. A link
    // file whose target is missing is left out (and left on the disk: the
    // target's disk may only be unmounted). The array (new[]) and its
    // objects belong to the caller. *list NULL and *count 0 when the folder
    // cannot be read; the array may be non-NULL with count 0.
    void GetDirList(CLocalFile*** list, uint32_t* count) const;

private:
    void SetPath(const std::string& path);
    void TestLink();

    std::string m_Path;
    int32_t m_LinkFlag = 0;
    std::string m_LinkTarget;
    bool m_Valid = true;
};
