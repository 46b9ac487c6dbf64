// Reading one request: Beast's parser feeding the request object, and the target's parts.
//
// Framing is strict because a hostile page can post a body that is itself a request: only one
// Content-Length of plain digits, and "chunked" as the only transfer coding.
#pragma once

#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "http/message.h"

namespace http {

// A request line and header block larger than this is refused with 431.
inline constexpr std::size_t headerLimit = 32 * 1024;

// Where the parser puts the body bytes it takes.
class bodySink {
 public:
  // Takes bytes of the body; each call continues the ones before.
  virtual void sinkBody(std::string_view bytes) = 0;
  // A chunk of size bytes begins (chunked bodies only).
  virtual void chunkBegins(std::uint64_t size) = 0;

 protected:
  ~bodySink() = default;
};

// Beast's parser, feeding the request object directly: fields go into the request's arena,
// body bytes to the sink.
class requestParser final : public boost::beast::http::basic_parser<true> {
 public:
  requestParser(request& req, bodySink& sink);

 private:
  void on_request_impl(boost::beast::http::verb, boost::beast::string_view method,
                       boost::beast::string_view target, int version,
                       boost::system::error_code& ec) override;
  void on_response_impl(int, boost::beast::string_view, int,
                        boost::system::error_code& ec) override;
  void on_field_impl(boost::beast::http::field f, boost::beast::string_view name,
                     boost::beast::string_view value, boost::system::error_code& ec) override;
  void on_header_impl(boost::system::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&,
                         boost::system::error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, boost::system::error_code&) override;
  void on_chunk_header_impl(std::uint64_t size, boost::beast::string_view,
                            boost::system::error_code&) override {
    sink_.chunkBegins(size);
  }
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body,
                                 boost::system::error_code&) override;
  void on_finish_impl(boost::system::error_code&) override {}

  request& req_;
  bodySink& sink_;
};

// Fills the request's path, query and host from its target and Host header. False when the
// target is neither an origin-form path nor an absolute URI with an authority, or its path
// holds a bad percent escape.
bool parseTarget(request& req);

}  // namespace http
