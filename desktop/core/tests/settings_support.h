#pragma once
// Cases and helpers shared by the settings tests over the in-memory store
// and over the settings file.

#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "IDefaultsStore.h"
#include "Settings.h"

using namespace screnvo;

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Stored values (as text, as they stand in the file) and what they read as
// (in the units of SettingsStore::dump).
struct StoredCase {
    const char* name;
    KeyValues stored;
    KeyValues expect;
};
const std::vector<StoredCase>& StoredCases();

// HOME and XDG_CONFIG_HOME pointed at a folder for the object's life, so
// the default paths are known.
class ScopedHome {
public:
    explicit ScopedHome(const std::string& dir);
    ~ScopedHome();
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

private:
    std::string m_OldHome;
    std::string m_OldConfig;
    bool m_HadConfig = false;
};

// Fresh globals read from the store (the display catalog given), as a map.
std::map<std::string, std::string> LoadAndDump(IDefaultsStore& store, int catalog = 0);

// Every key set to a random value that keeps through a save and a load.
void SetRandomValues(SettingsStore& settings, std::mt19937& rng);

// A UTF-8 text of at most maxBytes bytes mixing ASCII, punctuation that
// file formats quote and Japanese characters.
std::string RandomText(std::mt19937& rng, size_t maxBytes);

// The first map's entries that differ from the second's, one per line.
std::string Differences(const std::map<std::string, std::string>& want, const std::map<std::string, std::string>& got);
