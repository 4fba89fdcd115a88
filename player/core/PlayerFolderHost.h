#pragma once
// The player's side of the folder model (IFolderHost): the stored servers at
// the top of the library while the network settings mount them, the play
// settings of tagPlayerConfig in an entry's record, and the thumbnail engine
// the model's owner hands over with it.

#include <memory>
#include <vector>

#include "IFolderHost.h"

class IVideoFile;

namespace zemplayer {

class CPlayerFolderHost final : public IFolderHost {
public:
    // Takes ownership of the engine (may be NULL).
    explicit CPlayerFolderHost(IVideoFile* engine = nullptr);
    ~CPlayerFolderHost() override;
    CPlayerFolderHost(const CPlayerFolderHost&) = delete;
    CPlayerFolderHost& operator=(const CPlayerFolderHost&) = delete;

    void AddServerEntries(std::vector<CFileObj*>& entries) override;
    void StorePlayParam(CFileData& rec, const tagPlayerConfig& config) override;
    void LoadPlayParam(const CFileData& rec, tagPlayerConfig& config) override;

private:
    std::unique_ptr<IVideoFile> m_Engine;
};

}  // namespace zemplayer
