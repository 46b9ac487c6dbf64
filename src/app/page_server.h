// The page server's routes: the landing page and the quit route.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include "http/router.h"

// Answers "/" with the landing page and every other path with not found.
void handlePage(http::response& res, http::request& req);

// Answers "ok" and ends the process 300 ms later, releasing a held button first; the timer
// runs on timers.
void handleQuit(http::response& res, http::request& req,
                const boost::asio::any_io_executor& timers);

// The page server's routes: "/__quit" to handleQuit, everything else to handlePage. The quit
// timers run on timers.
http::router pageMux(boost::asio::any_io_executor timers);
