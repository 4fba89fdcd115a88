/*
 * Builds and runs the hot key settings dialog: three sections (built-in functions, resolution
 * changes, scripts), each with an entry pop-up, modifier boxes, a key pop-up and an enable box.
 * Lists are read from g_Screnvo.Shortcut, while changes go through m_Setup, which is begun before
 * the window runs and ended by OK or Cancel. A change is followed by makeShortcutView, which
 * refills the pop-ups, and then the controls are reloaded from the selected entries. Most
 * questions run on a dialog thread through runAction, whose follow-up returns to the main thread.
 * m_Filling mutes the entry pop-ups while code moves them.
 */
#include "DlgSetupShortcut.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "DialogCommon.h"
#include "DlgMessage.h"
#include "DlgResolutionSel.h"
#include "InputLayer.h"
#include "KeyCodeTables.h"
#include "MainQueue.h"
#include "MyBaseView.h"
#include "ScrenvoState.h"
#include "ShortcutWidgets.h"

namespace screnvo {

namespace {

QCheckBox* Box(QWidget* parent, const char* title, const QString& name)
{
    auto* box = new QCheckBox(QString::fromUtf8(title), parent);
    box->setObjectName(name);
    return box;
}

// Entries to list for a section. The count comes from the global settings, so it is clamped before
// it bounds a loop or an index check: a stored -1 gives 0, and a count above the table's maximum
// gives the maximum. A kind other than Normal or Res is treated as Script.
int SectionCount(int kind)
{
    switch (kind) {
    case kShortcutKindNormal: return std::clamp(g_Screnvo.Shortcut.NormalNum, 0, kShortcutNormalMax);
    case kShortcutKindRes: return std::clamp(g_Screnvo.Shortcut.ResNum, 0, kShortcutTableMax);
    default: return std::clamp(g_Screnvo.Shortcut.ScriptNum, 0, kShortcutTableMax);
    }
}

// Answers a reference into the live settings, not a copy, and does not check the index; the caller
// must first hold it against SectionCount. Res and Script entries wrap the common part in `def`,
// while Normal entries are that part themselves.
const tagShorcutNormalDef& SectionEntry(int kind, int index)
{
    switch (kind) {
    case kShortcutKindNormal: return g_Screnvo.Shortcut.Normal[index];
    case kShortcutKindRes: return g_Screnvo.Shortcut.Res[index].def;
    default: return g_Screnvo.Shortcut.Script[index].def;
    }
}

}  // namespace

DlgSetupShortcut::DlgSetupShortcut(ShortcutSetupCalls calls) : m_Setup(std::move(calls))
{
    // Both calls are members so that they can be replaced. The modal style is read from the
    // settings at the time of each question, not when the dialog is created.
    m_Ask = [](const char* text, uint32_t flags) {
        return ShowMessageBox(nullptr, text, flags, IsModalDialogStyle(g_Screnvo.Basic.WindowBkType));
    };
    m_PickResolution = [](QWidget* parent, int& monitor, int& mode) {
        auto dlg = std::make_shared<DlgResolutionSel>();
        // Any result but 1 counts as not chosen, and then monitor and mode keep the values the
        // caller put in.
        if (dlg->doDialog(parent, IsModalDialogStyle(g_Screnvo.Basic.WindowBkType)) != 1) return false;
        monitor = dlg->m_SelectedMonitor;
        mode = dlg->m_SelectedResolution;
        return true;
    };
}

int64_t DlgSetupShortcut::doModal(QWidget* parent)
{
    // The wait matters: m_Setup.begin() has to be finished on the main thread before the base
    // class runs the window, whose lists and controls are filled from the settings. It also keeps
    // the captured `this` valid for the whole call.
    exeMainThreadOperationWithWait([this] { m_Setup.begin(); });
    return MyModalDialog::doModal(parent, className());
}

int64_t DlgSetupShortcut::doModeless(QWidget* parent)
{
    exeMainThreadOperationWithWait([this] { m_Setup.begin(); });
    return MyModalDialog::doModeless(parent, className());
}

void DlgSetupShortcut::okEnd()
{
    // The setup session is closed before the base class ends the dialog; cancelEnd keeps the same
    // order with endCancel.
    m_Setup.endOk();
    MyModalDialog::okEnd();
}

void DlgSetupShortcut::cancelEnd()
{
    m_Setup.endCancel();
    MyModalDialog::cancelEnd();
}

// Creates the controls and their connections but puts no entries in the pop-ups; awakeFromNib does
// that through makeShortcutView.
void DlgSetupShortcut::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("ショートカット設定"));
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    // The cast is unchecked, so InstallBaseView must have given the view a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(view->layout());

    // One group per section: the entry pop-up, then the keys and buttons.
    const char* titles[] = {"内蔵機能", "解像度変更", "スクリプト"};
    // Middle part of the object names, which match the member names: for k = 1, "m_PopShortcut" +
    // "Res" + "Key" gives m_PopShortcutResKey.
    const char* prefixes[] = {"Normal", "Res", "Script"};
    QComboBox** pops[] = {&m_PopShortcutNormal, &m_PopShortcutRes, &m_PopShortcutScript};
    QComboBox** keys[] = {&m_PopShortcutNormalKey, &m_PopShortcutResKey, &m_PopShortcutScriptKey};
    // Row k is the section and column b the box: 0 to 3 are the modifiers, 4 the enable box.
    // boxTitles and boxNames use the same column order, so the three must change together.
    QCheckBox** boxes[3][5] = {{&m_CheckShortcutNormalCtrl, &m_CheckShortcutNormalOpt, &m_CheckShortcutNormalShift,
                                &m_CheckShortcutNormalCmd, &m_CheckShortcutNormalValid},
                               {&m_CheckShortcutResCtrl, &m_CheckShortcutResOpt, &m_CheckShortcutResShift,
                                &m_CheckShortcutResCmd, &m_CheckShortcutResValid},
                               {&m_CheckShortcutScriptCtrl, &m_CheckShortcutScriptOpt, &m_CheckShortcutScriptShift,
                                &m_CheckShortcutScriptCmd, &m_CheckShortcutScriptValid}};
    const char* boxTitles[] = {"control", "option", "shift", "command", "有効"};
    const char* boxNames[] = {"Ctrl", "Opt", "Shift", "Cmd", "Valid"};
    // k is also used as the section kind below, so the order of these arrays has to follow the
    // kShortcutKind constants.
    for (int k = 0; k < 3; ++k) {
        const QString prefix = QString::fromUtf8(prefixes[k]);
        auto* group = new QGroupBox(QString::fromUtf8(titles[k]), view);
        auto* g = new QVBoxLayout(group);
        *pops[k] = new QComboBox(group);
        (*pops[k])->setObjectName(QStringLiteral("m_PopShortcut") + prefix);
        g->addWidget(*pops[k]);
        auto* row = new QHBoxLayout;
        // Only the four modifiers are placed here; the enable box, column 4, is added after the
        // key pop-up so that it ends the row.
        for (int b = 0; b < 4; ++b) {
            *boxes[k][b] = Box(group, boxTitles[b], QStringLiteral("m_CheckShortcut") + prefix + boxNames[b]);
            row->addWidget(*boxes[k][b]);
        }
        *keys[k] = MakeKeyNamePopup(group, QStringLiteral("m_PopShortcut") + prefix + QStringLiteral("Key"));
        row->addWidget(*keys[k]);
        *boxes[k][4] = Box(group, boxTitles[4], QStringLiteral("m_CheckShortcut") + prefix + boxNames[4]);
        row->addWidget(*boxes[k][4]);
        row->addStretch(1);
        g->addLayout(row);
        auto* buttons = new QHBoxLayout;
        buttons->addStretch(1);
        g->addLayout(buttons);
        layout->addWidget(group);
        const int kind = k;
        // Only a change of entry loads the controls. During a refill or a selection made by code
        // m_Filling is set, and the caller loads the controls itself once the pop-ups are settled.
        // With `group` as context the connection ends when the group is destroyed.
        QObject::connect(*pops[k], &QComboBox::currentIndexChanged, group, [this, kind] {
            if (!m_Filling) onChange(kind);
        });
        // Created before the switch so that Res and Script can keep a pointer to it, but added to
        // the layout after it, which puts it to the right of the section's other buttons.
        QPushButton* update = MakeActionButton(group, QStringLiteral("更新"),
                                               QStringLiteral("OnShortcutUpdate") + prefix,
                                               [this, kind] { onUpdate(kind); });
        switch (k) {
        case kShortcutKindNormal:
            buttons->addWidget(MakeActionButton(group, QStringLiteral("デフォルト"),
                                                QStringLiteral("OnShortcutDefaultNormal"),
                                                [this] { OnShortcutDefaultNormal(); }));
            break;
        case kShortcutKindRes:
            m_ButtonShortcutResUpdate = update;
            buttons->addWidget(MakeActionButton(group, QStringLiteral("追加"), QStringLiteral("OnShortcutAddRes"),
                                                [this] { OnShortcutAddRes(); }));
            m_ButtonShortcutResDel = MakeActionButton(group, QStringLiteral("削除"), QStringLiteral("OnShortcutDelRes"),
                                                      [this] { OnShortcutDelRes(); });
            buttons->addWidget(m_ButtonShortcutResDel);
            break;
        default: m_ButtonShortcutScriptUpdate = update; break;
        }
        buttons->addWidget(update);
    }
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(MakeActionButton(view, QStringLiteral("すべて無効"), QStringLiteral("OnAllDisable"),
                                       [this] { OnAllDisable(); }));
    bottom->addStretch(1);
    layout->addLayout(bottom);
    AddOkCancelRow(
        view, layout, [this] { onOk(); }, [this] { onCancel(); });
}

