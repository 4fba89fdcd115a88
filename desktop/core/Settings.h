#pragma once
// Screnvo's settings: every setting of the program read from the store at
// launch (initConfig) and written back whole (saveConfig).
//
// One table drives reading, writing, listing and setting by key: a row per
// key, or per indexed key family ("Shortcut_ScriptName" + index), naming
// the variable or record field, the storage convention, the default and
// the range rule. Scalar settings are the settings groups of the program's
// state (ScrenvoState.h); the recording and camera records are held here, for the
// controller that owns this object.
//
// Reading never fails: an absent key, a value that does not read as its
// type or one outside its row's range reads the row's default. Main thread
// only (saveConfig may also run on one worker thread while the main thread
// leaves the settings alone), but for suspendCommand. The servers' address
// lists, which the connection checks append to, are read and written under
// their lock (DeliveryServer_WithAddressLists).

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CPublished.h"
#include "IDefaultsStore.h"
#include "SettingsRecords.h"

namespace screnvo {

class IWebCamera;

struct SettingsRow;

class SettingsStore {
public:
    // `store` must outlive this object.
    explicit SettingsStore(IDefaultsStore& store);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Recording settings (the controller's m_RecMode) and camera settings
    // (the controller's m_WebCam; the camera window edits its own copy).
    tagRecMode m_RecMode{};
    tagWebCam m_WebCam{};

    // Called first by initConfig: the hot-key code drops its registrations
    // before the tables are replaced.
    void setHotKeyClearHook(std::function<void()> hook) { m_HotKeyClear = std::move(hook); }
    // The camera window, or null while there is none.
    void setWebCamera(IWebCamera* camera) { m_WebCamera = camera; }

    // Reads every key into memory with its default (see above).
    void initConfig();
    // Writes every setting, removes the stale entries of shortened lists and
    // makes it permanent. A store that cannot be written prints one line on
    // stderr ("Screnvo: settings not saved: PATH: reason") and answers
    // false; memory is left as it was.
    bool saveConfig();
    // Removes every key from the store (memory is left as it is).
    void deleteAllConfigItem();

    // The command that puts the computer to sleep (Linux/SuspendCommand,
    // "systemctl suspend" when unset) as the store held it when it was made,
    // read, saved or cleared here. Nothing else writes the key, so it is the
    // store's value at every use: a changed setting applies to the next
    // sleep. Any thread (a ZEM peer's sleep request comes on its request
    // thread while the main thread writes the store).
    std::string suspendCommand() const;

    // Defaults registered in memory only, never written ("CacheDataAgressively").
    bool registeredDefault(const std::string& key, std::string& value) const;

    // Every key with its value in memory, in the unit the program uses (an
    // on/off as 1/0, a stored-plus-one value as the value, a ratio as the
    // ratio), in table order; only keys beginning with `prefix`. Numbers in
    // their shortest exact text.
    std::vector<std::pair<std::string, std::string>> dump(const std::string& prefix = "") const;
    // Every key the settings use (indexed families with all their indexes;
    // the two normal-table counts, which the table's size decides, left
    // out), with the values that keep through a save and a load: type 'b'
    // on/off (0 or 1), 'i' an integer, 'd' a double, 'f' a float, 'w' a
    // float holding a whole number, 'r' a float holding whole hundredths,
    // 's' a text of at most size - 1 bytes; numbers from lo to hi.
    struct KeyInfo {
        std::string key;
        char type;
        double lo;
        double hi;
        size_t size;
    };
    std::vector<KeyInfo> keys() const;
    // Sets the in-memory value of one key from text in the unit of dump.
    // False for an unknown key or a value that does not read as its type.
    bool set(const std::string& key, const std::string& value);

private:
    void readNormalShortcuts();
    void writeNormalShortcuts();
    void readFixups();
    void publishSuspendCommand();

    IDefaultsStore& m_Store;
    std::function<void()> m_HotKeyClear;
    IWebCamera* m_WebCamera = nullptr;
    std::vector<SettingsRow> m_Rows;
    std::map<std::string, std::string> m_Registered;
    CPublished<std::string> m_SuspendCommand;
};

}  // namespace screnvo
