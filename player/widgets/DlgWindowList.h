#pragma once
// DlgWindowList: the window whose application's sound a recording of
// "内部音声 (指定アプリのみ)" takes. The list is rebuilt each time the
// dialog loads; OK without a chosen row ends like Cancel.
//
// Threads: doDialog from any thread; everything else on the main thread.

#include <QString>
#include <cstdint>
#include <vector>

#include "MyModalDialog.h"
#include "WindowList.h"

class QListWidget;
class QPushButton;

namespace zemplayer {

class DlgWindowList : public MyModalDialog {
public:
    // The list source (tests give their own); NULL: the X server's windows.
    using Source = std::vector<tagWindowEntry> (*)();
    explicit DlgWindowList(Source source = nullptr) : m_Source(source) {}

    int64_t doDialog(QWidget* parent, bool useModal) override { return MyModalDialog::doDialog(parent, useModal); }
    int64_t doModal(QWidget* parent) override { return doDialog(parent, true); }

    void onOk();
    void onCancel() { cancelEnd(); }
    void MakeWindowList();

    uint32_t m_SelectedWindowID = 0;
    QListWidget* outletTable = nullptr;
    QPushButton* m_ButtonOk = nullptr;
    QPushButton* m_ButtonCancel = nullptr;

protected:
    void loadNib(QDialog* window) override;
    void awakeFromNib() override { MakeWindowList(); }
    QString className() const override { return QStringLiteral("DlgWindowList"); }

private:
    Source m_Source;
    std::vector<tagWindowEntry> m_List;
};

}  // namespace zemplayer
