/*
 * Builds five small modal dialogs for edit settings. In each, loadNib creates the controls and
 * connects their handlers, and awakeFromNib then fills them from the settings block, from members
 * or with defaults, so it depends on the pointers loadNib has set. The closing handlers of the
 * first three write to the settings, publish them and end the run. The trimming dialog works on
 * its own members and mirrors them on a preview. The transition dialog reads its controls after
 * the run has ended.
 */
#include "DlgEditSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "DialogCommon.h"
#include "EditorConfig.h"
#include "EditorState.h"
#include "MyBaseView.h"
#include "PreviewView.h"
#include "SettingsDialogParts.h"
#include "TransitionEffects.h"

namespace zemcut {

// The position is the stored m_ForceRotation value, so the order must not change: 0 follows the
// file, 1 to 4 force a rotation, and 3 means 180 degrees.
const char* const kRotationItems[5] = {"ファイル属性を適用", "強制回転 - 0度", "強制回転 - 90度", "強制回転 - 180度",
                                       "強制回転 - 270度"};

namespace {

// A field as "%lf" reads it; false when it does not start with a finite
// number ("nan" and "inf" read, but no setting can take them).
bool ReadFinite(const QLineEdit* field, double* out)
{
    // The bytes need a named local, because constData() points into them while sscanf reads.
    const QByteArray text = field->text().toUtf8();
    double v = 0.0;
    // Only the start of the text has to be a number: "1.5abc" gives 1.5, while an empty field
    // gives no conversion. On failure *out stays untouched, which lets callers keep an earlier
    // value.
    if (std::sscanf(text.constData(), "%lf", &v) != 1 || !std::isfinite(v)) return false;
    *out = v;
    return true;
}

// Reads leading decimal digits with an optional sign and ignores what follows: "12.7" gives 12 and
// "abc" gives false. As in ReadFinite, a failure leaves *out alone; DlgTrimming::getVal relies on
// this.
bool ReadInt(const QLineEdit* field, int32_t* out)
{
    const QByteArray text = field->text().toUtf8();
    int v = 0;
    if (std::sscanf(text.constData(), "%d", &v) != 1) return false;
    *out = v;
    return true;
}

QLineEdit* MakeField(QWidget* view, const char* name)
{
    auto* f = new QLineEdit(view);
    f->setObjectName(name);
    f->setMinimumWidth(90);
    return f;
}

QCheckBox* MakeCheck(QWidget* view, const char* text, const char* name)
{
    auto* c = new QCheckBox(QString::fromUtf8(text), view);
    c->setObjectName(name);
    return c;
}

}  // namespace

// ---- DlgNew ----

void DlgNew::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    // The cast is unchecked, so this and the other loadNib methods need InstallBaseView to give
    // the view a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    outletImageView = new QLabel(view);
    outletImageView->setObjectName("outletImageView");
    outletImageView->setAlignment(Qt::AlignCenter);
    layout->addWidget(outletImageView);
    m_PopupRotation = new QComboBox(view);
    m_PopupRotation->setObjectName("m_PopupRotation");
    layout->addWidget(m_PopupRotation);
    m_CheckOpen = MakeCheck(view, "ファイルを開く", "m_CheckOpen");
    layout->addWidget(m_CheckOpen);
    AddDialogButtonRow(
        layout, window, m_ButtonOk, "OK", "m_ButtonOk", m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); });
}

void DlgNew::awakeFromNib()
{
    const QPixmap image = dialogs::AppImage();
    // Fits the image inside 64 x 64 without distorting it: a 256 x 128 picture becomes 64 x 32.
    outletImageView->setPixmap(image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Emptied first, so that filling the box again cannot double the items and shift the index
    // that onOk stores.
    m_PopupRotation->clear();
    for (const char* item : kRotationItems) m_PopupRotation->addItem(QString::fromUtf8(item));
    const int32_t r = EditorState().m_Config.m_ForceRotation;
    // A stored value outside 0..4 has no item, so it is shown as item 0, and OK then stores 0.
    m_PopupRotation->setCurrentIndex(r >= 0 && r <= 4 ? r : 0);
    m_CheckOpen->setChecked(false);
}

void DlgNew::onOk()
{
    // The combo index is the setting itself; the cast takes the type from the field, so it follows
    // if the field's type changes.
    EditorState().m_Config.m_ForceRotation = static_cast<decltype(EditorState().m_Config.m_ForceRotation)>(
        m_PopupRotation->currentIndex());
    PublishEditorConfig();
    m_CheckOpenVal = m_CheckOpen->isChecked() ? 1 : 0;
    okEnd();
}

// ---- DlgAudioDelay ----

void DlgAudioDelay::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    m_CheckUse = MakeCheck(view, "音声を遅延させる", "m_CheckUse");
    layout->addWidget(m_CheckUse);
    auto* form = new QFormLayout();
    m_TextOffset = MakeField(view, "m_TextOffset");
    form->addRow(QString::fromUtf8("遅延 (秒)"), m_TextOffset);
    layout->addLayout(form);
    m_CheckCut = MakeCheck(view, "はみ出した音声をカットする", "m_CheckCut");
    layout->addWidget(m_CheckCut);
    // With the window as context object, Qt drops the connection when the window is destroyed. The
    // handler uses controls that belong to that window.
    QObject::connect(m_CheckUse, &QCheckBox::clicked, window, [this] { onCheckUse(); });
    AddDialogButtonRow(
        layout, window, m_ButtonOk, "OK", "m_ButtonOk", m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); });
}

