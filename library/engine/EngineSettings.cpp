/*
 * Hands out the transfer settings through one registered function, or zeros while none is set.
 */
#include "EngineSettings.h"

namespace {

TransferSettingsSource g_TransferSource = nullptr;

}  // namespace

void SetTransferSettingsSource(TransferSettingsSource source) { g_TransferSource = source; }

tagTransferSettings CurrentTransferSettings() { return g_TransferSource ? g_TransferSource() : tagTransferSettings{}; }
