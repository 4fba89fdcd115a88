/*
 * Controls the single monitor kept in the capture state: which output is chosen, whether it runs,
 * and the sound input that feeds it. Captured input blocks go to the sound router through
 * InputSink, and RecMon_PutSound passes routed blocks on to the CSound. An output must be
 * installed and chosen before RecMon_Start has any effect. The input has its own running flag and
 * can start or stop without the output.
 */
#include "RecMon.h"

#include <atomic>
#include <cstring>
#include <string>

#include "CaptureState.h"
#include "InternalAudio.h"
#include "ScreenRecControl.h"

namespace screnvo {

const char kRecMonWebOutput[] = "配信Webページ";
const char kRecMonDefaultOutput[] = "規定の出力デバイス";
const char kRecMonDefaultInput[] = "規定の入力デバイス";

namespace {

tagCaptureMonitor& Monitor() { return CaptureState().m_Monitor; }

void InputSink(void*, const uint8_t* block, int32_t bytes)
{
    // The check comes before the cast, which would turn a negative count into a huge length.
    if (bytes > 0) xferSound(kSoundRecMon, block, uint32_t(bytes));
}

// Stops a running output around `change` and starts it again afterwards.
template <typename F>
void Restarting(F change)
{
    // The change has to happen while stopped, since CSound::Stop closes the device according to
    // the current selection. RecMon_Start checks m_Chosen again, so a change that clears it leaves
    // the output stopped.
    const bool was = Monitor().m_Running.load();
    if (was) RecMon_Stop();
    change();
    if (was) RecMon_Start();
}

}  // namespace

void RecMon_Create(const RecMonSettingsSource& settings)
{
    RecMon_Install(std::make_unique<screnvo::CSound>(settings));
}

void RecMon_Install(std::unique_ptr<screnvo::CSound> sound)
{
    tagCaptureMonitor& m = Monitor();
    RecMon_Stop();
    m.m_Sound = std::move(sound);
    // A new CSound carries no selection from the old one, so the output must be chosen again.
    m.m_Chosen = false;
}

void RecMon_Destroy()
{
    tagCaptureMonitor& m = Monitor();
    // The input ends before the output it feeds is freed.
    RecMon_StopInput();
    RecMon_Stop();
    m.m_Sound.reset();
    m.m_Input.reset();
    m.m_Chosen = false;
}

screnvo::CSound* RecMon_Sound() { return Monitor().m_Sound.get(); }

int32_t RecMon_GetOutDevList(tagAudioDevListItem** list)
{
    tagCaptureMonitor& m = Monitor();
    // Cleared first, so the caller can free the list even when there is no output object.
    if (list) *list = nullptr;
    return m.m_Sound ? m.m_Sound->GetOutDevList(list) : 0;
}

void RecMon_FreeOutDevList(tagAudioDevListItem* list) { delete[] list; }

const tagAudioDevListItem* RecMon_GetCurOutDev()
{
    tagCaptureMonitor& m = Monitor();
    return m.m_Sound ? m.m_Sound->GetCurOutDev() : nullptr;
}

void RecMon_SelectOutDev(const tagAudioDevListItem* item)
{
    Restarting([item] {
        Monitor().m_Chosen = item != nullptr;
        // A null item only clears m_Chosen; the CSound keeps its earlier selection.
        if (item && Monitor().m_Sound) Monitor().m_Sound->SelectOutDev(0, item);
    });
}

bool RecMon_SelectOutDevByName(const char* name)
{
    if (!Monitor().m_Sound || !name) return false;
    // The fixed names are compared first, so a device that bore one of them could not be picked by
    // name.
    const bool web = strcmp(name, kRecMonWebOutput) == 0;
    if (web || strcmp(name, kRecMonDefaultOutput) == 0) {
        Restarting([web] {
            Monitor().m_Chosen = true;
            Monitor().m_Sound->SelectOutDev(web ? 1 : 0, nullptr);
        });
        return true;
    }
    tagAudioDevListItem* list = nullptr;
    const int32_t count = RecMon_GetOutDevList(&list);
    bool found = false;
    for (int32_t i = 0; i < count && !found; ++i) {
        if (strcmp(list[i].name, name) != 0) continue;
        // The CSound copies the entry, so the list can be freed below.
        RecMon_SelectOutDev(&list[i]);
        found = true;
    }
    RecMon_FreeOutDevList(list);
    return found;
}

void RecMon_Start()
{
    tagCaptureMonitor& m = Monitor();
    if (!m.m_Sound || !m.m_Chosen || m.m_Running) return;
    m.m_Sound->Start(2, 44100, 16);
    // Set only after Start has built the rings; until then RecMon_PutSound drops its blocks. It is
    // set even if the device did not open.
    m.m_Running = true;
}

void RecMon_Stop()
{
    tagCaptureMonitor& m = Monitor();
    if (!m.m_Running) return;
    // Cleared before the rings go, so that later blocks are turned away here.
    m.m_Running = false;
    if (m.m_Sound) m.m_Sound->Stop();
}

void RecMon_PutSound(const void* pcm, uint32_t bytes)
{
    tagCaptureMonitor& m = Monitor();
    // The flag is the main thread's; the object's own lock and running
    // state keep a block that races a Stop harmless.
    if (m.m_Running && m.m_Sound) m.m_Sound->Write(static_cast<const uint8_t*>(pcm), bytes);
}

bool RecMon_IsRunning() { return Monitor().m_Running; }
bool RecMon_IsChosen() { return Monitor().m_Chosen; }

bool RecMon_StartInput(const char* inDevName)
{
    tagCaptureMonitor& m = Monitor();
    if (!m.m_Input) m.m_Input = std::make_unique<RecordEx>();
    m.m_Input->stop();
    const bool named = inDevName && *inDevName && strcmp(inDevName, kRecMonDefaultInput) != 0;
    // The default input: a capture device name that no device has makes
    // RecordEx take the default device.
    m.m_InputRunning = m.m_Input->record(0, named ? inDevName : kRecMonDefaultInput, 1.0, 100, InputSink, nullptr);
    return m.m_InputRunning;
}

void RecMon_StopInput()
{
    tagCaptureMonitor& m = Monitor();
    if (m.m_Input) m.m_Input->stop();
    m.m_InputRunning = false;
}

bool RecMon_InputRunning() { return Monitor().m_InputRunning; }

int RecMon_Start(const char* inDevName)
{
    const bool input = RecMon_StartInput(inDevName);
    RecMon_Start();
    return input ? 0 : -1;
}

}  // namespace screnvo
