// How often the portal's consent dialog may be shown: at most once in every askInterval,
// counted from the start of the previous one.
#pragma once

#include <chrono>
#include <optional>

inline constexpr std::chrono::seconds askInterval{10};

class consentThrottle {
 public:
  using clock = std::chrono::steady_clock;
  bool mayAsk(clock::time_point now) const noexcept;
  void asked(clock::time_point now) noexcept;

 private:
  std::optional<clock::time_point> last_;
};
