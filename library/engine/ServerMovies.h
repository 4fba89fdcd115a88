#pragma once
// The library server's movie streams over the player's movie access layer
// (CZEMPlayerJNI): what CZEMServer asks through IZEMServerMovies.

#include <functional>
#include <memory>

#include "ZEMServerMovies.h"

class CZEMPlayerJNI;

class CServerMovies : public IZEMServerMovies {
public:
    // rotation, when given, is read at every stream open and handed to the
    // system decoder (CZEMPlayerJNI::OpenForStream); else the player's setting.
    explicit CServerMovies(std::function<int32_t()> rotation = {});
    ~CServerMovies() override;

    double GetFrameRate(const char* path) override;
    int32_t OpenForStream(const char* path, uint32_t* handle) override;
    bool GetAudioFormat(uint32_t handle, uint8_t* format, uint32_t* value) override;
    bool GetVideoFormat(uint32_t handle, uint8_t* header, uint32_t* fourcc) override;
    double GetAllSec(uint32_t handle) override;
    double GetCurSec(uint32_t handle) override;
    void GetAudioLevel(uint32_t handle, uint32_t* left, uint32_t* right) override;
    void CloseStream(uint32_t handle) override;
    void StartPlay(uint32_t handle, double speed) override;
    void StopPlay(uint32_t handle) override;
    void SeekTo(uint32_t handle, double seconds) override;
    CQrvImage* CurrentFrame(uint32_t handle) override;
    void StartEncode(uint32_t handle, int32_t mode, int32_t quality, int32_t height, int32_t rate) override;
    bool GetAudio(uint32_t handle, uint32_t length, bool adpcm, std::vector<uint8_t>* out) override;
    bool GetEncodedVideo(uint32_t handle, std::vector<uint8_t>* out) override;

private:
    std::unique_ptr<CZEMPlayerJNI> m_Jni;
    std::function<int32_t()> m_Rotation;
};
