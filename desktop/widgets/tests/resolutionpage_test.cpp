// The Resolution page widget offscreen: the fields' values, the table and
// the buttons' states, over synthetic displays.

#include <gtest/gtest.h>

#include <climits>

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>

#include "Displays.h"
#include "MemoryDefaultsStore.h"
#include "ResolutionPage.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"
#include "qapp_support.h"

using namespace screnvo;

namespace {

// The order matters: the state is initialised, the synthetic displays replace the current ones,
// and only then do the two calls read them into the state. A failed ASSERT leaves this helper but
// not the test that called it.
void UseDisplays(const char* text)
{
    ScrenvoStateInit();
    std::string error;
    auto d = zem::screen::CreateSyntheticDisplays(text, &error);
    ASSERT_TRUE(d) << error;
    zem::screen::ReplaceDisplays(std::move(d));
    GetDisplayInfo();
    makeDisplayInfo();
}

// Both cells of the row must exist, as the items are dereferenced unchecked; callers check
// rowCount first.
QStringList Row(QTableWidget* t, int r) { return {t->item(r, 0)->text(), t->item(r, 1)->text()}; }

}  // namespace

TEST(ResolutionPageWidget, FieldValuesReadAsTheirLeadingNumber)
{
    // Leading blanks and a sign are accepted and reading stops at the first other character, so "
    // 12abc" gives 12. No digits give 0, and a number too large for int stops at INT_MAX.
    const std::pair<const char*, int> cases[] = {
        {"1600", 1600}, {" 12abc", 12}, {"", 0}, {"abc", 0}, {"-40", -40}, {"+7", 7}, {"99999999999", INT_MAX}};
    for (auto [text, want] : cases) EXPECT_EQ(FieldIntValue(QString::fromUtf8(text)), want) << text;
}

TEST(ResolutionPageWidget, AddDeleteAndApplyThroughTheControls)
{
    App();
    // Two outputs side by side, the second starting at x=1280 where the first ends. Its newmodes=0
    // is what makes it turn down an added mode at the end.
    UseDisplays("output 31 DP-1 w=1280 h=720 primary=1\nmode 1280 720\n"
                "output 32 DP-2 x=1280 w=1280 h=720 newmodes=0\nmode 1280 720\n");
    MemoryDefaultsStore store;
    std::vector<std::string> alerts;
    ResolutionSetupCalls calls;
    // Answers at once and keeps the text, so no message box waits for a click.
    calls.alert = [&](const ResolutionAlert& a) {
        alerts.push_back(a.text);
        return kAlertOk;
    };
    int menuUpdates = 0;
    calls.updateMenu = [&] { ++menuUpdates; };
    ResolutionPage page(store, calls);
    EXPECT_EQ(page.m_PushButton->count(), 2);
    EXPECT_EQ(page.m_TableView->horizontalHeaderItem(0)->text(), QString::fromUtf8("解像度"));
    EXPECT_EQ(page.m_TableView->columnWidth(0), 200);
    EXPECT_FALSE(page.m_ButtonDel->isEnabled());
    EXPECT_FALSE(page.m_ButtonOk->isEnabled());
    // isHidden is true only for a widget hidden explicitly, so it tells these three apart even
    // though the page itself is never shown.
    EXPECT_TRUE(page.m_CheckHiDPI->isHidden());
    EXPECT_TRUE(page.m_CheckLibrary->isHidden());
    EXPECT_TRUE(page.m_ButtonResMenu->isHidden());

    page.m_TextWidth->setText("1000");
    page.m_TextHeight->setText("700");
    page.m_ButtonAdd->click();
    page.m_TextWidth->setText("1600");
    page.m_TextHeight->setText("900");
    page.m_ButtonAdd->click();
    ASSERT_EQ(page.m_TableView->rowCount(), 2);
    EXPECT_EQ(Row(page.m_TableView, 0), (QStringList{"1000 x 700", "Not Save"}));
    EXPECT_TRUE(page.m_ButtonOk->isEnabled());

    page.m_TableView->selectRow(0);
    EXPECT_TRUE(page.m_ButtonDel->isEnabled());
    // Removes the selected 1000 x 700 row and leaves no selection, which is why the delete button
    // goes grey again.
    page.m_ButtonDel->click();
    ASSERT_EQ(page.m_TableView->rowCount(), 1);
    EXPECT_EQ(Row(page.m_TableView, 0)[0], "1600 x 900");
    EXPECT_FALSE(page.m_ButtonDel->isEnabled());

    page.m_TextWidth->setText("0");
    // Only the width was changed, so the alert shows the 900 still in the height field. Nothing is
    // added: the list still has one row below.
    page.m_ButtonAdd->click();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0], "正しい値を入力して下さい\n\n(現在の値\b: 0 x 900)");

    // Turns the remaining "Not Save" row into "Active" and updates the menu once; with nothing
    // left to apply, the button is disabled.
    page.m_ButtonOk->click();
    EXPECT_FALSE(page.m_ButtonOk->isEnabled());
    EXPECT_EQ(menuUpdates, 1);
    EXPECT_EQ(Row(page.m_TableView, 0), (QStringList{"1600 x 900", "Active"}));

    // The other display has no EDID either: it shares the list, and
    // refuses the mode.
    page.m_PushButton->setCurrentIndex(1);
    ASSERT_EQ(page.m_TableView->rowCount(), 1);
    EXPECT_EQ(Row(page.m_TableView, 0), (QStringList{"1600 x 900", "Not Active"}));
    ScrenvoStateShutdown();
}
