/*
 * Runs a tool window that lists shortcuts by kind, starts them, and adds or deletes the system
 * ones. m_ShortCutTableItem mirrors the table row by row, so a selected row is also an index into
 * it; whatever changes the kinds or the shortcuts must call MakeShortcutTable and then
 * updateEnable. Window position, visibility and the sleep switches are kept in g_Screnvo.Basic.
 * Actions leave through the optional callbacks in m_Links, and work that must not run inside a
 * click handler is queued to the event loop.
 */
#include "WindowToolBox.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>

#include "DesktopFrame.h"
#include "DlgMessage.h"
#include "DlgSysShortcut.h"
#include "ScrenvoState.h"
#include "ShortcutSetup.h"

namespace screnvo {

namespace {

constexpr int kInitialWidth = 360;
constexpr int kInitialHeight = 420;

QCheckBox* Box(QWidget* parent, const char* title, const char* name)
{
    auto* box = new QCheckBox(QString::fromUtf8(title), parent);
    box->setObjectName(QString::fromUtf8(name));
    return box;
}

QPushButton* Button(QWidget* parent, const char* title, const char* name)
{
    auto* button = new QPushButton(QString::fromUtf8(title), parent);
    button->setObjectName(QString::fromUtf8(name));
    // Clicking must not pull the focus from the program the keys go to.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

WindowToolBox::WindowToolBox(ToolBoxLinks links, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus), m_Links(std::move(links))
{
    setObjectName(QStringLiteral("WindowToolBox"));
    setWindowTitle(QStringLiteral("ツールボックス"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    auto* layout = new QVBoxLayout(this);
    auto* kinds = new QHBoxLayout;
    m_CheckBasic = Box(this, "内蔵機能", "m_CheckBasic");
    m_CheckRes = Box(this, "解像度", "m_CheckRes");
    m_CheckScript = Box(this, "スクリプト", "m_CheckScript");
    m_CheckSystem = Box(this, "システム", "m_CheckSystem");
    for (QCheckBox* box : {m_CheckBasic, m_CheckRes, m_CheckScript, m_CheckSystem}) {
        box->setFocusPolicy(Qt::NoFocus);
        kinds->addWidget(box);
        // clicked fires only for the user, not for setChecked, so ticking the boxes in
        // windowDidLoad does not rebuild the table four times.
        connect(box, &QCheckBox::clicked, this, [this] { onChangeShortcut(); });
    }
    layout->addLayout(kinds);

    m_TableCommand = new QTableWidget(0, 1, this);
    m_TableCommand->setObjectName(QStringLiteral("m_TableCommand"));
    m_TableCommand->horizontalHeader()->hide();
    m_TableCommand->verticalHeader()->hide();
    m_TableCommand->horizontalHeader()->setStretchLastSection(true);
    m_TableCommand->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_TableCommand->setSelectionMode(QAbstractItemView::SingleSelection);
    m_TableCommand->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_TableCommand->setFocusPolicy(Qt::NoFocus);
    // Covers selection by mouse. Code that rebuilds the table calls updateEnable itself, since a
    // rebuild need not emit this signal.
    connect(m_TableCommand, &QTableWidget::itemSelectionChanged, this, [this] { updateEnable(); });
    // The first click of the pair has already selected the row, so this can share the button's
    // handler, which reads the selection.
    connect(m_TableCommand, &QTableWidget::cellDoubleClicked, this, [this] { onButtonExeInternal(); });
    layout->addWidget(m_TableCommand, 1);

    auto* buttons = new QHBoxLayout;
    m_ButtonExe = Button(this, "実行", "onButtonExeInternal");
    m_ButtonAdd = Button(this, "システムショートカット追加", "onButtonAddSystem");
    m_ButtonDel = Button(this, "削除", "m_ButtonDel");
    connect(m_ButtonExe, &QPushButton::clicked, this, [this] { onButtonExeInternal(); });
    connect(m_ButtonAdd, &QPushButton::clicked, this, [this] { onButtonAddSystem(); });
    connect(m_ButtonDel, &QPushButton::clicked, this, [this] { onButtonDelSystem(); });
    buttons->addWidget(m_ButtonExe);
    buttons->addWidget(m_ButtonAdd);
    buttons->addWidget(m_ButtonDel);
    layout->addLayout(buttons);

    auto* computer = new QHBoxLayout;
    m_ButtonDisplaySleep = Button(this, "ディスプレイをスリープ", "onButtonDisplaySleep");
    m_CheckDisableSleep = Box(this, "スリープを無効化", "m_CheckDisableSleep");
    m_CheckDisableSleep->setFocusPolicy(Qt::NoFocus);
    m_CheckDisableAppNap = Box(this, "App Napを無効化", "m_CheckDisableAppNap");
    // Nothing on Linux naps applications: the switch has nothing to do.
    m_CheckDisableAppNap->hide();
    connect(m_ButtonDisplaySleep, &QPushButton::clicked, this, [this] { onButtonDisplaySleep(); });
    // Again clicked and not toggled: updateDialog sets this box from the stored state, and that
    // must not count as a request to switch sleep.
    connect(m_CheckDisableSleep, &QCheckBox::clicked, this, [this] { onCheckDisableSleep(); });
    computer->addWidget(m_ButtonDisplaySleep);
    computer->addWidget(m_CheckDisableSleep);
    computer->addWidget(m_CheckDisableAppNap);
    layout->addLayout(computer);
    resize(kInitialWidth, kInitialHeight);
}

WindowToolBox::~WindowToolBox() = default;

// Callers treat a result of 1 as consent and anything else as a refusal. A callback in m_Links
// replaces the message box when set.
int WindowToolBox::ask(const char* text, int buttons)
{
    if (m_Links.ask) return m_Links.ask(text, buttons);
    return MessageBox(this, text, uint32_t(buttons));
}

// Runs once, on the first show, so later shows keep the position and the ticked kinds the user
// left.
void WindowToolBox::windowDidLoad()
{
    for (QCheckBox* box : {m_CheckBasic, m_CheckRes, m_CheckScript, m_CheckSystem}) box->setChecked(true);
    // A saved width of 0 stands for no saved frame, and the window is centred instead: on a screen
    // 1920 wide, a window 360 wide goes 780 pixels from the left edge.
    if (g_Screnvo.Basic.ToolBoxW != 0) {
        setGeometry(DesktopFrameToQt(g_Screnvo.Basic.ToolBoxX, g_Screnvo.Basic.ToolBoxY, g_Screnvo.Basic.ToolBoxW,
                                     g_Screnvo.Basic.ToolBoxH, MainScreenGeometry()));
    } else {
        const QRect s = MainScreenGeometry();
        move(s.x() + (s.width() - width()) / 2, s.y() + (s.height() - height()) / 2);
    }
    m_Loaded = true;
}

bool WindowToolBox::show(bool on)
{
    if (!on) {
        // close() passes through closeEvent, which saves the frame and clears the flag. The lines
        // below repeat the flag and menu update for a window that was already hidden.
        if (isVisible()) close();
        g_Screnvo.Basic.ToolBox = 0;
        if (m_Links.updateMenu) m_Links.updateMenu();
        return true;
    }
    // The window is placed before it is shown, so it does not appear in one spot and then jump.
    if (!m_Loaded) windowDidLoad();
    updateDialog();
    QWidget::show();
    raise();
    g_Screnvo.Basic.ToolBox = 1;
    if (m_Links.updateMenu) m_Links.updateMenu();
    // Rebuilt at each show, because the shortcuts may have changed while the window was closed.
    MakeShortcutTable();
    updateEnable();
    return true;
}

void WindowToolBox::closeEvent(QCloseEvent* event)
{
    // The frame is recorded before the base class handles the event, while the window still has
    // its place on screen.
    windowWillClose();
    QWidget::closeEvent(event);
}

void WindowToolBox::windowWillClose()
{
    // The inverse of the conversion in windowDidLoad. The saved values are in the desktop frame's
    // coordinates, not Qt's, and both directions use the main screen's geometry.
    QtToDesktopFrame(geometry(), MainScreenGeometry(), g_Screnvo.Basic.ToolBoxX, g_Screnvo.Basic.ToolBoxY,
                     g_Screnvo.Basic.ToolBoxW, g_Screnvo.Basic.ToolBoxH);
    g_Screnvo.Basic.ToolBox = 0;
    if (m_Links.updateMenu) m_Links.updateMenu();
}

void WindowToolBox::updateDialog()
{
    QPointer<WindowToolBox> self(this);
    // Queued, so the boxes are set after the current click has been fully handled. The stored
    // state is read when the call runs, so a change made in between is picked up.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (!self) return;
            self->m_CheckDisableSleep->setChecked(g_Screnvo.Basic.SleepOff != 0);
            self->m_CheckDisableAppNap->setChecked(g_Screnvo.Basic.AppNapOff != 0);
        },
        Qt::QueuedConnection);
}

int WindowToolBox::MakeShortcutTable()
{
    ToolBoxKinds kinds;
    kinds.basic = m_CheckBasic->isChecked();
    kinds.res = m_CheckRes->isChecked();
    kinds.script = m_CheckScript->isChecked();
    kinds.system = m_CheckSystem->isChecked();
    // The qualifier is needed because the member function hides the free one of the same name.
    // List and count are replaced before the widget is touched, since changing the rows can emit
    // itemSelectionChanged, and updateEnable then reads both.
    m_ShortCutTableItem = screnvo::MakeShortcutTable(kinds, m_Links.macroName);
    m_ShortCutTableItemNum = int(m_ShortCutTableItem.size());
    // Deletes the old cell items; the table takes ownership of the new ones set below.
    m_TableCommand->clearContents();
    m_TableCommand->setRowCount(m_ShortCutTableItemNum);
    for (int i = 0; i < m_ShortCutTableItemNum; ++i)
        m_TableCommand->setItem(i, 0, new QTableWidgetItem(QString::fromUtf8(m_ShortCutTableItem[size_t(i)].text)));
    return m_ShortCutTableItemNum;
}

int WindowToolBox::selectedRow() const
{
    // Single selection over one column gives at most one item, so the front one is the selected
    // row.
    const QList<QTableWidgetItem*> items = m_TableCommand->selectedItems();
    if (items.isEmpty()) return -1;
    const int row = items.front()->row();
    // Checked against the list's count, so callers may index m_ShortCutTableItem with any result
    // that is not -1.
    return row >= 0 && row < m_ShortCutTableItemNum ? row : -1;
}

void WindowToolBox::selectRow(int row)
{
    if (row < 0 || row >= m_ShortCutTableItemNum)
        m_TableCommand->clearSelection();
    else
        m_TableCommand->selectRow(row);
    // Called directly because selecting a row that is already selected emits no signal.
    updateEnable();
}

void WindowToolBox::updateEnable()
{
    const int row = selectedRow();
    // Only system shortcuts can be deleted here. The row test comes first, so -1 is never used as
    // an index.
    m_ButtonDel->setEnabled(row >= 0 && m_ShortCutTableItem[size_t(row)].kind == kToolBoxSystem);
}

void WindowToolBox::onChangeShortcut()
{
    MakeShortcutTable();
    updateEnable();
}

void WindowToolBox::onButtonExeInternal()
{
    // Serves both the button and a double click; with nothing selected it does nothing.
    const int row = selectedRow();
    if (row < 0) return;
    RunShortcutRow(m_ShortCutTableItem[size_t(row)], m_Links.run);
}

void WindowToolBox::onButtonAddSystem()
{
    // Checked before the dialog opens, so the user does not fill it in for a list with no room.
    if (g_Screnvo.Shortcut.SystemNum >= kShortcutTableMax) {
        ask(kShortcutListFull, 1);
        return;
    }
    QPointer<WindowToolBox> self(this);
    // The dialog is modal and blocks its caller. Queuing lets the button's click handler return
    // first.
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->exeDlgSysShortcut();
        },
        Qt::QueuedConnection);
}

void WindowToolBox::exeDlgSysShortcut()
{
    std::string name;
    uint32_t keyCode = 0;
    uint32_t mask = 0;
    bool ok = false;
    // A callback, when set, supplies the values in place of the dialog and fills the same three
    // variables.
    if (m_Links.sysShortcutDialog) {
        ok = m_Links.sysShortcutDialog(name, keyCode, mask);
    } else {
        // The dialog works on this buffer through a bare pointer, so the buffer must outlive it:
        // it is declared first and therefore destroyed last. make_unique zeroes it, so the name
        // starts empty.
        auto buffer = std::make_unique<char[]>(kSysShortcutNameBuf);
        auto dlg = std::make_shared<DlgSysShortcut>();
        dlg->m_Name = buffer.get();
        ok = dlg->doModal(this) == 1;
        if (ok) {
            // Copied into the string here, because the buffer ends with this block.
            name = buffer.get();
            keyCode = uint32_t(dlg->m_KeyCode);
            mask = uint32_t(dlg->m_ModeKey);
        }
    }
    // The table may have filled while the dialog was open.
    if (ok && addShortCutSystem(name.c_str(), keyCode, mask)) {
        MakeShortcutTable();
        updateEnable();
    }
}

void WindowToolBox::onButtonDelSystem()
{
    if (ask(kToolBoxDelSystemAsk, 2) != 1) return;
    // Read after the answer, not before, since the table or the selection may have changed while
    // the question was open. The kind is tested again for the same reason.
    const int row = selectedRow();
    if (row < 0 || m_ShortCutTableItem[size_t(row)].kind != kToolBoxSystem) return;
    // The item's own index is passed, not the table row. The table mixes the ticked kinds, so the
    // two can differ.
    delShortCutSystem(m_ShortCutTableItem[size_t(row)].index);
    // The list still holds the deleted entry until it is rebuilt.
    MakeShortcutTable();
    updateEnable();
}

void WindowToolBox::onButtonDisplaySleep()
{
    // Any answer but 1, including closing the question, leaves the display on.
    if (ask(kToolBoxDisplaySleepAsk, 2) != 1) return;
    if (m_Links.displaySleep) m_Links.displaySleep();
}

void WindowToolBox::onCheckDisableSleep()
{
    if (m_Links.sleepSwitch)
        m_Links.sleepSwitch(g_Screnvo.Basic.SleepOff == 0);
    else
        updateDialog();
}

}  // namespace screnvo
