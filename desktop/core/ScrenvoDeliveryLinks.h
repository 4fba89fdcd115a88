#pragma once
// The delivery server's view of Screnvo's settings: the server settings
// record and the address lists the address check reads and appends to.
// Callers add the question box, the resource folder and the status.

#include "DeliveryLinks.h"

namespace screnvo {

DeliveryLinks ScrenvoDeliveryLinks();

}  // namespace screnvo
