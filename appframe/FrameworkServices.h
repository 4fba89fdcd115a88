#pragma once
// What the window framework needs of the program it runs in: the dialog
// style and colour kept in the program's settings, the application
// controller's main window and web-server state, and the HiDPI factor.
// Each program binds these to its own settings record and controller at
// start-up; until then they hold the defaults below (tests set them).

#include <cstdint>

class QWidget;

struct tagFrameworkSettings {
    uint8_t dialogStyle = 0;            // 0 default .. 4 modal dialogs
    uint32_t customColor = 0xFFFFFFFF;  // 0xAARRGGBB; only red, green, blue are used
    uint8_t appNap = 0;                 // 1 = keep the program out of background throttling
    uint16_t webPort = 8080;            // configured web server port
};

struct tagAppControllerState {
    QWidget* window = nullptr;  // main window: parent of message boxes given none
    bool inRemote = false;      // the web server is running
    int webServerPort = 0;      // port of the running web server
    double hiDpiRatio = 1.0;    // HiDPI factor of the main screen
};

// The process-wide records; read and written on the main thread.
tagFrameworkSettings& FrameworkSettings();
tagAppControllerState& AppControllerState();

// Folder holding the program's resources (the "PNG" folder of button images,
// "AppIcon.png"/"AppImage.png"). Defaults to the folder "resources" beside the
// executable; ZEM_RESOURCE_DIR in the environment overrides it. Any thread;
// the text stays valid until SetResourceFolder (start-up and tests only).
const char* GetResourceFolder();
void SetResourceFolder(const char* path);
