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
  std::string Interface;     // "interface"
  std::string LocalAddress;  // "local_address", CIDR such as 192.168.21.1/24
  bool Masquerade = false;   // "masquerade"
  std::string AddressPool;   // "address_pool", such as 192.168.21.10-192.168.21.100
  std::string SMTPServer;    // "smtp_server"; empty: not sent
  std::string DNSServers;    // "dns_servers"; empty: DNS left alone
  std::string DNSName;       // "dns_name"; always sent
};

// A diagnostic snapshot of the hotspot; every map is empty when its entry was
// not found or could not be read.
struct HotspotDiag {
  AttributeMap HotspotServer;   // "hotspot_server"
  AttributeMap HotspotProfile;  // "hotspot_profile"
  AttributeMap DHCPServer;      // "dhcp_server"
  AttributeMap DHCPNetwork;     // "dhcp_network"
  AttributeMap IPService;       // "ip_service_www"
};

// One "/ip/hotspot/active/print" entry, as the router printed it.
struct ActiveSession {
  std::string user;
  std::string address;
  std::string bytes_in;
  std::string bytes_out;
};

// One "/queue/simple/monitor" entry, as the router printed it.
struct QueueReading {
  std::string name;
  std::string target;
  std::string rate;  // "up/down" in bits per second
};

// A router script.
struct Script {
  std::string ID;      // "id" / ".id"
  std::string Name;    // "name"
  std::string Source;  // "source"
};

}  // namespace corvane::routeros
