// The page server's routes: the landing page and the quit route.
#pragma once

#include "http/router.h"

// Answers "/" with the landing page and every other path with not found.
void handlePage(http::response& res, http::request& req);

// Answers "ok" and ends the process 300 ms later, releasing a held button first.
void handleQuit(http::response& res, http::request& req);

// The page server's routes: "/__quit" to handleQuit, everything else to handlePage.
http::router pageMux();
