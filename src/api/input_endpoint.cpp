// POST /input: one input event per request, checked step by step, then dispatched.
#include "api/input_endpoint.h"

#include "api/guard.h"
#include "api/json_reply.h"
#include "api/platform.h"
#include "api/rate_limiter.h"
#include "input/dispatcher.h"
#include "input/errors.h"
#include "input/event.h"
#include "text/unicode.h"

namespace {

// The first value, lower-cased by the Unicode simple lower-case mapping, begins with
// "application/json": parameters after the type, or a longer type name, still pass.
bool isJsonContentType(std::string_view value) {
  return startsWithLoweredAscii(value, "application/json");
}

void fail(http::response& res, int status, std::string_view code) {
  writeJSON(res, status, {{"ok", false}, {"error", code}});
}

// The answer to a dispatched event.
void answerDispatch(http::response& res, const std::error_code& err) {
  if (!err) {
    writeJSON(res, 200, {{"ok", true}});
  } else if (errorIs(err, errInjectionUnsupported)) {
    writeJSON(res, 501,
              {{"ok", false}, {"error", "unsupported_platform"}, {"platform", platformName}});
  } else if (errorIs(err, errAccessibilityDenied)) {
    fail(res, 403, "accessibility_required");
  } else if (errorIs(err, errUnknownKey)) {
    fail(res, 400, "unknown_key");
  } else {
    fail(res, 500, "input_failed");
  }
}

// The steps after the body has been read: decode, validate, then dispatch on the input
// thread, whose answer finishes the deferred reply.
void finishInput(http::response& res, http::request& req, std::string_view body) {
  inputEvent event;
  if (!decodeEvent(body, event)) {
    fail(res, 400, "invalid_json");
    return;
  }
  if (const std::error_code invalid = validateEvent(event)) {
    const std::string code = invalid.message();
    fail(res, 400, code);
    return;
  }
  submitEvent(std::move(event), [reply = req.deferReply()](std::error_code err) {
    reply.finish([err](http::response& res) { answerDispatch(res, err); });
  });
}

void handleInputWith(rateLimiter& limiter, http::response& res, http::request& req) {
  if (!corsGuard(res, req)) {
    return;
  }
  if (req.method() != "POST") {
    fail(res, 405, "method_not_allowed");
    return;
  }
  if (!isJsonContentType(req.header("Content-Type"))) {
    fail(res, 415, "expected_application_json");
    return;
  }
  if (!limiter.allow()) {
    fail(res, 429, "rate_limited");
    return;
  }
  // Reading stops where the first value ends. A first value still open at the limit, in a
  // body that goes on, also makes the HTTP layer close the connection after this reply.
  req.readBody({inputBodyLimit, firstValueEnd{},
                [](http::response& res, http::request& req, const http::bodyRead& body) {
                  finishInput(res, req, body.bytes);
                }});
}

}  // namespace

void handleInput(http::response& res, http::request& req) {
  handleInputWith(inputLimiter(), res, req);
}

http::handler inputHandler(rateLimiter& limiter) {
  return
      [&limiter](http::response& res, http::request& req) { handleInputWith(limiter, res, req); };
}
