#include "PlayerProgram.h"

#include "AppDelegate.h"
#include "LibraryCommands.h"
#include "LibrarySharingNet.h"
#include "PlayerCommands.h"
#include "PlayerWebServer.h"
#include "ThumbnailView.h"
#include "ThumbnailViewWebLibrary.h"

namespace zemplayer {

PlayerProgram::PlayerProgram()
{
    g_VideoFile = &m_VideoFile;
    // The library server and the remote library client, as the network
    // settings start them; they outlive the window's commands.
    m_Sharing = std::make_unique<CLibrarySharing>(g_PlayerCmdQue);
    SetLibrarySharing(m_Sharing.get());
    m_App = std::make_unique<AppDelegate>(&m_VideoFile, g_PlayerCmdQue);
    m_WebLibrary = std::make_unique<ThumbnailViewWebLibrary>(&m_App->Library());
    m_Web = std::make_unique<PlayerWebServer>(m_App.get(), &m_VideoFile, g_PlayerCmdQue, m_WebLibrary.get());
    m_App->SetWebServer(m_Web.get());
}

PlayerProgram::~PlayerProgram()
{
    m_App->SetWebServer(nullptr);
    SetLibrarySharing(nullptr);
    m_Web.reset();
    m_WebLibrary.reset();
    m_App.reset();
    m_Sharing.reset();
    if (g_VideoFile == &m_VideoFile) g_VideoFile = nullptr;
}

}  // namespace zemplayer
