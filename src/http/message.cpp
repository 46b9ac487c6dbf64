// The request and response objects that handlers see.
#include "http/message.h"

#include <atomic>

#include "http/reply_writer.h"

namespace http {

namespace {
char lowerAscii(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
}  // namespace

bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) {
      return false;
    }
  }
  return true;
}

void headerList::clear() noexcept {
  arena_.clear();
  fields_.clear();
}

void headerList::add(std::string_view name, std::string_view value) {
  const auto nameOff = static_cast<std::uint32_t>(arena_.size());
  arena_.append(name);
  const auto valueOff = static_cast<std::uint32_t>(arena_.size());
  arena_.append(value);
  fields_.push_back({nameOff, static_cast<std::uint32_t>(name.size()), valueOff,
                     static_cast<std::uint32_t>(value.size())});
}

void headerList::set(std::string_view name, std::string_view value) {
  std::size_t i = 0;
  while (i < fields_.size() && !equalsIgnoreCase(this->name(i), name)) {
    ++i;
  }
  if (i == fields_.size()) {
    add(name, value);
    return;
  }
  const auto valueOff = static_cast<std::uint32_t>(arena_.size());
  arena_.append(value);
  fields_[i].valueOff = valueOff;
  fields_[i].valueLen = static_cast<std::uint32_t>(value.size());
  for (std::size_t j = fields_.size(); j-- > i + 1;) {
    if (equalsIgnoreCase(this->name(j), name)) {
      fields_.erase(fields_.begin() + static_cast<std::ptrdiff_t>(j));
    }
  }
}

std::string_view headerList::get(std::string_view name) const noexcept {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (equalsIgnoreCase(this->name(i), name)) {
      return value(i);
    }
  }
  return {};
}

std::size_t headerList::count(std::string_view name) const noexcept {
  std::size_t n = 0;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    n += equalsIgnoreCase(this->name(i), name) ? 1 : 0;
  }
  return n;
}

std::string_view headerList::name(std::size_t i) const noexcept {
  return std::string_view(arena_).substr(fields_[i].nameOff, fields_[i].nameLen);
}

std::string_view headerList::value(std::size_t i) const noexcept {
  return std::string_view(arena_).substr(fields_[i].valueOff, fields_[i].valueLen);
}

void request::readBody(bodyReader reader) {
  if (services_ != nullptr) {
    services_->readBody(std::move(reader));
  }
}

pendingReply request::deferReply() {
  return services_ != nullptr ? services_->deferReply() : pendingReply();
}

struct pendingReply::state {
  explicit state(courier c) : deliver(std::move(c)) {}
  ~state() {
    if (!finished.exchange(true)) {
      deliver([](response& res) {
        errorReply(res, 500, "500 Internal Server Error");
        res.closeAfter();  // as after a handler that threw
      });
    }
  }
  courier deliver;
  std::atomic<bool> finished{false};
};

pendingReply::pendingReply(courier deliver) : state_(std::make_shared<state>(std::move(deliver))) {}

void pendingReply::finish(replyFiller fill) const {
  if (state_ != nullptr && !state_->finished.exchange(true)) {
    state_->deliver(std::move(fill));
  }
}

void response::status(int code) noexcept {
  if (status_ == 0) {
    status_ = code;
  }
}

void response::write(std::string_view bytes) {
  status(200);
  body_.append(bytes);
}

void response::clear() noexcept {
  status_ = 0;
  close_ = false;
  headers_.clear();
  body_.clear();
}

}  // namespace http
