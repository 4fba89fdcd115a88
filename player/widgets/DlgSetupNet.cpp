/*
 * Builds the network setup dialog, fills its controls from a tagNetConfig and writes them back
 * after OK. The address list is edited in a working copy, m_Addr, so Cancel drops changes to it,
 * while a search stores the port straight away. Code that changes m_Addr then calls updateList and
 * updateEnable, because the table and the enabled state of the buttons are derived from it. The
 * manual add blocks on an input box and a name lookup, so it loops on a dialog thread and hands
 * only the finished address to the main thread. Addresses are 32-bit values with the first dotted
 * number in the lowest byte.
 */
#include "DlgSetupNet.h"

#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "DlgMessage.h"
#include "MyBaseView.h"
#include "NetProtocol.h"
#include "NetSearch.h"
#include "PlayerState.h"
#include "SmallDialogs.h"
#include "SysUtil.h"
#include "TextConv.h"

namespace zemplayer {

namespace {

constexpr uint32_t kSearchWaitMs = 1000;

// Copies the replaceable resolver under its lock and calls the copy after the lock is released, so
// a slow lookup never holds up SetResolverForTest. With no resolver set, the system lookup
// ResolveHostIPv4 answers.
bool Resolve(const char* host, uint32_t* addr)
{
    std::function<bool(const char*, uint32_t*)> resolve;
    {
        std::lock_guard<std::mutex> lock(PlayerState().m_ResolverLock);
        resolve = PlayerState().m_Resolver;
    }
    return resolve ? resolve(host, addr) : ResolveHostIPv4(host, addr);
}

// Prints the lowest byte first: 0x0A01A8C0 gives 192.168.1.10. Reading the value from the top byte
// down would reverse the address.
QString Dotted(uint32_t a)
{
    return QString::asprintf("%u.%u.%u.%u", a & 0xFF, (a >> 8) & 0xFF, (a >> 16) & 0xFF, a >> 24);
}

// The window is the connection's context object, so the connection ends when the window is
// destroyed and a click cannot reach a callback through a dead window.
QPushButton* Button(const QString& title, QWidget* parent, QDialog* window, std::function<void()> fn)
{
    auto* b = new QPushButton(title, parent);
    QObject::connect(b, &QPushButton::clicked, window, std::move(fn));
    return b;
}

}  // namespace

DlgSetupNet::DlgSetupNet(tagNetConfig* config, int dialogStyle) : m_Config(config), m_DialogStyle(dialogStyle) {}

void DlgSetupNet::SetResolverForTest(std::function<bool(const char*, uint32_t*)> resolve)
{
    std::lock_guard<std::mutex> lock(PlayerState().m_ResolverLock);
    PlayerState().m_Resolver = std::move(resolve);
}

void DlgSetupNet::loadNib(QDialog* window)
{
    auto* outer = new QVBoxLayout(window);
    m_MyBaseView = new MyBaseView(window);
    outer->addWidget(m_MyBaseView);
    auto* grid = new QGridLayout(m_MyBaseView);
    QWidget* v = m_MyBaseView;
    // A label uses row as it stands and the field beside it advances it, so both land on the same
    // grid line.
    int row = 0;
    m_CheckLib = new QCheckBox(QStringLiteral("このコンピュータのライブラリを公開する"), v);
    grid->addWidget(m_CheckLib, row++, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("名前"), v), row, 0);
    m_TextName = new QLineEdit(v);
    grid->addWidget(m_TextName, row++, 1, 1, 2);
    m_CheckMount = new QCheckBox(QStringLiteral("他のコンピュータのライブラリを使う"), v);
    grid->addWidget(m_CheckMount, row++, 0, 1, 3);
    m_TableAddr = new QTableWidget(0, 1, v);
    m_TableAddr->setHorizontalHeaderLabels({QStringLiteral("接続先アドレス")});
    m_TableAddr->horizontalHeader()->setStretchLastSection(true);
    m_TableAddr->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_TableAddr->setSelectionMode(QAbstractItemView::SingleSelection);
    m_TableAddr->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The table spans four grid rows and two columns; the four buttons fill column 2 beside it,
    // which is why row then moves on by 4.
    grid->addWidget(m_TableAddr, row, 0, 4, 2);
    m_ButtonSearch = Button(QStringLiteral("検索"), v, window, [this] { onButtonSearchAdd(); });
    m_ButtonManual = Button(QStringLiteral("追加"), v, window, [this] { onButtonManualAdd(); });
    m_ButtonDel = Button(QStringLiteral("削除"), v, window, [this] { onButtonDel(); });
    m_ButtonTrans = Button(QStringLiteral("転送設定"), v, window, [this] { onButtonTrans(); });
    grid->addWidget(m_ButtonSearch, row, 2);
    grid->addWidget(m_ButtonManual, row + 1, 2);
    grid->addWidget(m_ButtonDel, row + 2, 2);
    grid->addWidget(m_ButtonTrans, row + 3, 2);
    row += 4;
    grid->addWidget(new QLabel(QStringLiteral("コミュニティ"), v), row, 0);
    m_TextCommunity = new QLineEdit(v);
    grid->addWidget(m_TextCommunity, row++, 1, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("ポート"), v), row, 0);
    m_TextPort = new QLineEdit(v);
    grid->addWidget(m_TextPort, row++, 1, 1, 2);
    m_TextMyAddr = new QLabel(v);
    grid->addWidget(m_TextMyAddr, row++, 0, 1, 3);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    m_ButtonCancel = Button(QStringLiteral("キャンセル"), v, window, [this] { onButtonCancel(); });
    m_ButtonOk = Button(QStringLiteral("OK"), v, window, [this] { onButtonOk(); });
    m_ButtonOk->setDefault(true);
    buttons->addWidget(m_ButtonCancel);
    buttons->addWidget(m_ButtonOk);
    grid->addLayout(buttons, row, 0, 1, 3);
    // Connected before awakeFromNib sets the boxes, so ticking one there already runs
    // updateEnable. The widgets that method touches must therefore exist by the time awakeFromNib
    // starts.
    QObject::connect(m_CheckLib, &QCheckBox::toggled, window, [this] { onCheckLib(); });
    QObject::connect(m_CheckMount, &QCheckBox::toggled, window, [this] { onCheckMount(); });
}

