/*
 * Builds the settings forms row by row and moves numbers between their text fields and plain
 * integers and doubles. MakeForm comes first, since the row helpers and AddButtons parent their
 * widgets to the view it stores in Form. The two base classes add the wiring: addButtons links
 * clicks to the dialog's handlers, and addSizeRateRows must run before showSizeRate or
 * readSizeRate, which use the fields it creates. Text that fails to parse leaves the caller's
 * value standing.
 */
#include "OutputDialogParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "DialogCommon.h"
#include "MyBaseView.h"

namespace zemcut::outdlg {

// These lists only point at their arrays; at namespace scope the arrays last as long as the lists,
// so Fill may be called with them at any time.
const std::initializer_list<const char*> kFullRates = {"48000Hz", "44100Hz", "32000Hz", "22050Hz", "11025Hz", "8000Hz"};
const std::initializer_list<const char*> kShortRates = {"48000Hz", "44100Hz"};
const std::initializer_list<const char*> kChannels = {"2ch", "1ch"};
const std::initializer_list<const char*> kAudioBitrates = {"320kbps", "256kbps", "192kbps",
                                                           "160kbps", "128kbps", "96kbps"};
const std::initializer_list<const char*> kVolumes = {"無変更", "正規化", "自動調整"};

Form MakeForm(QDialog* window)
{
    Form f;
    MyBaseView* view = dialogs::InstallBaseView(window);
    f.view = view;
    f.rows = new QFormLayout();
    // The cast is unchecked: the view's layout must be a QVBoxLayout, here and again in
    // AddButtons.
    static_cast<QVBoxLayout*>(view->layout())->addLayout(f.rows);
    return f;
}

// Call it after the rows: Qt's default tab order follows creation, which puts the buttons behind
// the fields.
void AddButtons(Form& f)
{
    auto* row = new QHBoxLayout();
    f.buttonDefault = new QPushButton(QStringLiteral("デフォルト"), f.view);
    f.buttonDefault->setObjectName("m_ButtonDefault");
    f.buttonCancel = new QPushButton(QStringLiteral("キャンセル"), f.view);
    f.buttonCancel->setObjectName("m_ButtonCancel");
    f.buttonOk = new QPushButton(QStringLiteral("OK"), f.view);
    f.buttonOk->setObjectName("m_ButtonOk");
    f.buttonOk->setDefault(true);
    row->addWidget(f.buttonDefault);
    row->addStretch(1);
    row->addWidget(f.buttonCancel);
    row->addWidget(f.buttonOk);
    static_cast<QVBoxLayout*>(f.view->layout())->addLayout(row);
}

QComboBox* AddPopup(Form& f, const char* label, const char* name)
{
    auto* p = new QComboBox(f.view);
    p->setObjectName(QString::fromUtf8(name));
    f.rows->addRow(QString::fromUtf8(label), p);
    return p;
}

QLineEdit* AddText(Form& f, const char* label, const char* name)
{
    auto* t = new QLineEdit(f.view);
    t->setObjectName(QString::fromUtf8(name));
    f.rows->addRow(QString::fromUtf8(label), t);
    return t;
}

QCheckBox* AddCheck(Form& f, const char* text, const char* name)
{
    auto* c = new QCheckBox(QString::fromUtf8(text), f.view);
    c->setObjectName(QString::fromUtf8(name));
    f.rows->addRow(c);
    return c;
}

QLineEdit* AddCheckedText(Form& f, QCheckBox** check, const char* text, const char* checkName, const char* name)
{
    *check = new QCheckBox(QString::fromUtf8(text), f.view);
    (*check)->setObjectName(QString::fromUtf8(checkName));
    auto* t = new QLineEdit(f.view);
    t->setObjectName(QString::fromUtf8(name));
    // The box takes the label's place. It is not yet tied to the field; the caller connects it.
    f.rows->addRow(*check, t);
    return t;
}

void AddSizeRow(Form& f, QCheckBox** check, QLineEdit** width, QLineEdit** height)
{
    *check = new QCheckBox(QStringLiteral("出力サイズ"), f.view);
    (*check)->setObjectName("m_CheckSize");
    auto* row = new QHBoxLayout();
    *width = new QLineEdit(f.view);
    (*width)->setObjectName("m_TextWidth");
    *height = new QLineEdit(f.view);
    (*height)->setObjectName("m_TextHeight");
    row->addWidget(*width);
    row->addWidget(new QLabel(QStringLiteral("x"), f.view));
    row->addWidget(*height);
    f.rows->addRow(*check, row);
}

void Fill(QComboBox* popup, std::initializer_list<const char*> items)
{
    // Appends without clearing, so a second call on the same popup would double its items.
    for (const char* s : items) popup->addItem(QString::fromUtf8(s));
}

bool ReadInt(const QLineEdit* field, int32_t* out)
{
    const QByteArray text = field->text().toUtf8();
    // As "%d" reads it, but a number past the int range is held at its end
    // rather than left to the overflow of the scan.
    char* end = nullptr;
    // A leading number is enough: "640px" gives 640, while an empty text or "abc" leaves end at
    // the start and is refused. 99999999999 fits in long long and is then held at 2147483647.
    const long long v = std::strtoll(text.constData(), &end, 10);
    if (end == text.constData()) return false;
    *out = static_cast<int32_t>(std::clamp<long long>(v, INT32_MIN, INT32_MAX));
    return true;
}

bool ReadDouble(const QLineEdit* field, double* out)
{
    const QByteArray text = field->text().toUtf8();
    // Trailing text is ignored here too, and "inf" is accepted, so a caller that needs a bounded
    // value has to clamp, as readSizeRate does.
    double v = 0;
    // "nan" reads as a number but passes through every limit: refused.
    if (std::sscanf(text.constData(), "%lf", &v) != 1 || std::isnan(v)) return false;
    *out = v;
    return true;
}

void ShowInt(QLineEdit* field, int32_t v) { field->setText(QString::asprintf("%d", v)); }

void ShowRate(QLineEdit* field, double fps) { field->setText(QString::asprintf("%.2f", fps)); }

}  // namespace zemcut::outdlg

