/*
 * Edits a private copy of the allowed and refused address lists and of the rule for unlisted
 * addresses. doDialog fills the copy on the main thread before the window runs, the button actions
 * change the copy alone, and OnOk writes it back in one go, so Cancel needs no undo. Each action
 * ends in makeDialog, which rebuilds both boxes from the arrays. A row number in a box is
 * therefore the index in its array, and Move and RemoveAt rely on that.
 */
#include "DlgIPAllowSetup.h"

#include <QComboBox>
#include <QDialog>
#include <QPushButton>
#include <algorithm>

#include "ServerDialogParts.h"
#include "ServerGlue.h"

namespace screnvo {

namespace {

// Keeps a count read from the settings within a list's room.
int32_t Clamped(const int32_t* count)
{
    // Bounds the later copies into the fixed arrays: a stored 300 becomes 256, and -1 or a null
    // pointer becomes 0.
    return count == nullptr ? 0 : std::clamp<int32_t>(*count, 0, DlgIPAllowSetup::kMaxAddresses);
}

void Fill(QComboBox* box, const uint32_t* list, int32_t count)
{
    box->clear();
    for (int32_t i = 0; i < count; ++i) box->addItem(DlgIPAllowSetup::AddressText(list[i]));
    // An empty box gets index -1, which RemoveAt and Move take as nothing selected.
    box->setCurrentIndex(count > 0 ? 0 : -1);
}

// Removes entry `index`; later entries move up by one.
void RemoveAt(uint32_t* list, int32_t* count, int index)
{
    if (index < 0 || index >= *count) return;
    // Copying forward is valid for this overlap because the target starts before the source. With
    // four entries and index 1, entries 2 and 3 land in 1 and 2 and the count drops to 3; the old
    // last slot keeps its value but is no longer counted.
    std::copy(list + index + 1, list + *count, list + index);
    --*count;
}

// Moves the selected entry of one list to the end of the other; nothing
// when the other is full.
void Move(QComboBox* box, uint32_t* from, int32_t* fromNum, uint32_t* to, int32_t* toNum)
{
    const int index = box->currentIndex();
    // Tested before either list changes, so an address that finds no room stays where it was.
    if (*toNum >= DlgIPAllowSetup::kMaxAddresses || index < 0 || index >= *fromNum) return;
    // Read first, because RemoveAt overwrites this slot with the next entry.
    const uint32_t address = from[index];
    RemoveAt(from, fromNum, index);
    to[(*toNum)++] = address;
}

}  // namespace

DlgIPAllowSetup::DlgIPAllowSetup() : m_Links(DeliveryServer_GetLinks()) {}

QString DlgIPAllowSetup::AddressText(uint32_t a)
{
    // The low byte is printed first: 0x0100A8C0 gives 192.168.0.1.
    return QString::asprintf("%d.%d.%d.%d", int(a & 0xFF), int((a >> 8) & 0xFF), int((a >> 16) & 0xFF),
                             int((a >> 24) & 0xFF));
}

int64_t DlgIPAllowSetup::doDialog(QWidget* parent, bool useModal)
{
    // The run may start on another thread, but the copy belongs to the main thread. Waiting here
    // makes sure it is filled before awakeFromNib shows it.
    exeMainThreadOperationWithWait([this] { copyVarFromGlobal(); });
    return MyModalDialog::doDialog(parent, useModal);
}

void DlgIPAllowSetup::copyVarFromGlobal()
{
    DeliveryServer_WithAddressLists([this] {
        const DeliveryLinks& l = m_Links;
        m_AllowDenyMode = l.allowDenyMode != nullptr ? uint32_t(*l.allowDenyMode) : 0;
        // A missing list counts as empty whatever its stored count says, so the copies below never
        // read through null.
        m_AllowIpAddrNum = l.allow != nullptr ? Clamped(l.allowNum) : 0;
        m_DenyIpAddrNum = l.deny != nullptr ? Clamped(l.denyNum) : 0;
        if (m_AllowIpAddrNum > 0) std::copy_n(l.allow, m_AllowIpAddrNum, m_AllowIpAddr);
        if (m_DenyIpAddrNum > 0) std::copy_n(l.deny, m_DenyIpAddrNum, m_DenyIpAddr);
    });
}

void DlgIPAllowSetup::copyVarToGlobal()
{
    DeliveryServer_WithAddressLists([this] {
        const DeliveryLinks& l = m_Links;
        if (l.allowDenyMode != nullptr) *l.allowDenyMode = int32_t(m_AllowDenyMode);
        if (l.allowNum != nullptr && l.allow != nullptr) {
            // The count fits the target because copyVarFromGlobal clamps it and Move refuses a
            // full list. Slots past the new count keep their old addresses, so readers must go by
            // the count.
            std::copy_n(m_AllowIpAddr, m_AllowIpAddrNum, l.allow);
            *l.allowNum = m_AllowIpAddrNum;
        }
        if (l.denyNum != nullptr && l.deny != nullptr) {
            std::copy_n(m_DenyIpAddr, m_DenyIpAddrNum, l.deny);
            *l.denyNum = m_DenyIpAddrNum;
        }
    });
}

void DlgIPAllowSetup::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("接続許可リストの編集"));
    srvdlg::Form form(this, window);
    outletAllowSel = form.popup("outletAllowSel", QStringLiteral("許可するアドレス:"), {});
    // Each button is placed beside a control made earlier, so the creation order here matters.
    outletAllowDel = form.buttonBeside(outletAllowSel, "outletAllowDel", QStringLiteral("削除"),
                                       [this] { OnAllowDel(); });
    outletAllowMove = form.buttonBeside(outletAllowDel, "outletAllowMove", QStringLiteral("拒否へ移動"),
                                        [this] { OnAllowMove(); });
    outletDenySel = form.popup("outletDenySel", QStringLiteral("拒否するアドレス:"), {});
    outletDenyDel = form.buttonBeside(outletDenySel, "outletDenyDel", QStringLiteral("削除"), [this] { OnDenyDel(); });
    outletDenyMove = form.buttonBeside(outletDenyDel, "outletDenyMove", QStringLiteral("許可へ移動"),
                                       [this] { OnDenyMove(); });
    outletAllDel = form.button("outletAllDel", QStringLiteral("すべて削除"), [this] { OnDefault(); });
    // The order of the entries is the stored value: OnOk saves the row number as the mode, so the
    // rows can't be reordered without changing the meaning of saved settings.
    outletOpSel = form.popup("outletOpSel", QStringLiteral("リストにないアドレス:"),
                             {QStringLiteral("接続時に確認する"), QStringLiteral("許可してリストに追加"),
                              QStringLiteral("拒否してリストに追加")});
    form.okCancel(
        &outletOk, &outletCancel, [this] { OnOk(); }, [this] { OnCancel(); });
}

