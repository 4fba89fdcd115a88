#pragma once
// Work posted to the GUI thread. The window programs change windows only on
// the main (GUI) thread; worker threads reach it through these helpers.

#include <functional>

// True on the thread that runs the application's event loop.
bool IsMainThread();
// Queues fn to run on the main thread and returns at once.
void PostToMainThread(std::function<void()> fn);
// Runs fn on the main thread and waits until it has returned. On the main
// thread fn runs directly. fn may run a nested event loop (a modal dialog).
void RunOnMainThreadAndWait(const std::function<void()>& fn);