void DlgSetupNet::awakeFromNib()
{
    // The stored count is capped at the array's size, so a count of 200 reads 128 entries and not
    // memory behind m_Addr.
    const uint32_t n = std::min<uint32_t>(m_Config->m_AddrNum, kMaxAddr);
    m_Addr.assign(m_Config->m_Addr, m_Config->m_Addr + n);
    // One byte longer than the field and zeroed, so text that fills the whole field without a
    // terminator still ends. The name below is treated the same way.
    char community[sizeof m_Config->m_Community + 1] = {};
    std::memcpy(community, m_Config->m_Community, sizeof m_Config->m_Community);
    char name[sizeof m_Config->m_MyName + 1] = {};
    std::memcpy(name, m_Config->m_MyName, sizeof m_Config->m_MyName);
    m_TextCommunity->setText(QString::fromUtf8(community));
    m_TextPort->setText(QString::asprintf("%d", static_cast<int>(m_Config->m_Port)));
    m_TextName->setText(QString::fromUtf8(name));
    m_CheckLib->setChecked(m_Config->m_LibServer != 0);
    m_CheckMount->setChecked(m_Config->m_Mount != 0);
    // A box set to the state it already has emits no toggled signal, so with both switches off
    // nothing has set the enabled states yet.
    updateEnable();
    const uint32_t a = getMyIPAddress();
    m_TextMyAddr->setText(QString::asprintf("( アドレス: %d.%d.%d.%d )", static_cast<int>(a & 0xFF),
                                            static_cast<int>((a >> 8) & 0xFF), static_cast<int>((a >> 16) & 0xFF),
                                            static_cast<int>(a >> 24)));
    updateList();
    if (!m_Addr.empty()) m_TableAddr->selectRow(0);
    m_TableAddr->setFocus();
}

