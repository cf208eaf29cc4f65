// Router-side records that the command sequences exchange with the API.
#pragma once

#include <map>
#include <string>

namespace corvane::routeros {

// Attribute name to text, as the router printed it; ordered by name, which is
// also the order of its JSON form.
using AttributeMap = std::map<std::string, std::string>;

// The request of a one-call hotspot provisioning.
struct HotspotSetupConfig {
  std::string interface;      // "interface"
  std::string local_address;  // "local_address", CIDR such as 192.168.21.1/24
  bool masquerade = false;    // "masquerade"
  std::string address_pool;   // "address_pool", such as 192.168.21.10-192.168.21.100
  std::string smtp_server;    // "smtp_server"; empty: not sent
  std::string dns_servers;    // "dns_servers"; empty: DNS left alone
  std::string dns_name;       // "dns_name"; always sent
};

// A diagnostic snapshot of the hotspot; every map is empty when its entry was
// not found or could not be read.
struct HotspotDiag {
  AttributeMap hotspot_server;   // "hotspot_server"
  AttributeMap hotspot_profile;  // "hotspot_profile"
  AttributeMap dhcp_server;      // "dhcp_server"
  AttributeMap dhcp_network;     // "dhcp_network"
  AttributeMap ip_service;       // "ip_service_www"
};

// One "/ip/hotspot/active/print" entry, as the router printed it.
struct ActiveSession {
  std::string user;
  std::string address;
  std::string bytes_in;
  std::string bytes_out;
  // Read for the sessions' list; callers that only count traffic leave them
  // out of their initializers.
  std::string id = {};           // ".id", such as "*1"
  std::string mac_address = {};  // "mac-address"
  std::string uptime = {};       // "uptime", as printed ("5m12s")
  std::string login_by = {};     // "login-by" ("http-chap", "cookie", ...)
};

// One "/queue/simple/monitor" entry, as the router printed it.
struct QueueReading {
  std::string name;
  std::string target;
  std::string rate;  // "up/down" in bits per second
};

// A router script.
struct Script {
  std::string id;      // "id" / ".id"
  std::string name;    // "name"
  std::string source;  // "source"
};

}  // namespace corvane::routeros
