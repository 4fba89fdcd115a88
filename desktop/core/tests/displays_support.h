#pragma once
// Fresh globals over synthetic displays described by the test.

#include <string>

// ScrenvoStateInit(), then the displays of `description` (the synthetic
// backend's text) as the process's displays; fails the test when the text
// is refused.
void UseSyntheticDisplays(const std::string& description);
// Both tables rebuilt, catalog first.
void RebuildDisplayTables();
