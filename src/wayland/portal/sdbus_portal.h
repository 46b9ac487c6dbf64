// The RemoteDesktop portal over the session bus, through sd-bus.
//
// sd-bus (libsystemd) rather than GDBus or libdbus: its calls block with a timeout of their own
// and it needs no main loop, which suits the one input thread that makes every call; it reads
// and writes D-Bus messages with printf-like signatures instead of libdbus's iterator
// boilerplate; and libsystemd is maintained with systemd and present on every desktop that
// runs one.
#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <string>
#include <system_error>

#include "wayland/portal/portal_link.h"

class sdbusPortal final : public portalLink {
 public:
  sdbusPortal() = default;  // connects on first use
  ~sdbusPortal() override;
  sdbusPortal(const sdbusPortal&) = delete;
  sdbusPortal& operator=(const sdbusPortal&) = delete;

  bool offered() override;
  std::error_code ask() override;
  consentState poll() override;
  portalStream stream() const override { return stream_; }
  void close() override;

  std::error_code pointerMotionAbsolute(double x, double y) override;
  std::error_code pointerButton(std::int32_t button, bool pressed) override;
  std::error_code pointerAxisDiscrete(std::int32_t steps) override;
  std::error_code keyboardKeysym(std::uint32_t keysym, bool pressed) override;

 private:
  std::error_code connect();
  void disconnect();
  // Sends the call that builder fills and waits, bounded, for its Response; reply is the
  // Response message (code, results), referenced.
  template <typename Builder>
  std::error_code request(const char* interface, const char* method, Builder builder,
                          sd_bus_message** response);
  // Subscribes to the Response of the next request, returning its token.
  std::error_code expectResponse(sd_bus_slot** slot, std::string& token, void* target,
                                 int (*handler)(sd_bus_message*, void*, sd_bus_error*));
  static int onResponse(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onStart(sd_bus_message* m, void* self, sd_bus_error* error);
  static int onClosed(sd_bus_message* m, void* self, sd_bus_error* error);
  // The result of a Notify call; none is sent without a session.
  std::error_code notifyResult(int r);
  bool haveSession() const noexcept { return bus_ != nullptr && !session_.empty(); }

  sd_bus* bus_ = nullptr;
  std::string portalOwner_;  // the unique name that owns org.freedesktop.portal.Desktop
  std::uint32_t version_ = 0;
  std::string session_;
  consentState state_ = consentState::none;
  portalStream stream_;
  sd_bus_slot* startSlot_ = nullptr;
  sd_bus_slot* closedSlot_ = nullptr;
  sd_bus_message* pendingResponse_ = nullptr;
  unsigned requests_ = 0;
};
