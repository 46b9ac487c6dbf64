// A route table of exact paths, with "/" as the catch-all.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/message.h"

namespace http {

// The clean form of a path: one slash between segments, no "." or ".." segments, a
// trailing slash kept. Never begins with "//", so a redirect to it stays on this server.
std::string cleanPath(std::string_view path);

// Writes the not-found reply: 404, plain text, "404 page not found" and a line feed.
void notFound(response& res);

class router {
 public:
  // Routes requests for exactly path to h; the path "/" also takes every unmatched path.
  void handle(std::string path, handler h);

  // Redirects a path that is not in clean form to its clean form (301, query kept); else
  // calls the matching handler, or answers not found.
  void operator()(response& res, request& req) const;

 private:
  std::vector<std::pair<std::string, handler>> routes_;
};

}  // namespace http