void DlgAudioDelay::awakeFromNib()
{
    m_CheckUse->setChecked(m_Settings.m_AudioDelayUse != 0);
    m_CheckCut->setChecked(m_Settings.m_AudioDelayCut != 0);
    m_TextOffset->setText(QString::asprintf("%.2lf", m_Settings.m_AudioDelaySec));
    // setChecked() does not emit clicked, so the enabled state has to be brought in line by hand.
    onCheckUse();
}

void DlgAudioDelay::onCheckUse()
{
    const bool on = m_CheckUse->isChecked();
    m_TextOffset->setEnabled(on);
    m_CheckCut->setEnabled(on);
}

void DlgAudioDelay::onOk()
{
    // The readers turn the delay into whole milliseconds: NaN and infinity
    // have no such value.
    double v = 0.0;
    // Text that does not read keeps the stored delay, yet both boxes below are still taken. The
    // delay is also read with the box off, so the number survives switching the delay off.
    if (ReadFinite(m_TextOffset, &v)) m_Settings.m_AudioDelaySec = v;
    m_Settings.m_AudioDelayUse = m_CheckUse->isChecked() ? 1 : 0;
    m_Settings.m_AudioDelayCut = m_CheckCut->isChecked() ? 1 : 0;
    PublishEditorConfig();
    okEnd();
}

// ---- DlgAspect ----

void DlgAspect::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    m_CheckAspect = MakeCheck(view, "アスペクト比を指定する", "m_CheckAspect");
    layout->addWidget(m_CheckAspect);
    auto* row = new QHBoxLayout();
    m_TextH = MakeField(view, "m_TextH");
    m_TextV = MakeField(view, "m_TextV");
    row->addWidget(m_TextH);
    row->addWidget(new QLabel(QStringLiteral(":"), view));
    row->addWidget(m_TextV);
    layout->addLayout(row);
    QObject::connect(m_CheckAspect, &QCheckBox::clicked, window, [this] { onCheckAspect(); });
    AddDialogButtonRow(
        layout, window, m_ButtonOk, "OK", "m_ButtonOk", m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); });
}

void DlgAspect::awakeFromNib()
{
    m_CheckAspect->setChecked(m_Settings.m_AspectUse != 0);
    m_TextH->setText(QString::asprintf("%.0lf", m_Settings.m_AspectH));
    m_TextV->setText(QString::asprintf("%.0lf", m_Settings.m_AspectV));
    onCheckAspect();
}

void DlgAspect::onCheckAspect()
{
    const bool on = m_CheckAspect->isChecked();
    m_TextH->setEnabled(on);
    m_TextV->setEnabled(on);
}

void DlgAspect::onOk()
{
    double v = 0.0;
    // The terms are judged separately: with 4:3 stored, typing 16 and 9 gives 16:9, while "abc" in
    // the first field and 9 in the second gives 4:9.
    if (ReadFinite(m_TextH, &v) && v > 0.0) m_Settings.m_AspectH = v;
    if (ReadFinite(m_TextV, &v) && v > 0.0) m_Settings.m_AspectV = v;
    m_Settings.m_AspectUse = m_CheckAspect->isChecked() ? 1 : 0;
    PublishEditorConfig();
    okEnd();
}

// ---- DlgTrimming ----

void DlgTrimming::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    m_CheckTrimming = MakeCheck(view, "トリミングする", "m_CheckTrimming");
    layout->addWidget(m_CheckTrimming);
    auto* form = new QFormLayout();
    m_TextX = MakeField(view, "m_TextX");
    m_TextY = MakeField(view, "m_TextY");
    m_TextCX = MakeField(view, "m_TextCX");
    m_TextCY = MakeField(view, "m_TextCY");
    form->addRow(QStringLiteral("X"), m_TextX);
    form->addRow(QStringLiteral("Y"), m_TextY);
    form->addRow(QString::fromUtf8("幅"), m_TextCX);
    form->addRow(QString::fromUtf8("高さ"), m_TextCY);
    layout->addLayout(form);
    m_ButtonMouse = MakeDialogButton(view, "マウスで指定", "m_ButtonMouse");
    m_ButtonUpdate = MakeDialogButton(view, "更新", "m_ButtonUpdate");
    QObject::connect(m_CheckTrimming, &QCheckBox::clicked, window, [this] { onCheckChange(); });
    QObject::connect(m_ButtonMouse, &QPushButton::clicked, window, [this] { onMouse(); });
    QObject::connect(m_ButtonUpdate, &QPushButton::clicked, window, [this] { onUpdate(); });
    AddDialogButtonRow(
        layout, window, m_ButtonOk, "OK", "m_ButtonOk", m_ButtonCancel, [this] { onOk(); }, [this] { onCancel(); },
        {m_ButtonMouse, m_ButtonUpdate});
}

