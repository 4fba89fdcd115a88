/*
 * Shows the state of a ResolutionSetup and passes the user's actions to it. The handlers call
 * m_Setup first and then rebuild the widgets from it with fillDisplays and reloadTable, so the
 * lists, the chosen display and the selected row live in m_Setup and not in the widgets.
 * Rebuilding makes Qt send the same signals as a user's choice, so m_Filling mutes the pop-up and
 * table handlers meanwhile.
 */
#include "ResolutionPage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <climits>

namespace screnvo {

namespace {
constexpr int kResolutionColumnWidth = 200;
}

int FieldIntValue(const QString& text)
{
    const QString t = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
    long long v = 0;
    // The ASCII test stops at digits such as the full-width "５", which isDigit accepts but for
    // which subtracting '0' would give a wrong number.
    for (; i < t.size() && t[i].isDigit() && t[i].unicode() < 128; ++i) {
        v = v * 10 + (t[i].unicode() - '0');
        // Held at one above INT_MAX, so long input cannot overflow v while INT_MIN stays
        // reachable: "-2147483648" gives 2147483648, negated to INT_MIN, and "99999999999" is
        // clamped to INT_MAX.
        if (v > INT_MAX) v = INT_MAX + 1LL;
    }
    v = negative ? -v : v;
    return int(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

int ShowResolutionAlert(QWidget* parent, const ResolutionAlert& alert)
{
    QMessageBox box(parent);
    box.setIcon(alert.critical ? QMessageBox::Critical : QMessageBox::Information);
    box.setText(QString::fromStdString(alert.text));
    box.setInformativeText(QString::fromStdString(alert.informative));
    QPushButton* ok = box.addButton(QStringLiteral("Ok"), QMessageBox::AcceptRole);
    if (alert.buttons > 1) box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    box.exec();
    // Escape on a two-button box answers kAlertCancel, since Qt takes the single reject-role
    // button as the escape button.
    return box.clickedButton() == ok ? kAlertOk : kAlertCancel;
}

ResolutionPage::ResolutionPage(IDefaultsStore& store, ResolutionSetupCalls calls, QWidget* parent) : QWidget(parent)
{
    // The missing calls must be filled in before calls is moved into the setup below.
    if (!calls.alert) calls.alert = [this](const ResolutionAlert& a) { return ShowResolutionAlert(this, a); };
    if (!calls.raiseWindow)
        calls.raiseWindow = [this] {
            // window() is looked up at each call, so the right top-level window is raised even if
            // the page was put into a dialog after it was made.
            window()->raise();
            window()->activateWindow();
        };
    m_Setup = std::make_unique<ResolutionSetup>(store, std::move(calls));

    m_PushButton = new QComboBox(this);
    m_TableView = new QTableWidget(0, 2, this);
    m_TableView->setHorizontalHeaderLabels({QString::fromUtf8(kResolutionColumn), QString::fromUtf8(kStatusColumn)});
    m_TableView->setColumnWidth(0, kResolutionColumnWidth);
    m_TableView->horizontalHeader()->setStretchLastSection(true);
    m_TableView->verticalHeader()->hide();
    m_TableView->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_TableView->setSelectionMode(QAbstractItemView::SingleSelection);
    m_TableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_TextWidth = new QLineEdit(this);
    m_TextHeight = new QLineEdit(this);
    m_ButtonAdd = new QPushButton(QStringLiteral("追加"), this);
    m_ButtonDel = new QPushButton(QStringLiteral("削除"), this);
    m_ButtonOk = new QPushButton(QStringLiteral("適用"), this);
    m_ButtonDefault = new QPushButton(QStringLiteral("デフォルト"), this);
    m_ButtonInfo = new QPushButton(QStringLiteral("i"), this);
    m_ButtonResMenu = new QPushButton(QStringLiteral("メニュー設定"), this);
    m_CheckHiDPI = new QCheckBox(QStringLiteral("HiDPI"), this);
    m_CheckLibrary = new QCheckBox(QStringLiteral("Library"), this);
    m_CheckHiDPI->setChecked(checkHiDPI());
    m_CheckHiDPI->hide();
    m_CheckLibrary->hide();
    m_ButtonResMenu->setVisible(m_Setup->hasResMenuSetup());

    auto* top = new QHBoxLayout;
    top->addWidget(m_PushButton, 1);
    top->addWidget(m_ButtonInfo);
    auto* size = new QHBoxLayout;
    size->addWidget(m_TextWidth);
    size->addWidget(new QLabel(QStringLiteral("x"), this));
    size->addWidget(m_TextHeight);
    size->addWidget(m_ButtonAdd);
    size->addWidget(m_ButtonDel);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_ButtonResMenu);
    bottom->addStretch(1);
    bottom->addWidget(m_ButtonDefault);
    bottom->addWidget(m_ButtonOk);
    auto* page = new QVBoxLayout(this);
    page->addLayout(top);
    page->addWidget(m_TableView, 1);
    page->addLayout(size);
    page->addWidget(m_CheckHiDPI);
    page->addWidget(m_CheckLibrary);
    page->addLayout(bottom);

    connect(m_PushButton, &QComboBox::currentIndexChanged, this, [this](int i) {
        // Clearing the pop-up reports index -1, and the first item added to an empty one becomes
        // current; neither is a choice by the user.
        if (m_Filling || i < 0) return;
        m_Setup->OnButtonPush(i);
        reloadTable();
    });
    connect(m_TableView, &QTableWidget::itemSelectionChanged, this, [this] {
        // Without this, the clearSelection in reloadTable could pass -1 to the setup and lose the
        // row that is to be selected again.
        if (m_Filling) return;
        const auto rows = m_TableView->selectionModel()->selectedRows();
        m_Setup->selectRow(rows.isEmpty() ? -1 : rows.first().row());
        m_ButtonDel->setEnabled(m_Setup->deleteEnabled());
    });
    connect(m_ButtonAdd, &QPushButton::clicked, this, [this] {
        // A field without digits passes 0; the page itself does not check the sizes.
        m_Setup->OnButtonAdd(FieldIntValue(m_TextWidth->text()), FieldIntValue(m_TextHeight->text()));
        reloadTable();
    });
    connect(m_ButtonDel, &QPushButton::clicked, this, [this] {
        m_Setup->OnButtonDel();
        reloadTable();
    });
    connect(m_ButtonOk, &QPushButton::clicked, this, [this] {
        m_Setup->OnButtonOk();
        // Unlike adding and deleting, applying also refills the pop-up, so names and chosen
        // display follow the setup's state afterwards.
        fillDisplays();
        reloadTable();
    });
    connect(m_ButtonDefault, &QPushButton::clicked, this, [this] {
        m_Setup->OnButtonDefault();
        fillDisplays();
        reloadTable();
    });
    connect(m_ButtonInfo, &QPushButton::clicked, this, [this] { m_Setup->OnButtonInfo(); });
    connect(m_ButtonResMenu, &QPushButton::clicked, this, [this] {
        m_Setup->OnButtonResMenu();
        reloadTable();
    });

    fillDisplays();
    reloadTable();
}

ResolutionPage::~ResolutionPage() = default;

void ResolutionPage::fillDisplays()
{
    // A plain flag, not a count: if fillDisplays and reloadTable were nested, the inner one would
    // clear it too early, so callers run them one after the other.
    m_Filling = true;
    m_PushButton->clear();
    for (const std::string& name : m_Setup->displayNames()) m_PushButton->addItem(QString::fromStdString(name));
    m_PushButton->setCurrentIndex(m_Setup->display());
    m_Filling = false;
}

void ResolutionPage::refresh()
{
    // Must come first, as the two calls after it only show what the setup already holds.
    m_Setup->readAll();
    fillDisplays();
    reloadTable();
}

void ResolutionPage::reloadTable()
{
    m_Filling = true;
    const auto rows = m_Setup->rows();
    m_TableView->clearSelection();
    m_TableView->setRowCount(int(rows.size()));
    for (int r = 0; r < int(rows.size()); ++r) {
        // The table owns its items and deletes the one it replaces, so new items at each reload do
        // not pile up.
        m_TableView->setItem(r, 0, new QTableWidgetItem(QString::fromStdString(rows[size_t(r)].resolution)));
        m_TableView->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(rows[size_t(r)].status)));
    }
    // Row numbers refer to the rows just filled in, so the selection is restored only after the
    // loop; -1 leaves nothing selected.
    if (m_Setup->selectedRow() >= 0) m_TableView->selectRow(m_Setup->selectedRow());
    m_Filling = false;
    // Set here because the selection handler, which otherwise updates the delete button, was muted
    // during the refill.
    m_ButtonDel->setEnabled(m_Setup->deleteEnabled());
    m_ButtonOk->setEnabled(m_Setup->applyEnabled());
}

}  // namespace screnvo
