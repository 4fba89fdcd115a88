// The flat functions through which the controller, the capture sources and
// the tool windows reach Screnvo's two servers (the delivery web server and
// the ZEM server). Callers never touch the server objects themselves.
#pragma once

#include <cstdint>

// Delivery web server. None of them shows a message: the caller does.
int DeliveryServer_Start();
void DeliveryServer_ApplySetting();
// Channel 0 recording monitor, 1 camera, 2 magnifier, 3 clip viewer,
// 4 remote capture. Pixels are 32-bit, width x height, rows top first and
// exactly width x 4 bytes apart; NULL clears the channel. The server copies.
void DeliveryServer_PutFrame(int channel, const uint32_t* pixels, int width, int height);
// Sound sources 1 screen recording, 2 sound-input monitor, 3 camera,
// 4 remote capture; anything else is ignored.
void DeliveryServer_PutSound(int source, const uint8_t* pcm, int bytes, int rate, int channels, int bits);
void DeliveryServer_Stop();
void DeliveryServer_LoadAudioImage();

// ZEM server for ZEMPlayer peers.
bool ZEMServer_Start();
void ZEMServer_Stop();
