/*
 * Builds one grid row for each low/high pair of g_ResMenuFields and ties m_Edit[i] to table entry
 * i. awakeFromNib shows the stored numbers through each entry's setting pointer, and onOk writes
 * them back the same way. onAllAllow puts the defaults in the fields only, so a cancel afterwards
 * still changes no setting.
 */
#include "DlgResMenuSetup.h"

#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "DialogCommon.h"
#include "MyBaseView.h"
#include "ScrenvoState.h"
#include "ShortcutWidgets.h"

namespace screnvo {

namespace {

// Rows of the grid: a title and the pair of fields (low, high) of
// g_ResMenuFields from `first` on.
struct FieldRow {
    const char* title;
    // Index of the low field in g_ResMenuFields; the high one follows at first + 1.
    int first;
};
// The six rows cover entries 0 to 11. The loops over kResMenuFieldCount use each m_Edit pointer
// unchecked, so a field added to the table needs a row here as well.
constexpr FieldRow kRows[] = {{"幅", 0},         {"高さ", 2},         {"リフレッシュレート", 4},
                              {"幅 (HiDPI)", 6}, {"高さ (HiDPI)", 8}, {"リフレッシュレート (HiDPI)", 10}};

}  // namespace

void DlgResMenuSetup::loadNib(QDialog* window)
{
    window->setWindowTitle(QStringLiteral("メニューに表示する解像度"));
    MyBaseView* view = dialogs::InstallBaseView(window);
    m_MyBaseView = view;
    auto* layout = static_cast<QVBoxLayout*>(view->layout());
    auto* grid = new QGridLayout;
    int r = 0;
    for (const FieldRow& row : kRows) {
        grid->addWidget(new QLabel(QString::fromUtf8(row.title), view), r, 0);
        for (int k = 0; k < 2; ++k) {
            const int i = row.first + k;
            m_Edit[i] = new QLineEdit(view);
            m_Edit[i]->setObjectName(QString::fromUtf8(g_ResMenuFields[i].outlet));
            // The low field goes to column 1 and the high one to column 3, leaving column 2 for
            // the 〜. The row with first = 2 puts m_Edit[2] and m_Edit[3] there.
            grid->addWidget(m_Edit[i], r, 1 + 2 * k);
        }
        grid->addWidget(new QLabel(QStringLiteral("〜"), view), r, 2);
        ++r;
    }
    grid->addWidget(new QLabel(QStringLiteral("色深度"), view), r, 0);
    m_PopupColorDepth = new QComboBox(view);
    m_PopupColorDepth->setObjectName(QStringLiteral("m_PopupColorDepth"));
    m_PopupColorDepth->addItems({QStringLiteral("最小の色深度のみ"), QStringLiteral("最大の色深度のみ"),
                                 QStringLiteral("すべての色深度")});
    // Spans columns 1 to 3, the width of a low/high pair.
    grid->addWidget(m_PopupColorDepth, r, 1, 1, 3);
    layout->addLayout(grid);
    layout->addWidget(MakeActionButton(view, QStringLiteral("すべて許可"), QStringLiteral("onAllAllow"),
                                       [this] { onAllAllow(); }),
                      0, Qt::AlignLeft);
    AddOkCancelRow(
        view, layout, [this] { onOk(); }, [this] { onCancel(); });
}

void DlgResMenuSetup::awakeFromNib()
{
    for (int i = 0; i < kResMenuFieldCount; ++i) m_Edit[i]->setText(QString::number(*g_ResMenuFields[i].setting));
    m_PopupColorDepth->setCurrentIndex(g_Screnvo.Basic.ResMenuDepthSel);
}

// The colour depth choice stays as it is.
void DlgResMenuSetup::onAllAllow()
{
    for (int i = 0; i < kResMenuFieldCount; ++i) m_Edit[i]->setText(QString::number(g_ResMenuFields[i].defaultVal));
}

void DlgResMenuSetup::onOk()
{
    // Stored before the run ends, so the caller reads the new values.
    for (int i = 0; i < kResMenuFieldCount; ++i)
        *g_ResMenuFields[i].setting = getIntValue(m_Edit[i]->text().toUtf8().constData(),
                                                  g_ResMenuFields[i].defaultVal);
    // The setting is the item's index, so the order of the three texts in loadNib is part of the
    // stored value's meaning.
    g_Screnvo.Basic.ResMenuDepthSel = m_PopupColorDepth->currentIndex();
    okEnd();
}

// A modal run returns only when the dialog has ended, so the settings are up to date when this
// gives true.
bool RunResMenuSetup()
{
    auto dlg = std::make_shared<DlgResMenuSetup>();
    return dlg->doDialog(nullptr, true) == 1;
}

}  // namespace screnvo