void DlgSetupShortcut::awakeFromNib() { makeShortcutView(); }

// Gathers one section's controls so that the shared code can work on any kind. The pointers are
// valid only after loadNib. Null marks a button the section lacks or does not keep: Normal has no
// delete button and its update button is not stored, so setSectionEnabled leaves that one alone.
DlgSetupShortcut::Section DlgSetupShortcut::section(int kind) const
{
    switch (kind) {
    case kShortcutKindNormal:
        return {m_PopShortcutNormal,
                m_PopShortcutNormalKey,
                m_CheckShortcutNormalCtrl,
                m_CheckShortcutNormalOpt,
                m_CheckShortcutNormalShift,
                m_CheckShortcutNormalCmd,
                m_CheckShortcutNormalValid,
                nullptr,
                nullptr};
    case kShortcutKindRes:
        return {m_PopShortcutRes,        m_PopShortcutResKey,       m_CheckShortcutResCtrl,
                m_CheckShortcutResOpt,   m_CheckShortcutResShift,   m_CheckShortcutResCmd,
                m_CheckShortcutResValid, m_ButtonShortcutResUpdate, m_ButtonShortcutResDel};
    default:
        return {m_PopShortcutScript,        m_PopShortcutScriptKey,       m_CheckShortcutScriptCtrl,
                m_CheckShortcutScriptOpt,   m_CheckShortcutScriptShift,   m_CheckShortcutScriptCmd,
                m_CheckShortcutScriptValid, m_ButtonShortcutScriptUpdate, nullptr};
    }
}

