// POST /api/ssh-host-keys: an admin confirms the SSH host key a router
// presented to the terminal (the fingerprint of its "host-key" frame), which
// pins it for the router's address. Later terminals to that address accept
// that key and no other.
#include <string>
#include <utility>

#include "api/endpoints.h"
#include "api/handler.h"
#include "api/json_request.h"
#include "api/request_bodies.h"
#include "auth/sessions.h"
#include "common/host_name.h"
#include "db/ssh_host_keys.h"
#include "ssh/known_hosts.h"
#include "ssh/shell.h"

namespace corvane::api {

namespace asio = boost::asio;

asio::awaitable<HttpResponse> ConfirmSshHostKey(RequestContext& ctx) {
  SshHostKeyRequest req;
  if (!DecodeRequest(ctx.request.body, req)) co_return JsonError(kInvalidRequestBody, 400);
  // The form every host of the API takes; an IPv6 address typed in brackets
  // is kept without them, as the terminal dials it.
  if (!IsValidHost(req.host)) co_return JsonError("invalid host", 400);
  const int port = static_cast<int>(req.port.value_or(ssh::kPort));
  if (req.port && (*req.port < 1 || *req.port > 65535)) {
    co_return JsonError("invalid port: want 1 to 65535", 400);
  }
  if (!ssh::IsFingerprint(req.fingerprint)) {
    co_return JsonError("invalid fingerprint: want SHA256: and 43 Base64 characters", 400);
  }
  const std::string host(BareHost(req.host));
  const std::string address = JoinHostPort(host, port);

  auto stored = db::GetSshHostKey(ctx.handler.db(), host, port);
  if (!stored) co_return ErrorResponse(stored.error().Wrap("read pinned SSH host key"));
  if (*stored && (*stored)->fingerprint == req.fingerprint) co_return NoContent();
  const db::SshHostKeyPin pin{
      .host = host, .port = port, .fingerprint = req.fingerprint, .key_type = {}};
  if (Status st = db::SetSshHostKey(ctx.handler.db(), pin, auth::UnixNow()); !st) {
    co_return ErrorResponse(st.error().Wrap("pin the SSH host key of " + address));
  }
  if (*stored) {
    ctx.Audit("ssh-host-key-repin",
              address + " " + req.fingerprint + ", replacing " + (*stored)->fingerprint);
  } else {
    ctx.Audit("ssh-host-key-pin", address + " " + req.fingerprint);
  }
  co_return NoContent();
}

}  // namespace corvane::api
