#pragma once
// The sound-input monitor: flat functions over the one global
// screnvo::CSound, plus the monitor's sound input (a RecordEx capture whose
// blocks reach the sound router as source 2, and from there
// RecMon_PutSound).
//
// States: not chosen (at launch), chosen and stopped, chosen and running.
// A selection keeps running or stopped as it was, restarting the output in
// between; selecting NULL stops and leaves nothing chosen; a failed search
// by name changes nothing.
//
// Threads: the main thread, except RecMon_PutSound (the capture thread).

#include <cstdint>
#include <memory>

#include "MonitorSound.h"

namespace screnvo {

// The output names the monitor knows besides the device names.
extern const char kRecMonWebOutput[];      // "配信Webページ": delivery channel 0
extern const char kRecMonDefaultOutput[];  // "規定の出力デバイス": the default output
extern const char kRecMonDefaultInput[];   // "規定の入力デバイス": matches no device

// Makes the global monitor output playing by the settings `settings`
// publishes (called once at launch; a second call replaces the first,
// stopped). `settings` must outlive the monitor.
void RecMon_Create(const RecMonSettingsSource& settings);
// Tests: installs a monitor output made by the test.
void RecMon_Install(std::unique_ptr<screnvo::CSound> sound);
// Ends the monitor and its input and frees the output (exit, tests).
void RecMon_Destroy();
// The global output, or NULL before RecMon_Create.
screnvo::CSound* RecMon_Sound();

// A new array (free it with RecMon_FreeOutDevList) and its count.
int32_t RecMon_GetOutDevList(tagAudioDevListItem** list);
void RecMon_FreeOutDevList(tagAudioDevListItem* list);  // NULL accepted
const tagAudioDevListItem* RecMon_GetCurOutDev();
void RecMon_SelectOutDev(const tagAudioDevListItem* item);
// kRecMonWebOutput, kRecMonDefaultOutput or a device name (exact bytes);
// false, with nothing changed, when no device has the name.
bool RecMon_SelectOutDevByName(const char* name);
void RecMon_Start();  // only when chosen and not running: 2, 44100, 16
void RecMon_Stop();   // the output only
// Interleaved 16-bit stereo PCM at 44100 Hz; dropped unless running.
void RecMon_PutSound(const void* pcm, uint32_t bytes);
bool RecMon_IsRunning();
bool RecMon_IsChosen();

// The monitor's input and output together, as the controller's settings
// name them: the input capture (re)started from `inDevName` (empty or
// kRecMonDefaultInput: the default input), then RecMon_Start. 0 when the
// input capture runs, -1 otherwise (the output is started either way).
int RecMon_Start(const char* inDevName);
// The input capture started with a device name (empty: the default
// input); false when nothing can be captured.
bool RecMon_StartInput(const char* inDevName);
void RecMon_StopInput();
bool RecMon_InputRunning();

}  // namespace screnvo
