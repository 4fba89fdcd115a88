#pragma once
// A display-mode catalog written straight into g_DisplayModeInfo, for the
// shortcut and resolution dialogs' tests.

// Display 0 "Panel" (vendor 0x10, model 0x20) with 1920 x 1080, 1280 x 720
// twice (the second differing only in a flag the mode text does not show)
// and a HiDPI 960 x 540, all at 60 Hz and 24-bit; display 1 "Empty"
// without modes. Call after ScrenvoStateInit().
void UseSyntheticCatalog();
