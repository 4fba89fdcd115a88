#include "ScrenvoDeliveryLinks.h"

#include "ScrenvoGlobals.h"

namespace screnvo {

DeliveryLinks ScrenvoDeliveryLinks()
{
    DeliveryLinks links;
    links.settings = &g_ServerSetting;
    links.allowDenyMode = &WebServer_AllowDenyMode;
    links.allowNum = &WebServer_AllowIPAddrNum;
    links.allow = WebServer_AllowIPAddr;
    links.denyNum = &WebServer_DenyIPAddrNum;
    links.deny = WebServer_DenyIPAddr;
    return links;
}

}  // namespace screnvo
