// GET /health: tells the web application that the helper is present and where it runs.
#include "api/health.h"

#include "api/guard.h"
#include "api/json_reply.h"
#include "api/platform.h"

void handleHealth(http::response& res, http::request& req) {
  if (!corsGuard(res, req)) {
    return;
  }
  if (req.method() == "GET") {
    writeJSON(res, 200, {{"ok", true}, {"app", "kestrova-helper"}, {"platform", platformName}});
    return;
  }
  writeJSON(res, 405, {{"ok", false}, {"error", "method_not_allowed"}});
}