namespace zemcut {

void DlgEncodeBase::addButtons(QDialog* window, outdlg::Form& f)
{
    outdlg::AddButtons(f);
    m_ButtonDefault = f.buttonDefault;
    m_ButtonCancel = f.buttonCancel;
    m_ButtonOk = f.buttonOk;
    // The window is the context object, so the connections end with it. The lambdas hold this, so
    // the dialog object has to live as long as the buttons can be clicked.
    QObject::connect(m_ButtonOk, &QPushButton::clicked, window, [this] { onOk(); });
    QObject::connect(m_ButtonCancel, &QPushButton::clicked, window, [this] { onCancel(); });
    QObject::connect(m_ButtonDefault, &QPushButton::clicked, window, [this] { onDefault(); });
}

void DlgMovieEncodeBase::addSizeRateRows(QDialog* window, outdlg::Form& f)
{
    outdlg::AddSizeRow(f, &m_CheckSize, &m_TextWidth, &m_TextHeight);
    m_TextFPS = outdlg::AddCheckedText(f, &m_CheckFPS, "フレームレート", "m_CheckFPS", "m_TextFPS");
    // clicked fires for the user's action only; setChecked in showSizeRate does not raise it,
    // which is why that method calls onSize and onFPS itself.
    QObject::connect(m_CheckSize, &QCheckBox::clicked, window, [this](bool) { onSize(); });
    QObject::connect(m_CheckFPS, &QCheckBox::clicked, window, [this](bool) { onFPS(); });
}

void DlgMovieEncodeBase::showSizeRate(const tagSizeRateValues& v)
{
    m_CheckSize->setChecked(v.sizeUse != 0);
    outdlg::ShowInt(m_TextWidth, v.width);
    outdlg::ShowInt(m_TextHeight, v.height);
    m_CheckFPS->setChecked(v.fpsUse != 0);
    outdlg::ShowRate(m_TextFPS, v.fps);
    onSize();
    onFPS();
}

// v should arrive filled with the present settings, since a field that cannot be read keeps them.
// A width of "10" becomes 32, a rate of "0.5" becomes 1.0 and "2000" becomes 999.0.
void DlgMovieEncodeBase::readSizeRate(tagSizeRateValues& v) const
{
    v.sizeUse = m_CheckSize->isChecked() ? 1 : 0;
    int32_t n = 0;
    if (outdlg::ReadInt(m_TextWidth, &n)) v.width = std::max(n, 32);
    if (outdlg::ReadInt(m_TextHeight, &n)) v.height = std::max(n, 32);
    v.fpsUse = m_CheckFPS->isChecked() ? 1 : 0;
    double fps = 0;
    if (outdlg::ReadDouble(m_TextFPS, &fps)) v.fps = std::clamp(fps, 1.0, 999.0);
}

void DlgMovieEncodeBase::onSize()
{
    m_TextWidth->setEnabled(m_CheckSize->isChecked());
    m_TextHeight->setEnabled(m_CheckSize->isChecked());
}

void DlgMovieEncodeBase::onFPS() { m_TextFPS->setEnabled(m_CheckFPS->isChecked()); }

}  // namespace zemcut
