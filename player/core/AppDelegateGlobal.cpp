#include "IAppDelegate.h"

namespace zemplayer {

// The player's controller, in a file of its own: Screnvo links the player's
// views and command code for its dialogs and has a controller global of the
// same name, and an object that defined this beside other symbols would be
// taken in with them and clash with it.
IAppDelegate* g_AppDelegate = nullptr;

}  // namespace zemplayer