// Rebuilds the entry and key pop-ups from the settings, then reloads the controls. Edits not yet
// applied with an update button are lost in all three sections, since updateShortcutView
// overwrites the controls.
void DlgSetupShortcut::makeShortcutView()
{
    m_Filling = true;
    for (int k = kShortcutKindNormal; k <= kShortcutKindScript; ++k) {
        const Section s = section(k);
        // Refilling keeps each section on its entry, so applying one
        // section does not move the others.
        const int was = s.pop->currentIndex();
        s.pop->clear();
        for (int i = 0; i < SectionCount(k); ++i) s.pop->addItem(QString::fromStdString(MakeShortcutItemText(k, i)));
        // Qt selects item 0 by itself when the first item is added to an empty pop-up, so only
        // later positions need restoring. If the list shrank, as from 4 entries to 3 with the last
        // (3) selected, 3 is out of range and the pop-up stays on 0.
        if (was > 0 && was < s.pop->count()) s.pop->setCurrentIndex(was);
        s.key->clear();
        // Items are added in table order, so a position in this pop-up is also an index into
        // g_KeyCodeNameTable; onUpdate relies on that.
        for (const tagKeyCodeName& key : g_KeyCodeNameTable) s.key->addItem(QString::fromUtf8(key.name));
    }
    // Cleared before the controls are loaded, so later changes by the user reach onChange again.
    m_Filling = false;
    updateShortcutView();
    if (QDialog* w = m_MyWindow(); w && w->focusWidget()) w->focusWidget()->clearFocus();
}

