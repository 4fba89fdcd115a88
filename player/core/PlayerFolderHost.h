#pragma once
// The player's side of the folder model (IFolderHost): the stored servers at
// the top of the library while the network settings mount them, and the
// thumbnail engine the model's owner hands over with it. Also the play
// settings of the settings block as the model's record, and back.

#include <memory>
#include <vector>

#include "IFolderHost.h"
#include "PlayParam.h"

class IVideoFile;

namespace zemplayer {

struct tagPlayerConfig;

class CPlayerFolderHost final : public IFolderHost {
public:
    // Takes ownership of the engine (may be NULL).
    explicit CPlayerFolderHost(IVideoFile* engine = nullptr);
    ~CPlayerFolderHost() override;
    CPlayerFolderHost(const CPlayerFolderHost&) = delete;
    CPlayerFolderHost& operator=(const CPlayerFolderHost&) = delete;

    void AddServerEntries(std::vector<CFileObj*>& entries) override;

private:
    std::unique_ptr<IVideoFile> m_Engine;
};

// The block's run m_ReservedCC0 .. m_Sound is the record, byte for byte.
tagPlayParam PlayParamOf(const tagPlayerConfig& config);
void ApplyPlayParam(const tagPlayParam& param, tagPlayerConfig* config);
// PlayParamOf the program's block, read under the sound writers' lock (the
// run holds the sound settings, which other threads write). Any thread that
// holds no sound writer's lock.
tagPlayParam CurrentPlayParam();

}  // namespace zemplayer
