// The page server's routes: the landing page and the quit route.
#include "app/page_server.h"

#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>

#include "app/page.h"
#include "app/process_end.h"

void handlePage(http::response& res, http::request& req) {
  if (req.path() != "/") {
    http::notFound(res);
    return;
  }
  res.set("Content-Type", "text/html; charset=utf-8");
  res.set("Cache-Control", "no-store");
  res.status(200);
  res.write(pageHTML);
}

void handleQuit(http::response& res, http::request&, const boost::asio::any_io_executor& timers) {
  res.status(200);
  res.write("ok");
  // Each quit request starts its own timer; the first to expire ends the process.
  auto timer = std::make_shared<boost::asio::steady_timer>(timers, std::chrono::milliseconds(300));
  timer->async_wait([timer](const boost::system::error_code&) { endProcess(); });
}

http::router pageMux(boost::asio::any_io_executor timers) {
  http::router mux;
  mux.handle("/", handlePage);
  mux.handle("/__quit", [timers = std::move(timers)](http::response& res, http::request& req) {
    handleQuit(res, req, timers);
  });
  return mux;
}
