// Delivery verbs of screnvo-harness: the server runs with the harness's
// settings (set WebServer_... first) and serves WebData from the resource
// folder (ZEM_RESOURCE_DIR).
//   delivery-start            DeliveryServer_Start; event with ok and port
//   delivery-stop             DeliveryServer_Stop
//   delivery-apply            DeliveryServer_ApplySetting
//   put-frame CH W H PATTERN  a frame of PATTERN (bars, gray, none = clear)
//                             on channel CH; event with the channel's count
//   put-sound SRC FILE [RATE CH BITS]
//                             the file's bytes as sound of source SRC
//                             (44100 Hz stereo 16-bit unless given); event
//                             with the channel, its count and block number
//   remote-sound CH ADPCM     the remote capture's sound format (channels
//                             2, 1 or 0; ZE-ADPCM 1 or 0)
//   delivery-lists            the allow and deny lists (dotted)
#include "harness_delivery.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "AppDelegate.h"
#include "DeliveryServer.h"
#include "FormatUtil.h"
#include "FrameworkServices.h"
#include "JsonText.h"
#include "MainQueue.h"
#include "ScrenvoDeliveryLinks.h"
#include "ScrenvoState.h"
#include "ServerGlue.h"

using namespace screnvo;

namespace {

// Gives `text` as a JSON string: AppendEscaped adds only the escaped body, so both quote marks are
// put on here.
std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    CJsonText::AppendEscaped(out, text.c_str());
    return out + "\"";
}

// Starts from the application's own links and replaces just the message box and the resource
// folder, so the rest of the server behaves as in the program. The remote control's blocks go
// through PostToMainThread instead of running on the thread that hands them over.
void InstallLinks(const std::function<int(const char*, int)>& messageBox)
{
    DeliveryLinks links = ScrenvoDeliveryLinks();
    links.messageBox = messageBox;
    // Looked up at each call, not fixed when the links are made.
    links.resourceFolder = [] { return std::string(GetResourceFolder()); };
    AddRemoteControlLinks(links, [](std::function<void()> block) { PostToMainThread(std::move(block)); });
    DeliveryServer_SetLinks(links);
}

// Makes a w x h picture, row by row without padding. Any name but "bars" gives plain opaque gray,
// "none" included, whose pixels the caller does not pass on.
std::vector<uint32_t> Pattern(const std::string& name, int w, int h)
{
    std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h), 0xFF808080);
    if (name == "bars") {
        const uint32_t colours[] = {0xFFFFFFFF, 0xFFFFFF00, 0xFF00FFFF, 0xFF00FF00,
                                    0xFFFF00FF, 0xFFFF0000, 0xFF0000FF, 0xFF000000};
        for (int y = 0; y < h; y++) {
            // Multiplying before dividing spreads the eight bars over the whole width: at w = 640,
            // x = 79 gives 0, x = 80 gives 1 and x = 639 gives 7. As x < w, the index stays below
            // 8; a picture narrower than 8 skips colours.
            for (int x = 0; x < w; x++) pixels[static_cast<size_t>(y) * w + x] = colours[x * 8 / w];
        }
    }
    return pixels;
}

// JSON array of the addresses as text. Stops at kServerAddrMax even if `count` is larger; a count
// of 0 gives [].
std::string Dotted(const uint32_t* list, int32_t count)
{
    std::string out = "[";
    for (int32_t i = 0; i < count && i < kServerAddrMax; i++) {
        char text[32];
        FormatIPAddress(list[i], text, sizeof(text));
        out += (i ? "," : "") + Quoted(text);
    }
    return out + "]";
}

}  // namespace

