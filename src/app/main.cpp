// The process entry: the event loop, the page server, the helper server and the browser launch.
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "api/helper_server.h"
#include "app/browser.h"
#include "app/console.h"
#include "app/descriptor_limit.h"
#include "app/page_server.h"
#include "app/process_end.h"
#include "app/shutdown_requests.h"
#include "http/server.h"
#include "input/backend.h"

int main() {
  prepareStandardError();
  // Many connections at once need many descriptors; the browser gets the old limit back.
  raiseDescriptorLimit();
  // One thread runs the loop of both servers and the quit timers: every handler answers at
  // once or defers its reply (input runs on the input thread), and a loopback helper's few
  // requests never keep one core busy, so more threads would only add locking and wake-ups.
  std::optional<boost::asio::io_context> loop;
  std::optional<http::tcp::acceptor> pageListener;
  try {
    // The backend, and the input thread it runs on, are in place before any server can take
    // a request.
    installPlatformBackend();
    loop.emplace(1);
    // The loop's reactor comes with its first socket.
    pageListener.emplace(*loop);
  } catch (const std::exception&) {
    std::_Exit(0);  // as for a page listener that cannot be bound
  }
  // Ended at once, without static destructors: the input thread is there already.
  if (http::bindListener(*pageListener, "127.0.0.1", 0)) {
    std::_Exit(0);
  }
  boost::system::error_code ec;
  const unsigned port = pageListener->local_endpoint(ec).port();
  if (ec) {
    std::_Exit(0);
  }
  // Serving the page ends only when its listener fails, and the process with it.
  const http::server pageServer(std::move(*pageListener), pageMux(loop->get_executor()), {},
                                [](std::error_code) { endProcess(); });

  // A signal or a close from outside releases what is held before the process ends.
  watchShutdownRequests(*loop);
  const auto helperServer = startHelperServer(*loop);

  const std::string pageAddress = "http://127.0.0.1:" + std::to_string(port) + "/";
  const char* noBrowser = std::getenv("KESTROVA_NO_BROWSER");
  if (noBrowser != nullptr && std::strcmp(noBrowser, "1") == 0) {
    std::fprintf(stderr, "kestrova-helper: page at %s (browser not opened)\n", pageAddress.c_str());
  } else {
    std::thread(openBrowser, pageAddress).detach();
  }

  loop->run();
  endProcess();
}
