#include "api/request_context.h"

#include "api/handler.h"
#include "auth/audit_log.h"
#include "auth/sessions.h"
#include "common/log.h"

namespace corvane::api {

void RecordAudit(Handler& handler, std::string name, std::string address, std::string_view action,
                 std::string detail) {
  const auth::AuditEntry entry{.at = auth::UnixNow(),
                               .operator_name = std::move(name),
                               .address = std::move(address),
                               .action = std::string(action),
                               .detail = std::move(detail)};
  if (Status st = auth::RecordAudit(handler.db(), entry); !st) Log(st.error().message);
}

void RequestContext::Audit(std::string_view action, std::string detail, std::string as) const {
  RecordAudit(handler, as.empty() ? CallerName() : std::move(as), std::string(Peer()), action,
              std::move(detail));
}

}  // namespace corvane::api