int64_t DlgSetupNet::doDialog(QWidget* parent, bool useModal)
{
    m_ServerNum = 0;
    int64_t r = MyModalDialog::doDialog(parent, useModal);
    // Only a nonzero result stores anything. The call waits, so the settings are complete when
    // doDialog returns to its caller.
    if (r != 0) exeMainThreadOperationWithWait([this] { doDialog1(); });
    return r;
}

void DlgSetupNet::doDialog1()
{
    std::string community = m_TextCommunity->text().toUtf8().toStdString();
    // Clearing the whole field and copying at most its size less one leaves a terminating zero and
    // no remains of a longer old text.
    std::memset(m_Config->m_Community, 0, sizeof m_Config->m_Community);
    std::memcpy(m_Config->m_Community, community.data(), std::min(community.size(), sizeof m_Config->m_Community - 1));
    int port = 0;
    // Text that does not read as a number leaves the old port in place; the other settings are
    // still stored.
    if (ReadPort(&port)) m_Config->m_Port = static_cast<uint32_t>(port);
    m_Config->m_LibServer = m_CheckLib->isChecked() ? 1 : 0;
    std::string name = m_TextName->text().toUtf8().toStdString();
    // Read before the lock is taken, like the name, so the lock covers only the writes to the
    // shared fields.
    const uint32_t mount = m_CheckMount->isChecked() ? 1 : 0;
    {
        // The web server's connections copy the name, and list the
        // library's top by the mount switch, under this lock.
        std::lock_guard<std::mutex> names(PlayerState().m_SharedNamesLock);
        std::memset(m_Config->m_MyName, 0, sizeof m_Config->m_MyName);
        std::memcpy(m_Config->m_MyName, name.data(), std::min(name.size(), sizeof m_Config->m_MyName - 1));
        m_Config->m_Mount = mount;
    }
    // m_Addr never holds more than kMaxAddr entries, because awakeFromNib caps it and
    // AddNewListItem refuses more. The copy below relies on that to stay inside the array; unused
    // slots become 0.
    m_Config->m_AddrNum = static_cast<uint32_t>(m_Addr.size());
    std::fill(std::begin(m_Config->m_Addr), std::end(m_Config->m_Addr), 0u);
    std::copy(m_Addr.begin(), m_Addr.end(), m_Config->m_Addr);
}

bool DlgSetupNet::ReadPort(int* port) const
{
    // Leading blanks are skipped and text after the digits is ignored, so "8080x" reads as 8080.
    // Empty text gives EOF, not 1, and so returns false.
    return std::sscanf(m_TextPort->text().toUtf8().constData(), "%d", port) == 1;
}

uint32_t DlgSetupNet::getMyIPAddress()
{
    // An interface that answers 0 is passed over; 0 is returned only when all sixteen do.
    for (int n = 0; n < 16; ++n)
        if (uint32_t a = GetInterfaceIPv4(n)) return a;
    return 0;
}

// The delete button and the table depend on the list as well as on the mount switch, so this must
// run after m_Addr changes, not only after a click on a box.
void DlgSetupNet::updateEnable()
{
    const bool mount = m_CheckMount->isChecked();
    m_TextName->setEnabled(m_CheckLib->isChecked());
    m_ButtonTrans->setEnabled(mount);
    m_ButtonSearch->setEnabled(mount);
    m_ButtonManual->setEnabled(mount);
    m_ButtonDel->setEnabled(mount && !m_Addr.empty());
    m_TableAddr->setEnabled(mount && !m_Addr.empty());
}

