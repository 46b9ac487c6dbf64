// The process entry: the event loop, the page server, the helper server and the browser launch.
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "api/helper_server.h"
#include "app/browser.h"
#include "app/console.h"
#include "app/descriptor_limit.h"
#include "app/page_server.h"
#include "app/process_end.h"
#include "app/shutdown_requests.h"
#include "app/single_instance.h"
#include "http/server.h"
#include "input/backend.h"

namespace {

// The page shown to the user: the browser opened on it, on a thread of its own so that the
// loop never waits for the launch, or with KESTROVA_NO_BROWSER=1 its address written instead.
void showPage(const std::string& pageAddress) {
  const char* noBrowser = std::getenv("KESTROVA_NO_BROWSER");
  if (noBrowser != nullptr && std::strcmp(noBrowser, "1") == 0) {
    std::fprintf(stderr, "kestrova-helper: page at %s (browser not opened)\n", pageAddress.c_str());
  } else {
    try {
      std::thread(openBrowser, pageAddress).detach();
    } catch (const std::system_error&) {
      // no thread: no browser, as for a launch that fails
    }
  }
}

}  // namespace

int main() {
  prepareStandardError();
  // Many connections at once need many descriptors; the browser gets the old limit back.
  raiseDescriptorLimit();
  // Read once: the helper server binds this port, and the session's helper is named after it.
  const std::uint16_t port = helperPort();
  // A running helper of this user shows its page again, and this start ends here, before it
  // binds anything: a second copy could not serve the helper port, and its close button would
  // leave the first one serving input.
  handOverOrClaim(port);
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
  const unsigned pagePort = pageListener->local_endpoint(ec).port();
  if (ec) {
    std::_Exit(0);
  }
  // Serving the page ends only when its listener fails, and the process with it.
  const http::server pageServer(std::move(*pageListener), pageMux(loop->get_executor()), {},
                                [](std::error_code) { endProcess(); });

  // A signal or a close from outside releases what is held before the process ends.
  watchShutdownRequests(*loop);
  const auto helperServer = startHelperServer(*loop);

  const std::string pageAddress = "http://127.0.0.1:" + std::to_string(pagePort) + "/";
  showPage(pageAddress);
  // Later starts of this user ask for the page again; their requests wait in the backlog
  // until the loop runs.
  serveHandOvers(*loop, [pageAddress] { showPage(pageAddress); });

  loop->run();
  endProcess();
}