void DlgSetupShortcut::updateShortcutView()
{
    for (int k = kShortcutKindNormal; k <= kShortcutKindScript; ++k) {
        // -1 means the list is empty or nothing is selected; there is no entry to show, so the
        // section is disabled.
        const int index = section(k).pop->currentIndex();
        if (index >= 0)
            setToView(k, index);
        else
            setSectionEnabled(k, false);
    }
}

void DlgSetupShortcut::setSectionEnabled(int kind, bool on)
{
    const Section s = section(kind);
    // The casts give the list a single element type. The add and default buttons are not part of a
    // Section and stay enabled, so a first resolution entry can still be added to an empty list.
    for (QWidget* w : {static_cast<QWidget*>(s.pop), static_cast<QWidget*>(s.key), static_cast<QWidget*>(s.ctrl),
                       static_cast<QWidget*>(s.opt), static_cast<QWidget*>(s.shift), static_cast<QWidget*>(s.cmd),
                       static_cast<QWidget*>(s.valid), static_cast<QWidget*>(s.update), static_cast<QWidget*>(s.del)})
        if (w) w->setEnabled(on);
}

void DlgSetupShortcut::setToView(int kind, int index)
{
    // Guards SectionEntry, which does not check: with 4 entries 0 to 3 pass, while -1 and 4 leave
    // the controls untouched.
    if (index < 0 || index >= SectionCount(kind)) return;
    const tagShorcutNormalDef& def = SectionEntry(kind, index);
    const Section s = section(kind);
    s.ctrl->setChecked(def.modekey & zem::input::kMaskControl);
    s.opt->setChecked(def.modekey & zem::input::kMaskOption);
    s.shift->setChecked(def.modekey & zem::input::kMaskShift);
    s.cmd->setChecked(def.modekey & zem::input::kMaskCommand);
    // A code the key-name table lacks leaves the key as it was.
    if (const int key = KeyNameIndexOfCode(def.keycode); key >= 0) s.key->setCurrentIndex(key);
    s.valid->setChecked(def.enable != 0);
    // Needed because updateShortcutView may have disabled the section while its list was empty.
    setSectionEnabled(kind, true);
}

void DlgSetupShortcut::setToShortcutNormalView(int index) { setToView(kShortcutKindNormal, index); }
void DlgSetupShortcut::setToShortcutResView(int index) { setToView(kShortcutKindRes, index); }
void DlgSetupShortcut::setToShortcutScriptView(int index) { setToView(kShortcutKindScript, index); }

// Loads the newly selected entry over the controls, so edits to the previous entry that were not
// applied are dropped.
void DlgSetupShortcut::onChange(int kind) { setToView(kind, section(kind).pop->currentIndex()); }
void DlgSetupShortcut::OnShortcutChangeNormal() { onChange(kShortcutKindNormal); }
void DlgSetupShortcut::OnShortcutChangeRes() { onChange(kShortcutKindRes); }
void DlgSetupShortcut::OnShortcutChangeScript() { onChange(kShortcutKindScript); }

// Moves one section's pop-up without triggering onChange, then reloads all three sections. Index
// -1 clears the selection, which leaves the section disabled.
void DlgSetupShortcut::selectAndShow(int kind, int index)
{
    m_Filling = true;
    section(kind).pop->setCurrentIndex(index);
    m_Filling = false;
    updateShortcutView();
}

// Builds a definition from the controls and offers it to m_Setup for the selected entry; nothing
// is written to the settings here directly.
void DlgSetupShortcut::onUpdate(int kind)
{
    const Section s = section(kind);
    const int index = s.pop->currentIndex();
    if (index < 0) return;
    tagShorcutNormalDef def{};
    def.modekey = ShortcutMask(s.ctrl->isChecked(), s.opt->isChecked(), s.shift->isChecked(), s.cmd->isChecked());
    const int key = s.key->currentIndex();
    // The bounds check keeps the table access in range; with no key selected the code stored is 0.
    def.keycode = key >= 0 && key < kKeyCodeNameCount ? g_KeyCodeNameTable[key].keycode : 0;
    def.enable = s.valid->isChecked() ? 1 : 0;
    if (m_Setup.apply(kind, index, def)) {
        // The refill renews the item texts made from the settings. When apply refuses, neither
        // call runs, so the controls keep what the user entered and it can be corrected after the
        // message.
        makeShortcutView();
        selectAndShow(kind, index);
        return;
    }
    runAction([this] { return m_Ask(kShortcutConflict, 1); }, [](int) {});
}

