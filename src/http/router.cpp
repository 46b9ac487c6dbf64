// A route table of exact paths, with "/" as the catch-all.
#include "http/router.h"

namespace http {

namespace {

bool keepsInLocation(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
    return true;
  }
  return std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) !=
         std::string_view::npos;
}

void appendEncodedPath(std::string& out, std::string_view path) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char ch : path) {
    const auto c = static_cast<unsigned char>(ch);
    if (keepsInLocation(c)) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
}

void appendHtmlEscaped(std::string& out, std::string_view s) {
  for (const char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
}

void redirect(response& res, const request& req, std::string_view cleaned) {
  std::string location;
  appendEncodedPath(location, cleaned);
  if (req.hasQuery()) {
    location.push_back('?');
    location.append(req.rawQuery());
  }
  res.set("Location", location);
  if (req.method() == "GET" || req.method() == "HEAD") {
    res.set("Content-Type", "text/html; charset=utf-8");
  }
  res.status(301);
  if (req.method() == "GET") {
    std::string body = "<a href=\"";
    appendHtmlEscaped(body, location);
    body += "\">Moved Permanently</a>.\n\n";
    res.write(body);
  }
}

// True when cleanPath would return path unchanged; saves building a copy per request.
bool isClean(std::string_view path) {
  if (path.empty() || path[0] != '/') {
    return false;
  }
  std::size_t i = 1;
  while (i <= path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view segment = path.substr(i, end - i);
    if (segment == "." || segment == ".." || (segment.empty() && end < path.size())) {
      return false;
    }
    i = end + 1;
  }
  return true;
}

}  // namespace

std::string cleanPath(std::string_view path) {
  std::string out = "/";
  std::size_t i = 0;
  while (i < path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view segment = path.substr(i, end - i);
    i = end + 1;
    if (segment.empty() || segment == ".") {
      continue;
    }
    if (segment == "..") {
      if (out.size() > 1) {
        out.pop_back();
        out.erase(out.rfind('/') + 1);
      }
      continue;
    }
    out.append(segment);
    out.push_back('/');
  }
  // out now ends in "/"; keep it only where the request's path ended in one.
  if (out.size() > 1 && !(path.size() > 0 && path.back() == '/')) {
    out.pop_back();
  }
  return out;
}

void notFound(response& res) {
  res.set("Content-Type", "text/plain; charset=utf-8");
  res.set("X-Content-Type-Options", "nosniff");
  res.status(404);
  res.write("404 page not found\n");
}

void router::handle(std::string path, handler h) {
  routes_.emplace_back(std::move(path), std::move(h));
}

void router::operator()(response& res, request& req) const {
  const std::string_view path = req.path();
  if (!isClean(path)) {
    redirect(res, req, cleanPath(path));
    return;
  }
  const handler* fallback = nullptr;
  for (const auto& [pattern, h] : routes_) {
    if (pattern == path) {
      h(res, req);
      return;
    }
    if (pattern == "/") {
      fallback = &h;
    }
  }
  if (fallback != nullptr) {
    (*fallback)(res, req);
    return;
  }
  notFound(res);
}

}  // namespace http