void DlgSetupNet::updateList()
{
    // Shrinking the row count deletes surplus rows. setItem below takes ownership of each new item
    // and deletes the one it replaces.
    m_TableAddr->setRowCount(static_cast<int>(m_Addr.size()));
    for (size_t i = 0; i < m_Addr.size(); ++i)
        m_TableAddr->setItem(static_cast<int>(i), 0, new QTableWidgetItem(Dotted(m_Addr[i])));
}

void DlgSetupNet::AddNewListItem(uint32_t addr)
{
    if (m_Addr.size() >= kMaxAddr) return;
    m_Addr.push_back(addr);
}

void DlgSetupNet::onButtonSearchAdd()
{
    // Reset before the port is read, so a search that ends early or fails reports 0 servers.
    m_ServerNum = 0;
    int port = 0;
    // The port is taken at once, also when the dialog is then cancelled.
    if (!ReadPort(&port)) return;
    m_Config->m_Port = static_cast<uint32_t>(port);
    // The search is given the community in Shift_JIS, whereas doDialog1 stores the same text as
    // UTF-8.
    const std::string community = Utf8ToShiftJis(m_TextCommunity->text().toUtf8().constData());
    std::vector<uint32_t> found;
    if (SearchServers("255.255.255.255", static_cast<uint16_t>(port), community.c_str(), getMyIPAddress(),
                      kSearchWaitMs, &found)) {
        // Counts all servers found, listed or not: with three found and one already in m_Addr, the
        // count is 3 and the list grows by two.
        m_ServerNum = static_cast<int32_t>(found.size());
        for (uint32_t a : found)
            if (std::find(m_Addr.begin(), m_Addr.end(), a) == m_Addr.end()) AddNewListItem(a);
    }
    updateList();
    updateEnable();
}

void DlgSetupNet::onButtonManualAdd()
{
    // The thread's lambda holds this shared pointer, which keeps the dialog alive until the manual
    // add returns. The dialog must therefore be owned by a shared_ptr.
    auto self = std::static_pointer_cast<DlgSetupNet>(shared_from_this());
    startDlgThread(m_MyBaseView, [self] { self->ManualAddOnDialogThread(); });
}

void DlgSetupNet::ManualAddOnDialogThread()
{
    const bool modal = IsModalDialogStyle(m_DialogStyle);
    // Ends on Cancel or on the first address that resolves. Any other entry shows the message and
    // opens a new input dialog.
    for (;;) {
        auto input = std::make_shared<DlgAdrInput>();
        input->m_StringTitle = QStringLiteral("接続先アドレスの追加");
        input->m_StringLabel = QStringLiteral("アドレス");
        if (input->doDialog(nullptr, modal) == 0) return;
        const std::string host = input->m_StringEdit.trimmed().toUtf8().toStdString();
        uint32_t addr = 0;
        // Empty input is rejected before the resolver is asked, so it takes the same path as a
        // failed lookup.
        if (!host.empty() && Resolve(host.c_str(), &addr)) {
            // m_Addr and the widgets belong to the main thread, so the whole change is made there
            // in one step.
            exeMainThreadOperationWithWait([this, addr] {
                AddNewListItem(addr);
                updateEnable();
                updateList();
            });
            return;
        }
        ShowMessageBox(nullptr, "正しいアドレスを入力して下さい", 0, modal);
    }
}

void DlgSetupNet::onButtonDel()
{
    // Table rows follow the order of m_Addr, so the row is also the index to erase. It is -1 when
    // no cell is current.
    const int row = m_TableAddr->currentRow();
    if (row < 0 || row >= static_cast<int>(m_Addr.size())) return;
    m_Addr.erase(m_Addr.begin() + row);
    updateList();
    updateEnable();
}

void DlgSetupNet::onButtonTrans()
{
    // Calling an empty std::function would throw, so the thread is started only when a callback is
    // set.
    if (!m_OpenTransDialog) return;
    startDlgThread(m_MyBaseView, m_OpenTransDialog);
}

}  // namespace zemplayer