void DlgTrimming::awakeFromNib()
{
    m_CheckTrimming->setChecked(m_CheckUse != 0);
    m_TextX->setText(QString::asprintf("%d", m_EditStartX));
    m_TextY->setText(QString::asprintf("%d", m_EditStartY));
    m_TextCX->setText(QString::asprintf("%d", m_EditSizeX));
    m_TextCY->setText(QString::asprintf("%d", m_EditSizeY));
    updateEnable();
    showArea();
}

// Draws from the members, not the controls, so a handler that reacts to input must call getVal()
// first.
void DlgTrimming::showArea()
{
    // The QPointer turns null when the view is destroyed, so a preview that goes away while the
    // dialog is open is skipped.
    if (!m_PreviewView) return;
    if (m_CheckUse)
        m_PreviewView->setTrimmingArea(QRectF(m_EditStartX, m_EditStartY, m_EditSizeX, m_EditSizeY));
    else
        m_PreviewView->resetTrimmingArea();
}

void DlgTrimming::removeArea()
{
    if (m_PreviewView) m_PreviewView->resetTrimmingArea();
}

void DlgTrimming::updateEnable()
{
    const bool on = m_CheckTrimming->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_TextX), static_cast<QWidget*>(m_TextY), static_cast<QWidget*>(m_TextCX),
                       static_cast<QWidget*>(m_TextCY), static_cast<QWidget*>(m_ButtonUpdate)})
        w->setEnabled(on);
    // Drawing needs both the box ticked and an item with a picture; the other controls depend on
    // the box alone.
    m_ButtonMouse->setEnabled(on && m_EnableMouseInput);
}

// A field that does not read keeps its member's last value: with a width of 640 stored, clearing
// the field still leaves 640.
void DlgTrimming::getVal()
{
    ReadInt(m_TextX, &m_EditStartX);
    ReadInt(m_TextY, &m_EditStartY);
    ReadInt(m_TextCX, &m_EditSizeX);
    ReadInt(m_TextCY, &m_EditSizeY);
    m_CheckUse = m_CheckTrimming->isChecked() ? 1 : 0;
}

void DlgTrimming::onCheckChange()
{
    updateEnable();
    // Must come before showArea(), which chooses between drawing and clearing by the m_CheckUse
    // set here.
    getVal();
    showArea();
}

// Typing alone does not move the rectangle on the preview; the fields are read here, on a click of
// the box and on OK.
void DlgTrimming::onUpdate()
{
    getVal();
    showArea();
}

void DlgTrimming::onOk()
{
    getVal();
    removeArea();
    // Clears a request left by an earlier run. Both onOk and onMouse end with okEnd(), so this
    // flag is what tells the two apart.
    m_MouseRequest = 0;
    okEnd();
}

// The members keep what the last getVal() read, or the caller's input if it never ran; text typed
// since then is not included.
void DlgTrimming::onMouse()
{
    removeArea();
    m_MouseRequest = 1;
    okEnd();
}

// Values already read by onUpdate or onCheckChange are not put back, so after a cancel the members
// may differ from the input.
void DlgTrimming::onCancel()
{
    removeArea();
    m_MouseRequest = 0;
    cancelEnd();
}

// ---- DlgTransitionAdd ----

void DlgTransitionAdd::loadNib(QDialog* window)
{
    MyBaseView* view = dialogs::InstallBaseView(window);
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    outletType = new QComboBox(view);
    outletType->setObjectName("outletType");
    layout->addWidget(outletType);
    auto* form = new QFormLayout();
    outletCommon = MakeField(view, "outletCommon");
    form->addRow(QString::fromUtf8("期間 (秒)"), outletCommon);
    layout->addLayout(form);
    AddDialogButtonRow(
        layout, window, m_ButtonAdd, "追加", "m_ButtonAdd", m_ButtonCancel, [this] { onAdd(); },
        [this] { onCancel(); });
}

void DlgTransitionAdd::awakeFromNib()
{
    outletType->clear();
    // Items are added in type order from 0, so the combo index doubles as the transition type that
    // doDialog stores.
    for (int i = 0; i < GetTransitionTypeNum(); ++i) outletType->addItem(QString::fromUtf8(GetTransitionTypeName(i)));
    outletCommon->setText(QStringLiteral("1"));
}

int64_t DlgTransitionAdd::doDialog(QWidget* parent, bool useModal)
{
    const int64_t result = MyModalDialog::doDialog(parent, useModal);
    // The controls are read on the main thread, where they live.
    exeMainThreadOperationWithWait([this] {
        // Without a loaded window there are no controls to read, and both outputs keep their
        // previous values.
        if (!isWindowLoaded() || !outletType) return;
        m_EffectType = outletType->currentIndex();
        double v = 0.0;
        m_TransitionSec = ReadFinite(outletCommon, &v) ? v : 0.0;
    });
    return result;
}

}  // namespace zemcut