void DlgIPAllowSetup::makeDialog()
{
    Fill(outletAllowSel, m_AllowIpAddr, m_AllowIpAddrNum);
    Fill(outletDenySel, m_DenyIpAddr, m_DenyIpAddrNum);
    // A mode of 3 or more, including a negative one that wrapped when read as unsigned, shows as
    // row 0, asking the user.
    outletOpSel->setCurrentIndex(m_AllowDenyMode < 3 ? int(m_AllowDenyMode) : 0);
    updateEnable();
}

void DlgIPAllowSetup::updateEnable()
{
    const bool allow = m_AllowIpAddrNum > 0;
    const bool deny = m_DenyIpAddrNum > 0;
    outletAllowSel->setEnabled(allow);
    outletAllowDel->setEnabled(allow);
    outletAllowMove->setEnabled(allow);
    outletDenySel->setEnabled(deny);
    outletDenyDel->setEnabled(deny);
    outletDenyMove->setEnabled(deny);
    // Clearing makes sense as long as either list still has an entry.
    outletAllDel->setEnabled(allow || deny);
}

void DlgIPAllowSetup::OnAllowDel()
{
    RemoveAt(m_AllowIpAddr, &m_AllowIpAddrNum, outletAllowSel->currentIndex());
    makeDialog();
}

void DlgIPAllowSetup::OnDenyDel()
{
    RemoveAt(m_DenyIpAddr, &m_DenyIpAddrNum, outletDenySel->currentIndex());
    makeDialog();
}

void DlgIPAllowSetup::OnAllowMove()
{
    Move(outletAllowSel, m_AllowIpAddr, &m_AllowIpAddrNum, m_DenyIpAddr, &m_DenyIpAddrNum);
    makeDialog();
}

void DlgIPAllowSetup::OnDenyMove()
{
    Move(outletDenySel, m_DenyIpAddr, &m_DenyIpAddrNum, m_AllowIpAddr, &m_AllowIpAddrNum);
    makeDialog();
}

void DlgIPAllowSetup::OnDefault()
{
    // Setting the counts to zero is enough, since the arrays are read only up to them. The shared
    // lists stay as they are until OK.
    m_AllowIpAddrNum = 0;
    m_DenyIpAddrNum = 0;
    makeDialog();
}

void DlgIPAllowSetup::OnOk()
{
    // An index of -1 would turn into a huge unsigned mode, hence the floor of 0.
    m_AllowDenyMode = uint32_t(std::max(outletOpSel->currentIndex(), 0));
    // Written back before the run ends, so whoever waits for the result finds the new lists in
    // place.
    copyVarToGlobal();
    okEnd();
}

}  // namespace screnvo
