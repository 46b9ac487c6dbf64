// Serving accepted connections with one thread each.
#include <boost/asio/socket_base.hpp>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "http/connection_pool.h"

namespace http {

namespace {

class threadPerConnection final : public connectionPool {
 public:
  threadPerConnection(handler h, serverOptions options)
      : handler_(std::move(h)), options_(options) {}

  void adopt(tcp::socket socket) override {
    std::vector<std::thread> done;
    const std::lock_guard lock(mu_);
    done.swap(finished_);
    auto stream = std::make_shared<socketStream>(std::move(socket), true);
    try {
      std::thread t([this, stream] {
        serveConnection(*stream, handler_, options_);
        leave();
      });
      const std::thread::id id = t.get_id();  // before t is moved from
      live_.emplace(id, entry{std::move(t), stream});
    } catch (const std::system_error&) {
      // No thread to serve it: the socket closes with the last reference to its stream.
    }
    for (std::thread& t : done) {
      t.join();
    }
  }

  void stop() override {
    std::vector<std::thread> threads;
    {
      const std::lock_guard lock(mu_);
      for (auto& [id, e] : live_) {
        // Wakes a thread that waits for its peer; the thread then ends its connection.
        e.stream->shutdownBoth();
        threads.push_back(std::move(e.thread));
      }
      live_.clear();
      threads.insert(threads.end(), std::make_move_iterator(finished_.begin()),
                     std::make_move_iterator(finished_.end()));
      finished_.clear();
    }
    for (std::thread& t : threads) {
      t.join();
    }
  }

 private:
  struct entry {
    std::thread thread;
    std::shared_ptr<socketStream> stream;
  };

  // The calling connection's thread is done: it is joined by the next adopt or by stop.
  void leave() {
    const std::lock_guard lock(mu_);
    const auto it = live_.find(std::this_thread::get_id());
    if (it != live_.end()) {
      finished_.push_back(std::move(it->second.thread));
      live_.erase(it);
    }
  }

  const handler handler_;
  const serverOptions options_;
  std::mutex mu_;
  std::map<std::thread::id, entry> live_;
  std::vector<std::thread> finished_;
};

}  // namespace

std::unique_ptr<connectionPool> startConnectionPool(handler h, serverOptions options,
                                                    std::error_code& ec) {
  ec.clear();
  return std::make_unique<threadPerConnection>(std::move(h), options);
}

}  // namespace http
