// Serving connections over loopback: pipelined requests, the header timeout between
// requests, deferred replies, and peers that wait while other connections go on being served.
#include "http/server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "support/loopback.h"

namespace {

using namespace std::chrono_literals;
using testing_support::client;
using testing_support::loopbackServer;
using testing_support::repeated;
using steadyClock = std::chrono::steady_clock;

std::string get(std::string_view path) {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
}

std::string bodyOf(const std::string& reply) {
  const std::size_t at = reply.find("\r\n\r\n");
  return at == std::string::npos ? "(no reply)" : reply.substr(at + 4);
}

void echoPath(http::response& res, http::request& req) { res.write(req.path()); }

// A raw connection to 127.0.0.1:port, used synchronously.
http::tcp::socket connectTo(std::uint16_t port) {
  http::tcp::socket socket(testing_support::syncIo());
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
  return socket;
}

// Asks for /other on a new connection and returns the body of the reply.
std::string askOther(std::uint16_t port) {
  client other(port, 3s);
  if (!other.connected() || !other.send(get("/other"))) {
    return "(not sent)";
  }
  return bodyOf(other.readReply());
}

TEST(serving, pipelinedRequestsAreAnsweredInOrder) {
  const loopbackServer server(echoPath, {5s});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0);
  client c(port);
  ASSERT_TRUE(c.connected());
  ASSERT_TRUE(c.send(get("/a") + get("/b") + get("/c")));
  for (const char* path : {"/a", "/b", "/c"}) {
    EXPECT_EQ(bodyOf(c.readReply()), path);
  }
  // Still open: a fourth request, sent later, is answered too.
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(c.send(get("/d")));
  EXPECT_EQ(bodyOf(c.readReply()), "/d");
}

TEST(serving, headerTimeoutCountsFromEachRequestsFirstByte) {
  const auto timeout = 600ms;
  const loopbackServer server(echoPath, {timeout});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0);
  // Between requests a connection waits without a deadline: it outlives the timeout idle,
  // and a request that starts late still has the whole timeout for its header.
  client kept(port, 3s);
  ASSERT_TRUE(kept.connected());
  ASSERT_TRUE(kept.send(get("/a")));
  EXPECT_EQ(bodyOf(kept.readReply()), "/a");
  std::this_thread::sleep_for(timeout + 200ms);
  const std::string request = get("/late");
  ASSERT_TRUE(kept.send(request.substr(0, 10)));
  std::this_thread::sleep_for(timeout / 2);
  ASSERT_TRUE(kept.send(request.substr(10)));
  EXPECT_EQ(bodyOf(kept.readReply()), "/late");

  // A header that has begun and stalls is cut once the timeout has passed since its first
  // byte; so is a connection that never says anything, from its start.
  ASSERT_TRUE(kept.send(request.substr(0, 10)));
  const auto begun = steadyClock::now();
  client silent(port, 3s);
  const auto accepted = steadyClock::now();
  ASSERT_TRUE(silent.connected());
  EXPECT_TRUE(kept.closedByServer());
  EXPECT_GE(steadyClock::now() - begun, timeout - 10ms);
  EXPECT_LT(steadyClock::now() - begun, 2 * timeout + 200ms);
  EXPECT_TRUE(silent.closedByServer());
  EXPECT_GE(steadyClock::now() - accepted, timeout - 10ms);
}

TEST(serving, deferredReplyHoldsUpNoOtherConnection) {
  // "/wait" defers its reply until "/open" is requested on another connection; the server
  // meanwhile serves that connection as usual. "/drop" defers and lets its reply go unfinished.
  std::mutex mu;
  std::optional<http::pendingReply> waiting;
  std::promise<void> entered;
  const loopbackServer server(
      [&](http::response& res, http::request& req) {
        if (req.path() == "/wait") {
          res.set("X-Set-Before", "kept");
          const std::lock_guard lock(mu);
          waiting = req.deferReply();
          entered.set_value();
          return;
        }
        if (req.path() == "/drop") {
          static_cast<void>(req.deferReply());
          return;
        }
        if (req.path() == "/open") {
          const std::lock_guard lock(mu);
          // Finished from another thread, as the input thread does.
          std::thread([reply = *waiting] {
            reply.finish([](http::response& res) { res.write("opened"); });
          }).join();
        }
        res.write(req.path());
      },
      {5s});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0);
  client deferred(port);
  ASSERT_TRUE(deferred.connected());
  ASSERT_TRUE(deferred.send(get("/wait") + get("/after")));
  ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);
  client other(port, 3s);
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(other.send(get("/other") + get("/open")));
  EXPECT_EQ(bodyOf(other.readReply()), "/other");
  EXPECT_EQ(bodyOf(other.readReply()), "/open");
  // The deferred reply keeps what the handler set before it deferred; the request pipelined
  // behind it is answered after it.
  const std::string reply = deferred.readReply();
  EXPECT_EQ(bodyOf(reply), "opened");
  EXPECT_NE(reply.find("X-Set-Before: kept\r\n"), std::string::npos) << reply;
  EXPECT_EQ(bodyOf(deferred.readReply()), "/after");

  client dropped(port, 3s);
  ASSERT_TRUE(dropped.send(get("/drop")));
  const std::string error = dropped.readReply();
  EXPECT_EQ(error.substr(0, 34), "HTTP/1.1 500 Internal Server Error") << error;
  EXPECT_TRUE(dropped.closedByServer());
}

