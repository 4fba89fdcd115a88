#pragma once
// Puts the computer to sleep: runs `command` ("systemctl suspend" when not
// given) split at blanks as an argument vector (never through a shell), or,
// when ZEMPLAYER_SUSPEND_COMMAND names a program, that program without
// arguments in its place (tests record the call that way and never suspend
// the machine). Does not wait for it. False when the program could not be
// started or the command is blank.
bool SuspendComputer(const char* command = "systemctl suspend");
