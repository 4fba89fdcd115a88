#pragma once
// Puts the computer to sleep: runs "systemctl suspend" as an argument
// vector (never through a shell), or, when ZEMPLAYER_SUSPEND_COMMAND names a
// program, that program without arguments in its place (tests record the
// call that way and never suspend the machine). Does not wait for it.
// False when the program could not be started.
bool SuspendComputer();
