#include "PlayerState.h"

namespace zemplayer {

tagPlayerState& PlayerState()
{
    // Never destroyed: the device and connection threads may still reach
    // it while the process ends, after any static order at exit.
    // Value-initialised: the settings records are plain bytes that start
    // as zeros, as the files they are read from do.
    static tagPlayerState* state = new tagPlayerState();
    return *state;
}

void PublishSoundSettings(const std::lock_guard<std::mutex>& /*writing*/)
{
    tagPlayerState& state = PlayerState();
    state.m_PublishedSound.Publish(state.m_Config.m_Sound);
}

tagSoundSettings LockedSoundSettings()
{
    tagPlayerState& state = PlayerState();
    const std::lock_guard<std::mutex> lock(state.m_SoundWriteLock);
    return state.m_Config.m_Sound;
}

tagRemoteView LockedRemoteView()
{
    tagPlayerState& state = PlayerState();
    const std::lock_guard<std::mutex> lock(state.m_SoundWriteLock);
    const tagPlayerConfig& c = state.m_Config;
    return {c.m_SpeedIndex, c.m_VideoRatio, c.m_VideoAspect, c.m_PlayAllNo};
}

}  // namespace zemplayer