TEST(serving, bodyThatNeverComesHoldsUpNoOtherConnection) {
  const loopbackServer server(
      [](http::response& res, http::request& req) {
        if (req.path() != "/body") {
          res.write(req.path());
          return;
        }
        req.readBody({64, {}, [](http::response& res, http::request&, const http::bodyRead& b) {
                        res.write(b.bytes);
                      }});
      },
      {5s});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0);
  client stalled(port, 1s);
  ASSERT_TRUE(stalled.connected());
  ASSERT_TRUE(stalled.send("POST /body HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n"));
  std::this_thread::sleep_for(100ms);
  client other(port, 3s);
  ASSERT_TRUE(other.connected());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(other.send(get("/other")));
    EXPECT_EQ(bodyOf(other.readReply()), "/other");
  }
  // The stalled body, once it comes, is read as usual.
  ASSERT_TRUE(stalled.send("0123456789"));
  EXPECT_EQ(bodyOf(stalled.readReply()), "0123456789");
}

TEST(serving, peerThatNeverReadsItsReplyHoldsUpNoOtherConnection) {
  // A reply larger than the buffers of both sides of a connection that is not read: the
  // server waits to write the rest of it.
  const loopbackServer server(
      [](http::response& res, http::request& req) {
        res.write(req.path() == "/big" ? std::string(32u << 20, 'x') : std::string(req.path()));
      },
      {5s});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0);
  client unread(port, 3s, 4096);
  ASSERT_TRUE(unread.connected());
  ASSERT_TRUE(unread.send(get("/big")));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(askOther(port), "/other");
  // Read at last, the reply is whole, and the server is idle again when the test ends.
  const std::string reply = unread.readReply();
  EXPECT_EQ(bodyOf(reply).size(), 32u << 20);
  EXPECT_NE(reply.find("Content-Length: 33554432\r\n"), std::string::npos);
}

TEST(serving, peerThatKeepsRequestsComingHoldsUpNoOtherConnection) {
  const loopbackServer server(echoPath, {5s});
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0);
  // One connection sends pipelined requests as fast as it can and reads every reply.
  http::tcp::socket flood = connectTo(port);
  ASSERT_TRUE(flood.is_open());
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> repliedBytes{0};
  std::thread writer([&] {
    const std::string requests = repeated(get("/x"), 1000);
    boost::system::error_code ec;
    while (!stop && !ec) {
      boost::asio::write(flood, boost::asio::buffer(requests), ec);
    }
  });
  std::thread reader([&] {
    char scratch[65536];
    boost::system::error_code ec;
    while (!ec) {  // to the end: the server is done with the connection once it closes it
      repliedBytes += flood.read_some(boost::asio::buffer(scratch), ec);
    }
  });
  while (repliedBytes < (1u << 20)) {  // the flood is in full swing
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(askOther(port), "/other");
  stop = true;
  writer.join();
  boost::system::error_code ignored;
  flood.shutdown(http::tcp::socket::shutdown_send, ignored);
  reader.join();
}

TEST(serving, requestThatCameInTimeIsAnsweredWhenServedLate) {
  // "/hold" keeps the loop's one thread for a second, as a machine under load might. Meanwhile
  // an idle connection's header timeout passes, and then a request comes on another connection
  // just before its own timeout: that request is still answered once the server gets to it.
  const loopbackServer server(
      [](http::response& res, http::request& req) {
        if (req.path() == "/hold") {
          std::this_thread::sleep_for(1s);
        }
        res.write(req.path());
      },
      {400ms}, 1);
  const std::uint16_t port = server.port();
  ASSERT_NE(port, 0);
  client idle(port, 3s);
  client holder(port, 3s);
  ASSERT_TRUE(idle.connected());
  ASSERT_TRUE(holder.connected());
  ASSERT_TRUE(holder.send(get("/hold")));
  std::this_thread::sleep_for(200ms);
  client late(port, 3s);
  ASSERT_TRUE(late.connected());
  std::this_thread::sleep_for(300ms);  // past the idle one's timeout, before this one's
  ASSERT_TRUE(late.send(get("/late")));
  EXPECT_EQ(bodyOf(late.readReply()), "/late");
  EXPECT_EQ(bodyOf(holder.readReply()), "/hold");
  EXPECT_TRUE(idle.closedByServer());
}

TEST(serving, stopEndsEveryConnectionAndReturns) {
  auto server = std::make_unique<loopbackServer>(echoPath, http::serverOptions{5s});
  const std::uint16_t port = server->port();
  ASSERT_NE(port, 0);
  client kept(port, 5s);
  ASSERT_TRUE(kept.connected());
  ASSERT_TRUE(kept.send(get("/a")));
  EXPECT_EQ(bodyOf(kept.readReply()), "/a");
  client silent(port, 5s);  // accepted, not a byte sent
  ASSERT_TRUE(silent.connected());
  std::this_thread::sleep_for(50ms);
  const auto stopping = steadyClock::now();
  server.reset();  // stops and joins
  // The connections were ended, not left to run into their header deadline.
  EXPECT_LT(steadyClock::now() - stopping, 2500ms);
  EXPECT_TRUE(kept.closedByServer());
  EXPECT_TRUE(silent.closedByServer());
  // The listener went with the server.
  client late(port, 1s);
  EXPECT_FALSE(late.connected());
}

}  // namespace
