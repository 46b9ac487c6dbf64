// The process entry: the page server, the helper server and the browser launch.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "api/helper_server.h"
#include "app/browser.h"
#include "app/console.h"
#include "app/descriptor_limit.h"
#include "app/page_server.h"
#include "app/process_end.h"
#include "http/server.h"
#include "input/backend.h"

int main() {
  prepareStandardError();
  // Many connections at once need many descriptors; the browser gets the old limit back.
  raiseDescriptorLimit();
  // The backend is in place before any server can take a request.
  installPlatformBackend();

  http::tcp::acceptor pageListener(http::ioContext());
  if (http::bindListener(pageListener, "127.0.0.1", 0)) {
    return 0;
  }
  boost::system::error_code ec;
  const unsigned port = pageListener.local_endpoint(ec).port();
  if (ec) {
    return 0;
  }
  http::router routes = pageMux();

  std::thread(startHelperServer).detach();

  const std::string pageAddress = "http://127.0.0.1:" + std::to_string(port) + "/";
  const char* noBrowser = std::getenv("KESTROVA_NO_BROWSER");
  if (noBrowser != nullptr && std::strcmp(noBrowser, "1") == 0) {
    std::fprintf(stderr, "kestrova-helper: page at %s (browser not opened)\n", pageAddress.c_str());
  } else {
    std::thread(openBrowser, pageAddress).detach();
  }

  http::serve(pageListener, std::move(routes), {});
  // Serving ended: the process ends with the helper server's thread still running.
  endProcess();
}
