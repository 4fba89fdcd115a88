#pragma once
// The Resolution page of the preferences without its widgets: per catalog
// display the stored custom modes (CustomModes.h), the list as edited and
// the list as last read, the table's rows and the page's buttons. The
// widget (desktop/widgets/ResolutionPage) shows it; tests drive it
// directly. Main thread only.
//
// A change takes effect at once: applying stores the list and adds or
// removes the display's modes, so nothing asks for a restart or a login.

#include <functional>
#include <string>
#include <vector>

#include "CustomModes.h"
#include "DisplayRecords.h"
#include "IDefaultsStore.h"

namespace screnvo {

// The page's alerts: "Ok" answers kAlertOk, "Cancel" kAlertCancel.
constexpr int kAlertOk = 1000;
constexpr int kAlertCancel = 1001;

struct ResolutionAlert {
    std::string text;
    std::string informative;
    bool critical = false;
    int buttons = 1;  // 1: "Ok"; 2: "Ok" and "Cancel"
};

struct ResolutionSetupCalls {
    // Shows an alert and answers kAlertOk or kAlertCancel. Required.
    std::function<int(const ResolutionAlert&)> alert;
    // The catalog and the table rebuilt (default GetDisplayInfo and
    // makeDisplayInfo), the status menu, the settings, the window raised.
    std::function<void()> rebuildDisplays;
    std::function<void()> updateMenu;
    std::function<void()> saveConfig;
    std::function<void()> raiseWindow;
    // Runs the resolution menu filter dialog modal; true when it ended
    // with OK. Null: the page has no such button.
    std::function<bool()> runResMenuSetup;
};

extern const char kResolutionColumn[];  // "解像度"
extern const char kStatusColumn[];      // "状態"
extern const char kStatusActive[];
extern const char kStatusActiveHiDPI[];
extern const char kStatusNotActive[];
extern const char kStatusNotSave[];

class ResolutionSetup {
public:
    static constexpr int kBufInts = kCustomModeMax * 2;

    // `store` must outlive this object.
    ResolutionSetup(IDefaultsStore& store, ResolutionSetupCalls calls);

    // Per catalog index: the stored pairs ("scale" and last read) and the
    // pairs as edited, width then height.
    int m_ScaleResolutionNum[kDisplayMax] = {};
    int m_ScaleResolutionBuf[kDisplayMax][kBufInts] = {};
    int m_CustomResolutionNum[kDisplayMax] = {};
    int m_CustomResolutionBuf[kDisplayMax][kBufInts] = {};
    int m_CustomResolutionNum0[kDisplayMax] = {};
    int m_CustomResolutionBuf0[kDisplayMax][kBufInts] = {};

    // Every catalog display's lists read again; edits are dropped.
    void readAll();
    // The display shown (catalog index; clamped); the selection is cleared.
    void OnButtonPush(int display);
    int display() const { return m_Display; }
    // The catalog names, in catalog order.
    std::vector<std::string> displayNames() const;

    struct Row {
        std::string resolution;  // "W x H"
        std::string status;
    };
    std::vector<Row> rows() const;
    // Selects a row (-1: none); the delete button follows it.
    void selectRow(int row);
    int selectedRow() const { return m_Row; }
    bool deleteEnabled() const { return m_Row >= 0; }
    bool applyEnabled() const { return m_ApplyEnabled; }
    // Displays whose edited list differs from the one last read.
    bool pending(int display) const;

    void OnButtonAdd(int width, int height);
    void OnButtonDel();
    void OnButtonOk();
    void OnButtonDefault();
    void OnButtonInfo();
    void OnButtonResMenu();
    bool hasResMenuSetup() const { return bool(m_Calls.runResMenuSetup); }

private:
    IDefaultsStore& m_Store;
    ResolutionSetupCalls m_Calls;
    int m_Display = 0;
    int m_Row = -1;
    bool m_ApplyEnabled = false;

    int displayCount() const;
    void readDisplay(int i);
    CustomModeList edited(int i) const;
    CustomModeList lastRead(int i) const;
    bool applyDisplay(int i);
    void rebuild();
    int alert(const std::string& text, bool critical, int buttons);
};

}  // namespace screnvo
