/*
 * Resets the globals before installing described displays, and refreshes both tables on request,
 * so a test can change displays first and then see the result.
 */
#include "displays_support.h"

#include <gtest/gtest.h>

#include "Displays.h"
#include "ScreenDisplays.h"
#include "ScrenvoState.h"

using namespace screnvo;

void UseSyntheticDisplays(const std::string& description)
{
    ScrenvoStateInit();
    std::string error;
    auto displays = zem::screen::CreateSyntheticDisplays(description, &error);
    // A refused text leaves this function at once, with the displays not replaced.
    ASSERT_TRUE(displays) << error;
    zem::screen::ReplaceDisplays(std::move(displays));
}

void RebuildDisplayTables()
{
    GetDisplayInfo();
    makeDisplayInfo();
}
