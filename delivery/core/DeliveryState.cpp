/*
 * Holds the run's single tagDeliveryState and returns references to it.
 */
#include "DeliveryState.h"

namespace screnvo {

namespace {
tagDeliveryState g_Delivery;
}  // namespace

tagDeliveryState& DeliveryState() { return g_Delivery; }

}  // namespace screnvo
