// POST /input over real loopback sockets: every status and code in the order the endpoint
// tests them, the limiter left alone by early refusals, and the 16384-byte body limit.
#include "api/input_endpoint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "api/helper_server.h"
#include "api/rate_limiter.h"
#include "input/backend.h"
#include "input/errors.h"
#include "support/loopback.h"

namespace {

using namespace std::chrono_literals;
using testing_support::client;
using testing_support::corsForLocal;
using testing_support::jsonReply;
using testing_support::withoutDate;

// A backend that records each call and answers with a chosen error; a call may be held until
// the test lets it go.
struct recordingBackend {
  std::mutex mu;
  std::vector<std::string> calls;
  std::error_code answer;
  std::shared_future<void> holdUntil;  // a call waits for it, when it is valid
  std::promise<void> callHeld;         // set once a call waits

  void record(std::string call) {
    std::shared_future<void> hold;
    {
      std::lock_guard lock(mu);
      calls.push_back(std::move(call));
      hold = std::exchange(holdUntil, {});
    }
    if (hold.valid()) {
      callHeld.set_value();
      hold.wait();
    }
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mu);
    return std::exchange(calls, {});
  }
};

recordingBackend fake;

void installFake() {
  installBackend({
      [](double x, double y, const std::string& held) {
        fake.record("move " + std::to_string(x) + " " + std::to_string(y) + " " + held);
        return fake.answer;
      },
      [](double, double, const std::string& button, bool down, std::int64_t count) {
        fake.record("button " + button + (down ? " down " : " up ") + std::to_string(count));
        return fake.answer;
      },
      [](double, double, double dy) {
        fake.record("wheel " + std::to_string(dy));
        return fake.answer;
      },
      [](const std::vector<std::string>& keys) {
        std::string all = "keys";
        for (const auto& k : keys) {
          all += " " + k;
        }
        fake.record(all);
        return fake.answer;
      },
      [](const std::string& text) {
        fake.record("text " + text);
        return fake.answer;
      },
      {},  // releaseButton: the endpoint never releases
  });
}

// The endpoint's own limiter, so that what one test spends no other test finds missing.
rateLimiter endpointLimiter(monotonicNanoseconds);

// One helper server for the whole file, stopped when the tests are done.
class helperEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    installFake();
    server_ = std::make_unique<testing_support::loopbackServer>(helperMux(endpointLimiter),
                                                                http::serverOptions{5s});
  }
  void TearDown() override { server_.reset(); }
  std::uint16_t port() const { return server_ ? server_->port() : 0; }

 private:
  std::unique_ptr<testing_support::loopbackServer> server_;
};

auto* const environment =
    static_cast<helperEnvironment*>(::testing::AddGlobalTestEnvironment(new helperEnvironment));

std::uint16_t serverPort() { return environment->port(); }

std::string post(std::string_view body, std::string_view type = "application/json",
                 std::string_view extra = "") {
  std::string req = "POST /input HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  if (!type.empty()) {
    req += "Content-Type: " + std::string(type) + "\r\n";
  }
  req += std::string(extra) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  req += body;
  return req;
}

std::string roundTrip(const std::string& request) {
  client c(serverPort());
  EXPECT_TRUE(c.connected());
  c.send(request);
  return withoutDate(c.readReply());
}

const std::string click = R"({"type":"click","x":0.5,"y":0.5,"session":"s-1"})";

struct endpointCase {
  const char* name;
  std::string request;
  std::string reply;
  bool touchesLimiter;
  std::vector<std::string> calls;
};

class endpoint : public ::testing::TestWithParam<endpointCase> {};

