// Reading one request: Beast's parser feeding the request object, and the target's parts.
#include "http/request_parser.h"

#include <boost/beast/http/error.hpp>
#include <boost/url/parse.hpp>

namespace http {

namespace beasthttp = boost::beast::http;

namespace {

// Plain decimal digits, few enough for any length a client could mean.
bool allDigits(std::string_view s) {
  if (s.empty() || s.size() > 18) {
    return false;
  }
  for (const char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

requestParser::requestParser(request& req, bodySink& sink) : req_(req), sink_(sink) {
  header_limit(static_cast<std::uint32_t>(headerLimit));
  body_limit(boost::none);
  eager(false);
}

void requestParser::on_request_impl(beasthttp::verb, boost::beast::string_view method,
                                    boost::beast::string_view target, int version,
                                    boost::system::error_code& ec) {
  if (version != 10 && version != 11) {
    ec = beasthttp::error::bad_version;
    return;
  }
  req_.method_.assign(method);
  req_.target_.assign(target);
  req_.version_ = static_cast<unsigned>(version);
}

void requestParser::on_response_impl(int, boost::beast::string_view, int,
                                     boost::system::error_code& ec) {
  ec = beasthttp::error::bad_version;
}

void requestParser::on_field_impl(beasthttp::field f, boost::beast::string_view name,
                                  boost::beast::string_view value, boost::system::error_code& ec) {
  // Beast accepts a list of equal values in one Content-Length and any coding list ending
  // in chunked; both are ambiguous framing here.
  if (f == beasthttp::field::content_length && !allDigits(value)) {
    ec = beasthttp::error::bad_content_length;
    return;
  }
  if (f == beasthttp::field::transfer_encoding && !equalsIgnoreCase(value, "chunked")) {
    ec = beasthttp::error::bad_transfer_encoding;
    return;
  }
  req_.headers_.add(name, value);
}

std::size_t requestParser::on_body_impl(boost::beast::string_view body,
                                        boost::system::error_code&) {
  sink_.sinkBody(body);
  return body.size();
}

std::size_t requestParser::on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                              boost::system::error_code&) {
  sink_.sinkBody(body);
  return body.size();
}

bool parseTarget(request& req) {
  const std::string_view target = req.target_;
  req.host_.assign(req.headers_.get("Host"));
  boost::urls::url_view url;
  if (!target.empty() && target[0] == '/') {
    auto parsed = boost::urls::parse_origin_form(target);
    if (!parsed) {
      return false;
    }
    url = *parsed;
  } else {
    auto parsed = boost::urls::parse_absolute_uri(target);
    if (!parsed || !parsed->has_authority()) {
      return false;
    }
    url = *parsed;
    req.host_.assign(url.encoded_host_and_port());
  }
  const auto encodedPath = url.encoded_path();
  if (encodedPath.find('%') == std::string_view::npos) {
    req.path_.assign(encodedPath.data(), encodedPath.size());
  } else {
    req.path_.clear();
    encodedPath.decode({}, boost::urls::string_token::assign_to(req.path_));
  }
  if (req.path_.empty()) {
    req.path_ = "/";
  }
  req.hasQuery_ = url.has_query();
  const auto query = url.encoded_query();
  req.query_.assign(query.data(), query.size());
  return true;
}

}  // namespace http
