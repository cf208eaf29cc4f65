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
  o["hotspot_server"] = ToJsonObject(diag.hotspot_server);
  o["hotspot_profile"] = ToJsonObject(diag.hotspot_profile);
  o["dhcp_server"] = ToJsonObject(diag.dhcp_server);
  o["dhcp_network"] = ToJsonObject(diag.dhcp_network);
  o["ip_service_www"] = ToJsonObject(diag.ip_service);
  return o;
}

}  // namespace corvane::api
