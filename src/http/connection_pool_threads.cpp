// Serving accepted connections with one thread each.
#include <memory>
#include <thread>

#include "http/connection_pool.h"

namespace http {

namespace {

class threadPerConnection final : public connectionPool {
 public:
  threadPerConnection(handler h, serverOptions options)
      : handler_(std::move(h)), options_(options) {}

  void adopt(tcp::socket socket) override {
    try {
      std::thread([this, socket = std::move(socket)]() mutable {
        socketStream stream(std::move(socket));
        serveConnection(stream, handler_, options_);
      }).detach();
    } catch (const std::system_error&) {
      // No thread to serve it: the socket closes as it goes out of scope in the lambda.
    }
  }

 private:
  const handler handler_;
  const serverOptions options_;
};

}  // namespace

connectionPool& startConnectionPool(handler h, serverOptions options) {
  return *new threadPerConnection(std::move(h), options);
}

}  // namespace http
