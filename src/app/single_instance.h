// One helper per user and desktop session: a later start asks the running copy to show its
// page again instead of starting a second copy that could not serve the helper port.
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>

// Claims the session's helper name for helperPort, before anything else is bound. When a
// running helper of this user holds it and acknowledges a request to show its page (within
// 2 s), ends the process at once with status 0, having bound and written nothing. Otherwise
// returns, and the process starts as it always did. One file per platform.
void handOverOrClaim(std::uint16_t helperPort);

// When handOverOrClaim claimed the name: serves later starts' requests on loop for the rest of
// the process's life, running showPage on the loop for each. Otherwise does nothing.
void serveHandOvers(boost::asio::io_context& loop, std::function<void()> showPage);
