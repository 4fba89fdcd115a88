/*
 * Lists the displays of g_Screnvo.Displays in one pop-up and the modes of the chosen display in
 * the other. windowDidLoad fills the first and calls makeResolutions for display 0; a new choice
 * by the user refills the second. No entry is skipped or sorted, so a row number is the catalog
 * index that onOk reports.
 */
#include "DlgResolutionSel.h"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "DialogCommon.h"
#include "Displays.h"
#include "MyBaseView.h"
#include "ScrenvoState.h"
#include "ShortcutSetup.h"
#include "ShortcutWidgets.h"

namespace screnvo {

namespace {
// In bytes, without the terminating null; longer display names are cut for the pop-up.
constexpr size_t kMonitorNameMax = 255;
}

void DlgResolutionSel::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("解像度の選択"));
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* form = new QFormLayout;
    outletPopMonitor = new QComboBox(view);
    outletPopMonitor->setObjectName(QStringLiteral("outletPopMonitor"));
    outletPopResolution = new QComboBox(view);
    outletPopResolution->setObjectName(QStringLiteral("outletPopResolution"));
    form->addRow(QStringLiteral("ディスプレイ"), outletPopMonitor);
    form->addRow(QStringLiteral("解像度"), outletPopResolution);
    layout->addLayout(form);
    AddOkCancelRow(
        view, layout, [this] { onOk(); }, [this] { onCancel(); });
    QObject::connect(outletPopMonitor, &QComboBox::activated, outletPopMonitor, [this] { OnMonitorChange(); });
}

void DlgResolutionSel::windowDidLoad()
{
    MyModalDialog::windowDidLoad();
    outletPopMonitor->clear();
    // The count is capped at the array's size, so a larger ModeInfoNum does not read past
    // ModeInfo.
    for (int d = 0; d < std::min(g_Screnvo.Displays.ModeInfoNum, kDisplayMax); ++d) {
        char name[kMonitorNameMax + 1];
        CopyUtf8Cut(name, sizeof name, g_Screnvo.Displays.ModeInfo[d].name);
        outletPopMonitor->addItem(QString::fromUtf8(name));
    }
    // With an empty catalog this only clears the mode pop-up.
    makeResolutions(0);
}

void DlgResolutionSel::OnMonitorChange() { makeResolutions(outletPopMonitor->currentIndex()); }

// An index outside the catalog, such as the -1 of an empty display pop-up, leaves the list empty.
// Otherwise Qt selects the first item added, so changing the display moves the choice to its first
// mode.
void DlgResolutionSel::makeResolutions(int d)
{
    outletPopResolution->clear();
    if (d < 0 || d >= std::min(g_Screnvo.Displays.ModeInfoNum, kDisplayMax)) return;
    const tagDisplayModeInfo& info = g_Screnvo.Displays.ModeInfo[d];
    for (int i = 0; i < std::min(info.modecount, kDisplayModeMax); ++i) {
        char text[128] = {};
        MakeDisplayModeText(&info.modes[i].desc, text);
        outletPopResolution->addItem(QString::fromUtf8(text));
    }
}

// Both indexes are stored before okEnd, so they are set when the run returns.
void DlgResolutionSel::onOk()
{
    m_SelectedMonitor = outletPopMonitor->currentIndex();
    m_SelectedResolution = outletPopResolution->currentIndex();
    okEnd();
}

}  // namespace screnvo
