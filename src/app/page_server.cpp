// The page server's routes: the landing page and the quit route.
#include "app/page_server.h"

#include <chrono>
#include <thread>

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

void handleQuit(http::response& res, http::request&) {
  res.status(200);
  res.write("ok");
  // Each quit request starts its own timer; the first to expire ends the process.
  std::thread([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    endProcess();
  }).detach();
}

http::router pageMux() {
  http::router mux;
  mux.handle("/", handlePage);
  mux.handle("/__quit", handleQuit);
  return mux;
}
