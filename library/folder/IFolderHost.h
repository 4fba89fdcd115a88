#pragma once
// What the folder model (CQrvFiler) needs of the program that shows it: the
// other computers' libraries that stand at the top of the library. The
// program hands its host to the model when it makes the model; a model
// without one shows no other computers.

#include <vector>

class CFileObj;

class IFolderHost {
public:
    virtual ~IFolderHost() = default;
    // Appends the other computers' libraries to show at the top of the
    // library, as file objects the model then owns; none when the program
    // shows no other computers. Called each time the top folder is listed.
    virtual void AddServerEntries(std::vector<CFileObj*>& entries) = 0;
};