// Returns true for a refused verb too, with `error` set and no event printed; false means only
// that the verb belongs to another group.
bool RunDeliveryVerb(const std::string& verb, const std::string& args,
                     const std::function<void(const std::string&)>& emit,
                     const std::function<int(const char*, int)>& messageBox, std::string& error)
{
    std::istringstream in(args);
    if (verb == "delivery-start") {
        // Must come before the start, so that a question asked while starting already reaches the
        // scripted dialogs.
        InstallLinks(messageBox);
        const int ok = DeliveryServer_Start();
        const auto server = DeliveryServer_Get();
        emit(std::string("{\"ev\":\"delivery-start\",\"ok\":") + (ok ? "true" : "false") +
             ",\"port\":" + std::to_string(server ? server->GetPort() : 0) + "}");
    } else if (verb == "delivery-stop") {
        DeliveryServer_Stop();
        emit("{\"ev\":\"delivery-stop\"}");
    } else if (verb == "delivery-apply") {
        DeliveryServer_ApplySetting();
        emit("{\"ev\":\"delivery-apply\"}");
    } else if (verb == "delivery-lists") {
        // "allowWords" is the first allowed address as its raw stored number, not a count; 0 when
        // the list is empty.
        emit("{\"ev\":\"delivery-lists\",\"allow\":" +
             Dotted(g_Screnvo.Server.AllowIPAddr, g_Screnvo.Server.AllowIPAddrNum) +
             ",\"deny\":" + Dotted(g_Screnvo.Server.DenyIPAddr, g_Screnvo.Server.DenyIPAddrNum) + ",\"allowWords\":" +
             std::to_string(g_Screnvo.Server.AllowIPAddrNum > 0 ? g_Screnvo.Server.AllowIPAddr[0] : 0) + "}");
    } else if (verb == "put-frame") {
        int channel = 0;
        int w = 0;
        int h = 0;
        std::string pattern;
        // All four arguments are required, and the size limit keeps the picture at 256 MB or less.
        if (!(in >> channel >> w >> h >> pattern) || w <= 0 || h <= 0 || w > 8192 || h > 8192) {
            error = "put-frame CH W H PATTERN";
            return true;
        }
        const std::vector<uint32_t> pixels = Pattern(pattern, w, h);
        // A null pointer is the clear request; the size still goes with it.
        DeliveryServer_PutFrame(channel, pattern == "none" ? nullptr : pixels.data(), w, h);
        const auto server = DeliveryServer_Get();
        // Read after the frame was put; -1 means there is no server.
        emit("{\"ev\":\"put-frame\",\"channel\":" + std::to_string(channel) +
             ",\"count\":" + std::to_string(server ? server->GetFrameCount(channel) : -1) + "}");
    } else if (verb == "put-sound") {
        int source = 0;
        std::string file;
        int rate = 44100;
        int channels = 2;
        int bits = 16;
        if (!(in >> source >> file)) {
            error = "put-sound SRC FILE [RATE CH BITS]";
            return true;
        }
        // Arguments left out keep their defaults: "22050 1" after the file gives 22050 Hz, mono,
        // 16 bits.
        if (in >> rate) in >> channels >> bits;
        std::ifstream f(file, std::ios::binary);
        if (!f) {
            error = "cannot read " + file;
            return true;
        }
        // The bytes go out as they are, so a file header would be sent as sound. The extra
        // parentheses keep this from being parsed as a function declaration.
        const std::vector<uint8_t> pcm((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        DeliveryServer_PutSound(source, pcm.data(), static_cast<int>(pcm.size()), rate, channels, bits);
        const int channel = DeliveryServer_SoundChannel(source);
        const auto server = DeliveryServer_Get();
        // The count is -1 without a server or when the source has no channel.
        emit("{\"ev\":\"put-sound\",\"source\":" + std::to_string(source) + ",\"channel\":" + std::to_string(channel) +
             ",\"count\":" + std::to_string(server && channel >= 0 ? server->GetSoundCount(channel) : -1) +
             ",\"block\":" + std::to_string(server ? server->GetSoundBlockNo(channel) : 0) + "}");
    } else if (verb == "remote-sound") {
        int channels = 2;
        int adpcm = 1;
        if (!(in >> channels >> adpcm) || channels < 0 || channels > 2) {
            error = "remote-sound CH ADPCM";
            return true;
        }
        const auto server = DeliveryServer_Get();
        // Without a server the format is not kept for a later start; the event then says ok false.
        if (server) server->SetRemoteSoundFormat(static_cast<uint32_t>(channels), adpcm != 0);
        emit("{\"ev\":\"remote-sound\",\"ok\":" + std::string(server ? "true" : "false") + "}");
    } else {
        return false;
    }
    return true;
}

void EndDeliveryVerbs()
{
    // Stops the server while its links are still in place, then drops them, since they hold
    // callbacks of the harness.
    DeliveryServer_Stop();
    DeliveryServer_SetLinks({});
}
