// The request and response objects that handlers see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace http {

// Case-insensitive comparison of ASCII header names.
bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept;

// Name/value pairs kept in one reusable arena, so a long-lived connection stops allocating
// once its buffers have grown to the size of its requests.
class headerList {
 public:
  void clear() noexcept;
  void add(std::string_view name, std::string_view value);
  // Sets name to value, replacing the first field of that name in place (and dropping any
  // later ones), or appending it.
  void set(std::string_view name, std::string_view value);
  // The first value of name; empty when absent.
  std::string_view get(std::string_view name) const noexcept;
  std::size_t count(std::string_view name) const noexcept;
  std::size_t size() const noexcept { return fields_.size(); }
  std::string_view name(std::size_t i) const noexcept;
  std::string_view value(std::size_t i) const noexcept;

 private:
  struct field {
    std::uint32_t nameOff, nameLen, valueOff, valueLen;
  };
  std::string arena_;
  std::vector<field> fields_;
};

class request;
class response;

// What gathering a request body gave.
struct bodyRead {
  std::string_view bytes;  // at most the limit
  bool wentOn = false;     // the body continued past the limit before the reader had enough
  bool complete = false;   // the whole body was read, and it is within the limit
};

// How a handler reads its request's body: the connection gathers the bytes as they arrive,
// without holding a thread while it waits for them where the server can avoid that, then
// calls then with what it gathered, on the same response and request.
struct bodyReader {
  std::size_t limit = 0;
  // Shown each run of body bytes as it arrives, in order, at most limit bytes in all; returns
  // true once the bytes so far are all that is needed. Empty: the body to its end or the limit.
  std::function<bool(std::string_view)> enough;
  std::function<void(response&, request&, const bodyRead&)> then;
};

// Reads the body of the request being handled; implemented by the connection.
class bodySource {
 public:
  virtual void readBody(bodyReader reader) = 0;

 protected:
  ~bodySource() = default;
};

class request {
 public:
  std::string_view method() const noexcept { return method_; }  // as sent, case kept
  std::string_view target() const noexcept { return target_; }
  std::string_view path() const noexcept { return path_; }  // percent-decoded
  std::string_view rawQuery() const noexcept { return query_; }
  bool hasQuery() const noexcept { return hasQuery_; }
  unsigned version() const noexcept { return version_; }  // 10 or 11
  // The Host header, or the authority of an absolute-form target.
  std::string_view host() const noexcept { return host_; }
  const headerList& headers() const noexcept { return headers_; }
  std::string_view header(std::string_view name) const noexcept { return headers_.get(name); }

  // Asks for the body, as the handler's last act: the reply is written by reader.then. A
  // body past the limit before reader had enough also ends the connection after the reply.
  // A request made outside a connection has no body to read, and then is never called.
  void readBody(bodyReader reader);

 private:
  friend class connectionState;
  friend class requestParser;
  friend bool parseTarget(request& req);
  std::string method_, target_, path_, query_, host_;
  bool hasQuery_ = false;
  unsigned version_ = 11;
  headerList headers_;
  bodySource* body_ = nullptr;
};

class response {
 public:
  // Sets or replaces a header.
  void set(std::string_view name, std::string_view value) { headers_.set(name, value); }
  // Sets the status; the first call wins, as the status line is sent first.
  void status(int code) noexcept;
  // Appends to the body; sends status 200 if none was sent.
  void write(std::string_view bytes);
  // Ends the connection after this reply.
  void closeAfter() noexcept { close_ = true; }

  int statusCode() const noexcept { return status_ == 0 ? 200 : status_; }
  const headerList& headers() const noexcept { return headers_; }
  std::string_view body() const noexcept { return body_; }
  bool closing() const noexcept { return close_; }
  void clear() noexcept;

 private:
  int status_ = 0;
  bool close_ = false;
  headerList headers_;
  std::string body_;
};

using handler = std::function<void(response&, request&)>;

}  // namespace http
