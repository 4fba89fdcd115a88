#pragma once
// zemcut-harness verbs that write files from the edit list:
//   export KIND ARGS...  (KIND is registered by the harness_*.cpp that owns it)
//   wait-idle [SECONDS]  (events until the running export has ended)
// Each kind registers itself at start-up, so a new export only adds a file.
// Answers the event line to print, or an empty string on a usage error.

#include <string>
#include <vector>

namespace zemcut {
class AppDelegate;
}  // namespace zemcut

using namespace zemcut;

using ExportVerbFn = std::string (*)(AppDelegate& app, const std::vector<std::string>& words);

// Registers "export KIND ..."; usage is one line such as "zem OUT [n=N]".
// Returns true so that it can initialise a file-scope constant.
bool RegisterExportVerb(const char* kind, ExportVerbFn fn, const char* usage);

std::string RunExportVerb(AppDelegate& app, const std::vector<std::string>& words);
std::string ExportVerbsUsage();
// Handles the events that come within `ms` milliseconds, sleeping between
// them (processEvents alone returns at once when none waits, so a loop of
// it would take a whole core from the export it waits for).
void PumpEventsFor(int ms);
