// The recording dialog's target names: per display of the table the
// catalog name of the same display id, in table order, empty without one.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "AppDelegate.h"
#include "ScrenvoState.h"

using namespace screnvo;

namespace {

TEST(RecTargetDisplayNames, CatalogNameByDisplayId)
{
    const struct {
        const char* what;
        std::vector<uint32_t> table;  // display ids of entries 1..
        std::vector<std::pair<uint32_t, const char*>> catalog;
        std::vector<std::string> want;
    } rows[] = {
        {"no display", {}, {{7, "A"}}, {}},
        {"same order", {7, 9}, {{7, "A"}, {9, "B"}}, {"A", "B"}},
        {"catalog in another order", {9, 7}, {{7, "A"}, {9, "B"}}, {"B", "A"}},
        {"a display the catalog lacks", {7, 5}, {{7, "A"}}, {"A", ""}},
        {"empty catalog", {7}, {}, {""}},
    };
    for (const auto& row : rows) {
        ScrenvoStateInit();
        g_Screnvo.Displays.TableNum = int(row.table.size());
        for (size_t i = 0; i < row.table.size(); ++i) g_Screnvo.Displays.Table[i + 1].displayid = row.table[i];
        g_Screnvo.Displays.ModeInfoNum = int(row.catalog.size());
        for (size_t i = 0; i < row.catalog.size(); ++i) {
            g_Screnvo.Displays.ModeInfo[i].displayid = row.catalog[i].first;
            std::strcpy(g_Screnvo.Displays.ModeInfo[i].name, row.catalog[i].second);
        }
        EXPECT_EQ(RecTargetDisplayNames(), row.want) << row.what;
        ScrenvoStateShutdown();
    }
}

}  // namespace
