/*
 * Adds rows to the audit trail for requests. RequestContext::Audit fills in the caller's name, its
 * peer address and the site, then hands them to RecordAudit, which stamps the entry with the
 * current time and writes it to the database.
 */
#include "api/request_context.h"

#include "api/handler.h"
#include "auth/audit_log.h"
#include "auth/sessions.h"
#include "common/log.h"
#include "sites/site.h"

namespace corvane::api {

void RecordAudit(Handler& handler, std::string name, std::string address, std::string_view action,
                 std::string detail, std::string site) {
  const auth::AuditEntry entry{.at = auth::UnixNow(),
                               .operator_name = std::move(name),
                               .address = std::move(address),
                               .action = std::string(action),
                               .detail = std::move(detail),
                               .site = std::move(site)};
  if (auto row = auth::RecordAudit(handler.db(), entry); !row) Log(row.error().message);
}

std::string AuditSite(const sites::Site& site) {
  // A site with id 0 has no saved id to show, so only its name is given.
  if (site.Id() == 0) return "site " + site.Name();
  return "site " + std::to_string(site.Id()) + " (" + site.Name() + ")";
}

void RequestContext::Audit(std::string_view action, std::string detail, std::string as) const {
  // An empty `as` falls back to the caller's name, and a request with no site leaves the site
  // column empty.
  RecordAudit(handler, as.empty() ? CallerName() : std::move(as), std::string(Peer()), action,
              std::move(detail), site ? AuditSite(*site) : std::string());
}

}  // namespace corvane::api