TEST_P(endpoint, answersInOrder) {
  const endpointCase& c = GetParam();
  serverPort();
  fake.answer = {};
  fake.take();
  const std::int64_t stampBefore = endpointLimiter.stateForTest().lastRefill;
  EXPECT_EQ(roundTrip(c.request), c.reply);
  EXPECT_EQ(endpointLimiter.stateForTest().lastRefill != stampBefore, c.touchesLimiter);
  EXPECT_EQ(fake.take(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    input, endpoint,
    ::testing::Values(
        endpointCase{"forbiddenHost",
                     "POST /input HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 0\r\n\r\n",
                     jsonReply("403 Forbidden", R"({"error":"forbidden_host","ok":false})"),
                     false,
                     {}},
        endpointCase{"forbiddenOrigin",
                     post(click, "application/json", "Origin: null\r\n"),
                     jsonReply("403 Forbidden", R"({"error":"forbidden_origin","ok":false})"),
                     false,
                     {}},
        endpointCase{"preflight",
                     "OPTIONS /input HTTP/1.1\r\nHost: localhost\r\n"
                     "Origin: http://localhost:5173\r\n\r\n",
                     "HTTP/1.1 204 No Content\r\n" + corsForLocal + "\r\n",
                     false,
                     {}},
        endpointCase{"getFromAllowedOrigin",
                     "GET /input HTTP/1.1\r\nHost: localhost\r\n"
                     "Origin: http://localhost:5173\r\n\r\n",
                     jsonReply("405 Method Not Allowed",
                               R"({"error":"method_not_allowed","ok":false})", corsForLocal),
                     false,
                     {}},
        endpointCase{
            "lowerCasePost",
            "post /input HTTP/1.1\r\nHost: localhost\r\nContent-Length: 0\r\n\r\n",
            jsonReply("405 Method Not Allowed", R"({"error":"method_not_allowed","ok":false})"),
            false,
            {}},
        endpointCase{"textPlain",
                     post(click, "text/plain"),
                     jsonReply("415 Unsupported Media Type",
                               R"({"error":"expected_application_json","ok":false})"),
                     false,
                     {}},
        endpointCase{"noContentType",
                     post(click, ""),
                     jsonReply("415 Unsupported Media Type",
                               R"({"error":"expected_application_json","ok":false})"),
                     false,
                     {}},
        endpointCase{"secondContentTypeIgnored",
                     post(click, "text/plain", "Content-Type: application/json\r\n"),
                     jsonReply("415 Unsupported Media Type",
                               R"({"error":"expected_application_json","ok":false})"),
                     false,
                     {}},
        endpointCase{"capitalsAndCharset",
                     post(click, "APPLICATION/JSON; charset=utf-8"),
                     jsonReply("200 OK", R"({"ok":true})"),
                     true,
                     {"button left down 1", "button left up 1"}},
        endpointCase{"capitalIWithDotLowersToI",
                     post(click,
                          "APPL\xC4\xB0"
                          "CATION/JSON"),
                     jsonReply("200 OK", R"({"ok":true})"),
                     true,
                     {"button left down 1", "button left up 1"}},
        endpointCase{"longerTypeWithSamePrefix",
                     post(click, "application/jsonp"),
                     jsonReply("200 OK", R"({"ok":true})"),
                     true,
                     {"button left down 1", "button left up 1"}},
        endpointCase{"malformed",
                     post("{\"type\":"),
                     jsonReply("400 Bad Request", R"({"error":"invalid_json","ok":false})"),
                     true,
                     {}},
        endpointCase{"sessionRequired",
                     post(R"({"type":"click","x":0.5,"y":0.5})"),
                     jsonReply("400 Bad Request", R"({"error":"session_required","ok":false})"),
                     true,
                     {}},
        endpointCase{"invalidType",
                     post(R"({"type":"Click","x":0.5,"y":0.5,"session":"s"})"),
                     jsonReply("400 Bad Request", R"({"error":"invalid_type","ok":false})"),
                     true,
                     {}},
        endpointCase{"invalidCoordinates",
                     post(R"({"type":"move","x":1.0000001,"y":0.5,"session":"s"})"),
                     jsonReply("400 Bad Request", R"({"error":"invalid_coordinates","ok":false})"),
                     true,
                     {}},
        endpointCase{"invalidButton",
                     post(R"({"type":"wheel","x":0,"y":1,"button":"Left","session":"s"})"),
                     jsonReply("400 Bad Request", R"({"error":"invalid_button","ok":false})"),
                     true,
                     {}},
        endpointCase{"keyRequired",
                     post(R"({"type":"key","key":"  ","session":"s"})"),
                     jsonReply("400 Bad Request", R"({"error":"key_required","ok":false})"),
                     true,
                     {}},
        endpointCase{"invalidText",
                     post(R"({"type":"text","text":"","session":"s"})"),
                     jsonReply("400 Bad Request", R"({"error":"invalid_text","ok":false})"),
                     true,
                     {}},
        endpointCase{"twoMainKeys",
                     post(R"({"type":"key","key":"a+b","session":"s"})"),
                     jsonReply("400 Bad Request", R"({"error":"unknown_key","ok":false})"),
                     true,
                     {}},
        endpointCase{"chord",
                     post(R"({"type":"key","key":"ctrl+shift+T","session":"s"})"),
                     jsonReply("200 OK", R"({"ok":true})"),
                     true,
                     {"keys Control Shift T"}},
        endpointCase{"clampedWheel",
                     post(R"({"type":"wheel","x":0.25,"y":0.75,"deltaY":1e5,"session":"s"})"),
                     jsonReply("200 OK", R"({"ok":true})"),
                     true,
                     {"wheel 10000.000000"}},
        endpointCase{"clickWithCors",
                     post(click, "application/json", "Origin: http://localhost:5173\r\n"),
                     jsonReply("200 OK", R"({"ok":true})", corsForLocal),
                     true,
                     {"button left down 1", "button left up 1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(input, dispatchErrorsMapToTheirReplies) {
  serverPort();
  const std::pair<std::error_code, std::string> cases[] = {
      {errInjectionUnsupported,
       jsonReply("501 Not Implemented",
                 R"({"error":"unsupported_platform","ok":false,"platform":")" +
                     std::string(KESTROVA_PLATFORM_NAME) + "\"}")},
      {errAccessibilityDenied,
       jsonReply("403 Forbidden", R"({"error":"accessibility_required","ok":false})")},
      {errUnknownKey, jsonReply("400 Bad Request", R"({"error":"unknown_key","ok":false})")},
      {std::error_code(5, std::system_category()),
       jsonReply("500 Internal Server Error", R"({"error":"input_failed","ok":false})")},
  };
  for (const auto& [err, reply] : cases) {
    fake.answer = err;
    EXPECT_EQ(roundTrip(post(R"({"type":"text","text":"é","session":"s"})")), reply);
  }
  fake.answer = {};
}

TEST(input, bodyLimitBoundaries) {
  serverPort();
  const std::string head = R"({"type":"text","session":"s","text":")";
  // An object that ends exactly at byte 16384 is decoded and the connection stays open.
  const std::string exact = head + std::string(16384 - head.size() - 2, 'a') + "\"}";
  ASSERT_EQ(exact.size(), 16384u);
  client keep(serverPort());
  keep.send(post(exact) + post(exact));
  EXPECT_EQ(withoutDate(keep.readReply()),
            jsonReply("400 Bad Request", R"({"error":"invalid_text","ok":false})"));
  EXPECT_EQ(withoutDate(keep.readReply()),
            jsonReply("400 Bad Request", R"({"error":"invalid_text","ok":false})"));

  // One byte more and the object is still open at byte 16384: refused, then closed.
  const std::string over = head + std::string(16385 - head.size() - 2, 'a') + "\"}";
  client closing(serverPort());
  closing.send(post(over));
  EXPECT_EQ(withoutDate(closing.readReply()),
            jsonReply("400 Bad Request", R"({"error":"invalid_json","ok":false})", "")
                .insert(jsonReply("400 Bad Request", R"({"error":"invalid_json","ok":false})")
                            .find("\r\n\r\n"),
                        "\r\nConnection: close"));
  EXPECT_TRUE(closing.closedByServer());

  // A short object followed by more than 16384 bytes of anything is decoded: reading stops
  // where it ends, the rest is thrown away, and the connection goes on.
  const std::string trailing = R"({"type":"text","text":"hi","session":"s"})" +
                               std::string(20000, ' ') + "GET / HTTP/1.1\r\n\r\n";
  fake.take();
  client after(serverPort());
  after.send(post(trailing) + post(R"({"type":"text","text":"again","session":"s"})"));
  EXPECT_EQ(withoutDate(after.readReply()), jsonReply("200 OK", R"({"ok":true})"));
  EXPECT_EQ(withoutDate(after.readReply()), jsonReply("200 OK", R"({"ok":true})"));
  EXPECT_EQ(fake.take(), (std::vector<std::string>{"text hi", "text again"}));
}

TEST(input, replyComesOnceTheFirstValueIsComplete) {
  // Only the first 47 bytes of a 1000-byte body come: they hold the whole event, which is
  // answered without waiting for the rest; the rest, once it comes, is thrown away.
  const std::string event = R"({"type":"text","text":"early","session":"s-10"})";
  ASSERT_EQ(event.size(), 47u);
  fake.take();
  client c(serverPort(), 2s);
  std::string head = post(event);
  head.replace(head.find("Content-Length: 47"), 18, "Content-Length: 1000");
  ASSERT_TRUE(c.send(head));
  EXPECT_EQ(withoutDate(c.readReply()), jsonReply("200 OK", R"({"ok":true})"));
  EXPECT_EQ(fake.take(), std::vector<std::string>{"text early"});
  ASSERT_TRUE(c.send(std::string(1000 - 47, ' ') + post(click)));
  EXPECT_EQ(withoutDate(c.readReply()), jsonReply("200 OK", R"({"ok":true})"));
}

TEST(input, firstValueCutAtTheLimitClosesAndNothingElseDoes) {
  struct lengthCase {
    std::string body;
    std::size_t declared;
    bool closes;
  };
  const std::string complete = R"({"type":"text","text":"x","session":"s"})";
  const std::string open = R"({"type":"text","session":"s","text":")" + std::string(16400, 'a');
  const lengthCase cases[] = {
      {complete, complete.size(), false},
      {complete + std::string(20000 - complete.size(), ' '), 20000, false},
      {open.substr(0, 16384), 20000, true},   // still open at byte 16384 of a longer body
      {open.substr(0, 16384), 16384, false},  // the body ends there: decoding fails, no close
  };
  for (const lengthCase& lc : cases) {
    client c(serverPort(), 2s);
    std::string request = post(lc.body);
    request.replace(request.find("Content-Length: "), 16 + std::to_string(lc.body.size()).size(),
                    "Content-Length: " + std::to_string(lc.declared));
    ASSERT_TRUE(c.send(request));
    const std::string reply = c.readReply();
    EXPECT_EQ(reply.find("Connection: close") != std::string::npos, lc.closes)
        << lc.declared << ": " << reply;
    if (lc.body.size() < lc.declared && !lc.closes) {
      c.send(std::string(lc.declared - lc.body.size(), ' '));
    }
    EXPECT_EQ(c.closedByServer(), lc.closes) << lc.declared;
  }
}

TEST(input, knownHugeUnreadBodyIsAnsweredAtOnce) {
  // The client sends only the header of a body it says is huge, and waits for the answer.
  for (const char* framing : {"Content-Length: 999999999999999999\r\n\r\n",
                              "Transfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFF\r\n"}) {
    client c(serverPort(), 2s);
    ASSERT_TRUE(c.send(std::string("POST /health HTTP/1.1\r\nHost: localhost\r\n") + framing));
    EXPECT_EQ(
        withoutDate(c.readReply()),
        jsonReply("405 Method Not Allowed", R"({"error":"method_not_allowed","ok":false})", "")
            .insert(
                jsonReply("405 Method Not Allowed", R"({"error":"method_not_allowed","ok":false})")
                    .find("\r\n\r\n"),
                "\r\nConnection: close"))
        << framing;
    EXPECT_TRUE(c.closedByServer()) << framing;
  }
}

TEST(input, eventUnderWayHoldsBackNoRequestThatDoesNotDispatch) {
  // While one event is held inside the backend, requests refused before dispatch, and the
  // health check, are answered at once; the held event is answered when it ends.
  serverPort();
  fake.take();
  std::promise<void> release;
  fake.callHeld = std::promise<void>();
  std::future<void> held = fake.callHeld.get_future();
  fake.holdUntil = release.get_future().share();
  client typing(serverPort(), 10s);
  ASSERT_TRUE(typing.send(post(R"({"type":"text","text":"slow","session":"s"})")));
  ASSERT_EQ(held.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(roundTrip("GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").substr(0, 15),
            "HTTP/1.1 200 OK");
  EXPECT_EQ(roundTrip("GET /input HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            jsonReply("405 Method Not Allowed", R"({"error":"method_not_allowed","ok":false})"));
  EXPECT_EQ(roundTrip(post(R"({"type":"click","x":0.5,"y":0.5})")),
            jsonReply("400 Bad Request", R"({"error":"session_required","ok":false})"));
  EXPECT_EQ(fake.take(), std::vector<std::string>{"text slow"});
  release.set_value();
  EXPECT_EQ(withoutDate(typing.readReply()), jsonReply("200 OK", R"({"ok":true})"));
}

// The clock stands still while the bucket is emptied, so no token can come back in between.
std::int64_t frozenNow = 0;
std::int64_t frozenClock() noexcept { return frozenNow; }

TEST(input, rateLimitComesBeforeTheBody) {
  frozenNow = monotonicNanoseconds();
  rateLimiter frozen(frozenClock);
  const testing_support::loopbackServer server(helperMux(frozen), http::serverOptions{5s});
  ASSERT_NE(server.port(), 0);
  client c(server.port());
  std::string burst;
  for (int i = 0; i < 300; ++i) {
    burst += post(R"({"type":"wheel","x":0,"y":0,"deltaY":0,"session":"s"})");
  }
  c.send(burst);
  // At most a full bucket, 300, can be admitted: this empties it.
  for (int i = 0; i < 300; ++i) {
    ASSERT_NE(c.readReply().find("HTTP/1.1 "), std::string::npos) << i;
  }
  // With the bucket empty a malformed body answers 429, and a wrong type 415 at no cost.
  c.send(post("{not json") + post("{}", "text/plain") + post("{not json"));
  EXPECT_EQ(withoutDate(c.readReply()),
            jsonReply("429 Too Many Requests", R"({"error":"rate_limited","ok":false})"));
  EXPECT_EQ(withoutDate(c.readReply()),
            jsonReply("415 Unsupported Media Type",
                      R"({"error":"expected_application_json","ok":false})"));
  EXPECT_EQ(withoutDate(c.readReply()),
            jsonReply("429 Too Many Requests", R"({"error":"rate_limited","ok":false})"));
  EXPECT_LT(frozen.stateForTest().tokens, 1);
}

#ifndef _WIN32
TEST(input, linuxBuildSaysItCannotInject) {
  serverPort();
  // Outside any desktop session, as on a machine without one; so the test never moves the
  // pointer of a desktop it runs on either.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  installPlatformBackend();
  EXPECT_EQ(roundTrip(post(click)),
            jsonReply("501 Not Implemented",
                      R"({"error":"unsupported_platform","ok":false,"platform":"linux"})"));
  installFake();
}
#endif

}  // namespace
