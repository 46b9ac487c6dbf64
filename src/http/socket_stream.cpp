// The bytes of one socket as the connection sees them.
#include "http/socket_stream.h"

#include <algorithm>
#include <boost/asio/error.hpp>

namespace http {

namespace {
// A read's room: a request's header usually fits in one.
constexpr std::size_t readChunk = 4096;
}  // namespace

std::size_t socketStream::read(char* p, std::size_t n, std::error_code& ec) {
  ec.clear();
  if (begin_ < end_) {
    const std::size_t got = std::min(n, end_ - begin_);
    std::copy_n(incoming_.data() + begin_, got, p);
    begin_ += got;
    return got;
  }
  if (ended_) {
    ec = ended_;
  } else if (deadline_ && clock::now() >= *deadline_) {
    ec = std::make_error_code(std::errc::timed_out);
  } else {
    ec = std::make_error_code(std::errc::operation_would_block);
  }
  return 0;
}

std::size_t socketStream::write(std::string_view bytes, std::error_code& ec) {
  ec.clear();
  if (!outgoing_.empty()) {
    ec = std::make_error_code(std::errc::operation_would_block);
    return 0;
  }
  outgoing_.assign(bytes);
  return bytes.size();
}

boost::asio::mutable_buffer socketStream::readRoom() {
  incoming_.resize(readChunk);
  begin_ = end_ = 0;
  return boost::asio::buffer(incoming_);
}

void socketStream::delivered(std::size_t n, const boost::system::error_code& ec) {
  end_ = n;
  if (ec && ec != boost::asio::error::operation_aborted) {
    ended_ = ec;
  }
}

}  // namespace http
