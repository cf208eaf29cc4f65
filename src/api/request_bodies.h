// The request bodies that the endpoints accept, and the decoding of each into
// its record by the rules of json_request.h. They sit here rather than beside
// their endpoints so that the decoding can run on its own, without the state
// an endpoint needs once the body is read (the database, a router session):
// the unit tests and the fuzz target of the request path call them directly.
//
// Each DecodeRequest reads the members it knows into `out`, which the caller
// has set to its defaults, and returns false for a body that is not a record
// or holds a member of the wrong type; the endpoint then answers 400.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/hotspot_profile.h"
#include "models/router_profile.h"
#include "routeros/types.h"
#include "vouchers/voucher_options.h"

namespace corvane::api {

// POST /api/session and POST /api/setup.
struct Credentials {
  std::string name;
  std::string password;
  std::string token;  // setup only
};
bool DecodeRequest(std::string_view body, Credentials& out);

// POST /api/auth/connect: a saved profile, or typed credentials.
struct ConnectRequest {
  std::string host;
  std::int32_t port = 0;
  std::string username;
  std::string password;
  bool tls = false;
  std::int64_t profile_id = 0;
  // The certificate the operator confirmed for this router, to pin.
  std::string tls_fingerprint;
};
bool DecodeRequest(std::string_view body, ConnectRequest& out);

// POST /api/ssh-host-keys: the router address and the host key to pin for
// it; no port means the terminal's, 22.
struct SshHostKeyRequest {
  std::string host;
  std::optional<std::int64_t> port;
  std::string fingerprint;
};
bool DecodeRequest(std::string_view body, SshHostKeyRequest& out);

// POST /api/router-profiles; the id is not read.
bool DecodeRequest(std::string_view body, models::RouterProfile& out);

// POST /api/hotspot/admin.
struct HotspotAdminRequest {
  std::string name;
  std::string password;
  std::string profile;
};
bool DecodeRequest(std::string_view body, HotspotAdminRequest& out);

// POST /api/hotspot/setup.
bool DecodeRequest(std::string_view body, routeros::HotspotSetupConfig& out);

// PUT /api/hotspot/server: an object whose members are all texts, each one
// setting of that name. Null members count as absent; a member of another
// type, or a name that is empty, starts with "." or holds "=", fails the body.
bool DecodeRequest(std::string_view body, routeros::AttributeMap& out);

// PUT /api/hotspot/ssid.
struct SsidRequest {
  std::string ssid;
};
bool DecodeRequest(std::string_view body, SsidRequest& out);

// POST /api/profiles and PUT /api/profiles/{name}.
bool DecodeRequest(std::string_view body, models::HotspotProfile& out);

// POST /api/vouchers/generate. The options are set only for members that are
// present and not null; CheckOptions holds their rules.
struct GenerateRequest {
  std::string profile;
  std::int32_t count = 0;
  std::int32_t expiry_value = 0;
  std::string expiry_unit;
  vouchers::RequestedOptions options = {};
};
bool DecodeRequest(std::string_view body, GenerateRequest& out);

// DELETE /api/vouchers/bulk.
struct VoucherNames {
  std::vector<std::string> names;
};
bool DecodeRequest(std::string_view body, VoucherNames& out);

// POST /api/scripts.
struct AddScriptRequest {
  std::string name;
  std::string source;
};
bool DecodeRequest(std::string_view body, AddScriptRequest& out);

// The "price" member of POST /api/profiles and PUT /api/profiles/{name}, in
// minor units: absent leaves the price as it is, null clears it.
struct PriceChange {
  bool present = false;
  std::optional<std::int64_t> price;
};
bool DecodeRequest(std::string_view body, PriceChange& out);

// PUT /api/settings/currency.
struct CurrencyRequest {
  std::string code;
  std::string symbol;
  std::int32_t decimals = 0;
};
bool DecodeRequest(std::string_view body, CurrencyRequest& out);

// PUT /api/settings/print.
struct PrintSettingsRequest {
  std::string header;
};
bool DecodeRequest(std::string_view body, PrintSettingsRequest& out);

// POST /api/router/check/fix.
struct RouterFixRequest {
  std::string fix;             // "set-router-zone" or "install-expiry"
  std::string time_zone_name;  // set-router-zone: the zone the caller confirmed
};
bool DecodeRequest(std::string_view body, RouterFixRequest& out);

// POST /api/settings/password.
struct ChangePasswordRequest {
  std::string username;
  std::string new_password;
};
bool DecodeRequest(std::string_view body, ChangePasswordRequest& out);

// POST /api/update/install.
struct InstallRequest {
  std::string download_url;
};
bool DecodeRequest(std::string_view body, InstallRequest& out);

// POST /api/operators and PUT /api/operators/{id}: the members present (and
// not null) are set, the others stay unset.
struct OperatorChange {
  std::optional<std::string> name;
  std::optional<std::string> password;
  std::optional<std::string> role;
  std::optional<bool> disabled;
  // The sites a seller is bound to; empty: all.
  std::optional<std::vector<std::int64_t>> sites;
};
bool DecodeRequest(std::string_view body, OperatorChange& out);

}  // namespace corvane::api
