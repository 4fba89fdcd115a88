#pragma once
// The setting records of the recorder, the camera and the servers. The
// settings store fills and writes them; the recording, camera and server
// code give them their behaviour. Plain structs: copied whole by value.

#include <cstdint>

namespace screnvo {

// Recording settings (the controller's m_RecMode).
struct tagRecMode {
    int32_t displayno;  // display number of the target; negative: a window
    uint8_t areaset;
    double framerate;  // frames per second
    int32_t quality;   // 0..100
    uint8_t cursor;
    uint8_t audio;
    char curaudioname[256];  // sound input by name
    int32_t boostratio;
    int32_t volume;  // percent
    uint8_t hidpi;
    uint8_t iconblink;
    uint8_t icontext;
    uint8_t outres;
    int32_t outwidth;
    int32_t outheight;
    uint8_t timelimit;
    uint8_t limitsleep;
    int32_t limitsec;
    uint8_t sizelimit;
    double limitsize;  // in units of 10^9 bytes
    char path[512];
    uint8_t adddate;
    uint8_t zemout;
    int32_t zemtype;  // 0..3
    uint8_t zem3;
    uint8_t adpcm;
    uint8_t onlypreview;
    uint8_t excludemonitor;
    uint8_t limitloop;
    uint8_t deloldfile;
    int32_t maxfilenum;
    // The recorded area in points, set by the area selection; never stored.
    int32_t startx;
    int32_t starty;
    int32_t width;
    int32_t height;
};

// Camera settings (the controller's m_WebCam, copied to the camera window).
struct tagWebCam {
    char curdevname[256];
    char curvideoname[256];
    uint8_t telop;
    uint8_t fps;  // limit the frame rate to maxfps
    int32_t maxfps;
    uint8_t audio;
    char curaudioname[256];
    int32_t boostratio;
    int32_t volume;
    char path[1024];  // base path without extension
    uint8_t pathdate;
};

constexpr int kServerPicChannels = 5;
constexpr int kServerOptions = 10;

// Settings of the delivery web server and the ZEM server (g_ServerSetting).
// The first 21 values, up to and including polling, are what the delivery
// server copies when it starts.
struct tagServerSetting {
    uint32_t portno;
    uint32_t startdlg;
    uint32_t ipcheck;
    uint32_t audiofreqtype;
    uint32_t audioadpcm;
    uint32_t audiomono;
    uint32_t pictype[kServerPicChannels];   // 0 JPEG, 1 PNG
    uint32_t picratio[kServerPicChannels];  // percent
    uint32_t polling[kServerPicChannels];   // ms
    uint8_t usewebfolder;
    char webfolderpath[512];
    uint8_t useuploader;
    char uploaderpath[512];
    uint8_t usezemwebserver;
    char zemwebserverpath[512];
    int32_t zemwebserverquality;
    uint8_t zemwebserveradpcm;
    uint8_t useremote;
    int32_t remoteoption;
    uint8_t remoteiaudio;
    uint8_t zemwebservernorotate;
    int32_t zemserverportno;
    char zemservername[32];
    char zemservercommunity[32];
    char libfolderpath[512];
    uint8_t usestartdlg;
    uint8_t disablerotate;
    int32_t option[kServerOptions];  // the web player's default options, in key order
    uint32_t uploadlimitmb;          // uploads above this many MiB are refused (413)
};

constexpr int kServerAddrMax = 256;

}  // namespace screnvo
