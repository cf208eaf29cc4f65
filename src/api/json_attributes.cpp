#include "api/json_attributes.h"

namespace corvane::api {

boost::json::object ToJsonObject(const routeros::AttributeMap& attributes) {
  // AttributeMap is ordered by name, so inserting in iteration order already
  // gives the ascending member order of a free-form object.
  boost::json::object o;
  o.reserve(attributes.size());
  for (const auto& [name, value] : attributes) o[name] = value;
  return o;
}

boost::json::object ToJsonObject(const routeros::HotspotDiag& diag) {
  boost::json::object o;
  o["hotspot_server"] = ToJsonObject(diag.HotspotServer);
  o["hotspot_profile"] = ToJsonObject(diag.HotspotProfile);
  o["dhcp_server"] = ToJsonObject(diag.DHCPServer);
  o["dhcp_network"] = ToJsonObject(diag.DHCPNetwork);
  o["ip_service_www"] = ToJsonObject(diag.IPService);
  return o;
}

}  // namespace corvane::api