void DlgSetupShortcut::OnShortcutUpdateNormal() { onUpdate(kShortcutKindNormal); }
void DlgSetupShortcut::OnShortcutUpdateRes() { onUpdate(kShortcutKindRes); }
void DlgSetupShortcut::OnShortcutUpdateScript() { onUpdate(kShortcutKindScript); }

// Runs `ask` on a dialog thread, where it may block, and then `then` with its answer on the main
// thread, where controls may be touched. The dialog must be owned by a shared_ptr, as
// shared_from_this requires; `self` keeps it alive until the follow-up has run, which is what
// makes the raw `this` captured by callers valid.
void DlgSetupShortcut::runAction(std::function<int()> ask, std::function<void(int)> then)
{
    auto self = std::static_pointer_cast<DlgSetupShortcut>(shared_from_this());
    startDlgThread(m_MyBaseView, [self, ask = std::move(ask), then = std::move(then)] {
        const int answer = ask();
        PostToMainThread([self, answer, then] {
            then(answer);
            // Counted after `then`, so whoever sees the new count also finds the action's changes
            // made.
            ++self->m_ActionsDone;
        });
    });
}

void DlgSetupShortcut::OnShortcutDefaultNormal()
{
    runAction([this] { return m_Ask(kShortcutDefaultAsk, 2); },
              [this](int answer) {
                  if (answer != 1) return;
                  m_Setup.setDefaults();
                  makeShortcutView();
                  selectAndShow(kShortcutKindNormal, 0);
              });
}

void DlgSetupShortcut::OnShortcutAddRes()
{
    // Tested before the resolution dialog opens, so the user is not asked to pick something that
    // cannot be added.
    if (g_Screnvo.Shortcut.ResNum >= kShortcutTableMax) {
        runAction([this] { return m_Ask(kShortcutListFull, 1); }, [](int) {});
        return;
    }
    QWidget* parent = m_MyWindow();
    // Shared because two separate closures use it: `ask` fills it on the dialog thread and `then`
    // reads it later on the main thread, after OnShortcutAddRes has returned. A local pair
    // captured by reference would be gone by then.
    auto picked = std::make_shared<std::pair<int, int>>(-1, -1);
    runAction([this, parent, picked] { return m_PickResolution(parent, picked->first, picked->second) ? 1 : 0; },
              [this, picked](int answer) {
                  if (answer != 1) return;
                  // Any result other than Added leaves the lists and the selection as they are.
                  if (m_Setup.addRes(picked->first, picked->second) != CShortcutSetup::AddResult::Added) return;
                  makeShortcutView();
                  // Selects the last entry, counted after the addition: going from 2 entries to 3
                  // selects index 2.
                  selectAndShow(kShortcutKindRes, SectionCount(kShortcutKindRes) - 1);
              });
}

void DlgSetupShortcut::OnShortcutDelRes()
{
    // The index is taken before the question, so the entry selected when the button was pressed is
    // deleted even if the selection moves before the answer.
    const int index = m_PopShortcutRes->currentIndex();
    if (index < 0) return;
    runAction([this] { return m_Ask(kShortcutDelResAsk, 2); },
              [this, index](int answer) {
                  if (answer != 1) return;
                  // delRes answers the entry to select next, which replaces the position
                  // makeShortcutView would keep.
                  const int next = m_Setup.delRes(index);
                  makeShortcutView();
                  selectAndShow(kShortcutKindRes, next);
              });
}

void DlgSetupShortcut::OnAllDisable()
{
    if (m_Ask(kShortcutAllOffAsk, 2) == 1) {
        m_Setup.allDisable();
        // No selectAndShow is needed, as the refill keeps each pop-up on its entry and reloads the
        // enable boxes.
        makeShortcutView();
    }
    // This action does not pass through runAction, so it counts itself, also when the answer was
    // not 1.
    ++m_ActionsDone;
}

}  // namespace screnvo
