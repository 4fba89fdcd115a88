/*
 * Builds a DeliveryLinks whose pointers lead straight into g_Screnvo, not to copies, so an address
 * appended through them lands in the program's own lists.
 */
#include "ScrenvoDeliveryLinks.h"

#include "ScrenvoState.h"

namespace screnvo {

DeliveryLinks ScrenvoDeliveryLinks()
{
    DeliveryLinks links;
    links.settings = &g_Screnvo.Server.Setting;
    links.allowDenyMode = &g_Screnvo.Server.AllowDenyMode;
    links.allowNum = &g_Screnvo.Server.AllowIPAddrNum;
    links.allow = g_Screnvo.Server.AllowIPAddr;
    links.denyNum = &g_Screnvo.Server.DenyIPAddrNum;
    links.deny = g_Screnvo.Server.DenyIPAddr;
    return links;
}

}  // namespace screnvo
