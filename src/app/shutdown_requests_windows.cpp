// Ending the process when Windows asks it to. Not yet watched: a close from outside (taskkill
// without /F, the end of the session) reaches no window of the helper's.
#include "app/shutdown_requests.h"

void watchShutdownRequests(boost::asio::io_context&) {}
