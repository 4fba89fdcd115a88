#pragma once
// What the folder model (CQrvFiler) needs of the program that shows it: the
// other computers' libraries that stand at the top of the library, and how
// the program's play settings are kept in an entry's record. The program
// hands its host to the model when it makes the model; a model without one
// shows no other computers and keeps no play settings.

#include <vector>

class CFileData;
class CFileObj;
struct tagPlayerConfig;

class IFolderHost {
public:
    virtual ~IFolderHost() = default;
    // Appends the other computers' libraries to show at the top of the
    // library, as file objects the model then owns; none when the program
    // shows no other computers. Called each time the top folder is listed.
    virtual void AddServerEntries(std::vector<CFileObj*>& entries) = 0;
    // Copies the play settings into the entry's record.
    virtual void StorePlayParam(CFileData& rec, const tagPlayerConfig& config) = 0;
    // Copies the record's play settings into `config`. The record may come
    // from anyone's cache file: only values the dialogs can set reach it.
    virtual void LoadPlayParam(const CFileData& rec, tagPlayerConfig& config) = 0;
};
