// The portal's calls and signals through sd-bus. Every call returns within callTimeout; the
// Responses of the requests before Start are waited for within responseBound, while Start's,
// which waits for the user, is taken in by poll on later events.
#include "wayland/portal/sdbus_portal.h"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "wayland/portal/portal_errors.h"

namespace {

// Drives a remote desktop session over one bus connection, opened on demand and kept between
// sessions. ask runs the setup requests in turn through request, which blocks until the matching
// Response arrives, then sends Start and returns with the state pending. poll later dispatches
// queued signals to onStart and onClosed, which change state_, session_ and stream_; the pointer
// and keyboard calls use what these hold. close ends a session but keeps the connection, while
// disconnect drops both.
constexpr const char* portalName = "org.freedesktop.portal.Desktop";
constexpr const char* portalPath = "/org/freedesktop/portal/desktop";
constexpr const char* remoteDesktop = "org.freedesktop.portal.RemoteDesktop";
constexpr const char* screenCast = "org.freedesktop.portal.ScreenCast";
constexpr std::uint64_t callTimeoutUsec = 5'000'000;
constexpr std::chrono::seconds responseBound{5};

constexpr std::uint32_t deviceKeyboard = 1;
constexpr std::uint32_t devicePointer = 2;
constexpr std::uint32_t sourceMonitor = 1;
// Permission kept while the application runs, and no token handed out to keep on disk.
constexpr std::uint32_t persistWhileRunning = 1;

// Owns an sd_bus_error for one scope, so that early returns free it too; copying is deleted
// because two owners would free the same strings twice.
struct busError {
  sd_bus_error error = SD_BUS_ERROR_NULL;
  busError() = default;
  busError(const busError&) = delete;
  busError& operator=(const busError&) = delete;
  ~busError() { sd_bus_error_free(&error); }
};

// Holds one reference to a message and drops it at scope end. Unref accepts null, so a message
// that was never filled in needs no check.
struct messageRef {
  sd_bus_message* message = nullptr;
  messageRef() = default;
  messageRef(const messageRef&) = delete;
  messageRef& operator=(const messageRef&) = delete;
  ~messageRef() { sd_bus_message_unref(message); }
};

// The piece of a request object's path that names the caller: its unique name without the
// colon, dots as underscores.
std::string senderPart(sd_bus* bus) {
  const char* unique = nullptr;
  if (sd_bus_get_unique_name(bus, &unique) < 0 || unique == nullptr) {
    return {};
  }
  // For example, \":1.42\" becomes \"1_42\", the form that request object paths use.
  std::string piece = unique[0] == ':' ? unique + 1 : unique;
  for (char& c : piece) {
    if (c == '.') {
      c = '_';
    }
  }
  return piece;
}

// Reads a Response's code and the one string or object path result named key (empty when
// absent).
int readResponse(sd_bus_message* m, std::uint32_t& code, const char* key, std::string& value) {
  int r = sd_bus_message_read(m, "u", &code);
  if (r < 0 || (r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) {
    return r;
  }
  // Enter returns 1 for another entry, 0 at the end of the array and a negative errno on failure,
  // which is why r is looked at again after the loop.
  while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
    const char* name = nullptr;
    char type = 0;
    const char* contents = nullptr;
    if ((r = sd_bus_message_read(m, "s", &name)) < 0 ||
        (r = sd_bus_message_peek_type(m, &type, &contents)) < 0) {
      return r;
    }
    // The variant's own signature is checked before reading, so a result of the right name but
    // another type is skipped instead of failing the whole Response.
    const bool wanted = key != nullptr && std::strcmp(name, key) == 0 && contents != nullptr &&
                        (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0);
    if (wanted) {
      const char* text = nullptr;
      if ((r = sd_bus_message_read(m, "v", contents, &text)) < 0) {
        return r;
      }
      // text points into the message, so it is copied before the caller releases the Response.
      value = text;
    } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
      return r;
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) {
      return r;
    }
  }
  return r < 0 ? r : sd_bus_message_exit_container(m);
}

// Reads the streams of Start's results: the first one's node and size.
int readStreams(sd_bus_message* m, portalStream& stream) {
  // Returns a negative errno when the message has another shape. stream is written only when the
  // first entry has a size, so otherwise it stays 0 by 0, which portalSession::moveTo reports as
  // noStream.
  int r = sd_bus_message_enter_container(m, 'v', "a(ua{sv})");
  if (r < 0 || (r = sd_bus_message_enter_container(m, 'a', "(ua{sv})")) < 0) {
    return r;
  }
  bool first = true;
  while ((r = sd_bus_message_enter_container(m, 'r', "ua{sv}")) > 0) {
    std::uint32_t node = 0;
    if ((r = sd_bus_message_read(m, "u", &node)) < 0 ||
        (r = sd_bus_message_enter_container(m, 'a', "{sv}")) < 0) {
      return r;
    }
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* name = nullptr;
      if ((r = sd_bus_message_read(m, "s", &name)) < 0) {
        return r;
      }
      // Later streams are still walked to their end, so that the containers can be left, but their
      // sizes are skipped.
      if (first && std::strcmp(name, "size") == 0) {
        std::int32_t width = 0;
        std::int32_t height = 0;
        if ((r = sd_bus_message_read(m, "v", "(ii)", &width, &height)) < 0) {
          return r;
        }
        stream = {node, width, height};
      } else if ((r = sd_bus_message_skip(m, "v")) < 0) {
        return r;
      }
      if ((r = sd_bus_message_exit_container(m)) < 0) {
        return r;
      }
    }
    // Two containers are left here: the property array, then the struct of this stream.
    if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
        (r = sd_bus_message_exit_container(m)) < 0) {
      return r;
    }
    first = false;
  }
  if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
    return r;
  }
  return sd_bus_message_exit_container(m);
}

}  // namespace

sdbusPortal::~sdbusPortal() { disconnect(); }

std::error_code sdbusPortal::connect() {
  if (bus_ != nullptr) {
    return {};
  }
  // The session bus of DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus.
  if (sd_bus_open_user(&bus_) < 0) {
    // Keeps the null that the other methods take as not connected, whatever the failed open left
    // behind.
    bus_ = nullptr;
    return portalErrc::busUnreachable;
  }
  // Bounds the calls that pass no timeout of their own, including the sd_bus_call in request with
  // its 0.
  sd_bus_set_method_call_timeout(bus_, callTimeoutUsec);
  return {};
}

// The slots and the kept message are released before the connection they belong to. The unref
// functions accept null and return null, so a second call does no harm.
void sdbusPortal::disconnect() {
  startSlot_ = sd_bus_slot_unref(startSlot_);
  closedSlot_ = sd_bus_slot_unref(closedSlot_);
  pendingResponse_ = sd_bus_message_unref(pendingResponse_);
  bus_ = sd_bus_flush_close_unref(bus_);
  session_.clear();
  state_ = consentState::none;
  stream_ = {};
}

bool sdbusPortal::offered() {
  if (connect()) {
    return false;
  }
  // Reading a property starts the portal when the bus can activate it.
  busError error;
  std::uint32_t version = 0;
  std::uint32_t devices = 0;
  if (sd_bus_get_property_trivial(bus_, portalName, portalPath, remoteDesktop, "version",
                                  &error.error, 'u', &version) < 0 ||
      sd_bus_get_property_trivial(bus_, portalName, portalPath, remoteDesktop,
                                  "AvailableDeviceTypes", &error.error, 'u', &devices) < 0) {
    // A portal that is merely absent leaves the connection usable; a dead connection is dropped,
    // so that the next connect opens a new one.
    if (!sd_bus_is_open(bus_)) {
      disconnect();
    }
    return false;
  }
  // Kept for ask, which sends persist_mode only to a portal that knows it.
  version_ = version;
  const std::uint32_t wanted = deviceKeyboard | devicePointer;
  // Both bits are required: with keyboard 1 and pointer 2, a mask of 7 passes and a mask of 1 does
  // not.
  return version >= 1 && (devices & wanted) == wanted;
}

// Makes a fresh token and subscribes handler to the Response of the request that will carry it.
// The caller must send that token as handle_token, or the portal answers on another path, and owns
// the slot. With the unique name \":1.42\" and a seventh request, the path ends in
// /request/1_42/kestrova7.
std::error_code sdbusPortal::expectResponse(sd_bus_slot** slot, std::string& token, void* target,
                                            int (*handler)(sd_bus_message*, void*, sd_bus_error*)) {
  token = "kestrova" + std::to_string(++requests_);
  const std::string path = std::string(portalPath) + "/request/" + senderPart(bus_) + "/" + token;
  // Subscribed before the call, so that a Response sent at once is not missed.
  if (sd_bus_match_signal(bus_, slot, portalOwner_.c_str(), path.c_str(),
                          "org.freedesktop.portal.Request", "Response", handler, target) < 0) {
    return portalErrc::callFailed;
  }
  return {};
}

// Runs inside sd_bus_process and only takes a reference, since sd-bus drops its own after the
// handler; the loop in request sees the pointer and stops.
int sdbusPortal::onResponse(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* portal = static_cast<sdbusPortal*>(self);
  sd_bus_message_unref(portal->pendingResponse_);
  portal->pendingResponse_ = sd_bus_message_ref(m);
  return 0;
}

int sdbusPortal::onStart(sd_bus_message* m, void* self, sd_bus_error*) {
  auto* portal = static_cast<sdbusPortal*>(self);
  // Starts as a refusal, so a message whose code cannot be read never grants anything.
  std::uint32_t code = 2;
  portalStream stream;
  int r = sd_bus_message_read(m, "u", &code);
  // The results are parsed only for a yes; a cancel leaves stream at its zeros.
  if (r >= 0 && code == 0 && (r = sd_bus_message_enter_container(m, 'a', "{sv}")) >= 0) {
    while ((r = sd_bus_message_enter_container(m, 'e', "sv")) > 0) {
      const char* name = nullptr;
      if ((r = sd_bus_message_read(m, "s", &name)) < 0) {
        break;
      }
      r = std::strcmp(name, "streams") == 0 ? readStreams(m, stream) : sd_bus_message_skip(m, "v");
      if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
        break;
      }
    }
  }
  // 0 is the user's yes; 1 a cancel, 2 any other end. A reply it cannot read counts as a no.
  portal->state_ = code == 0 && r >= 0 ? consentState::granted : consentState::refused;
  portal->stream_ = stream;
  return 0;
}

int sdbusPortal::onClosed(sd_bus_message*, void* self, sd_bus_error*) {
  // The desktop ended the session; the slots go with the next close.
  auto* portal = static_cast<sdbusPortal*>(self);
  portal->state_ = consentState::none;
  // With the handle cleared, a later close sends no Close call for a session that is already gone.
  portal->session_.clear();
  portal->stream_ = {};
  return 0;
}

// Sends one portal request and waits for its Response. builder fills in the arguments and returns
// a negative errno on failure, which skips the call. On success the caller owns *response and must
// unref it; on failure *response is left untouched.
template <typename Builder>
std::error_code sdbusPortal::request(const char* interface, const char* method, Builder builder,
                                     sd_bus_message** response) {
  sd_bus_slot* slot = nullptr;
  std::string token;
  if (std::error_code err = expectResponse(&slot, token, this, onResponse)) {
    return err;
  }
  messageRef call;
  busError error;
  int r = sd_bus_message_new_method_call(bus_, &call.message, portalName, portalPath, interface,
                                         method);
  if (r >= 0) {
    r = builder(call.message, token.c_str());
  }
  if (r >= 0) {
    // The method reply only says that the request was accepted; the outcome comes in the Response.
    // A signal that arrives during this call is queued by sd-bus and dispatched by the loop below.
    r = sd_bus_call(bus_, call.message, 0, &error.error, nullptr);
  }
  const auto deadline = std::chrono::steady_clock::now() + responseBound;
  while (r >= 0 && pendingResponse_ == nullptr) {
    r = sd_bus_process(bus_, nullptr);
    // A positive r means something was handled and more may be queued; a negative one ends the
    // loop through its condition. Only 0, nothing to do, goes on to the wait.
    if (r != 0) {
      continue;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) {
      r = -ETIMEDOUT;
      break;
    }
    // Sleeps at most for the time left. A timeout returns 0, so the loop runs once more and then
    // finds the deadline passed.
    r = sd_bus_wait(bus_, std::chrono::duration_cast<std::chrono::microseconds>(left).count());
  }
  // Removes the match in success and failure alike, so a late Response to this token no longer
  // reaches onResponse.
  sd_bus_slot_unref(slot);
  if (r < 0) {
    pendingResponse_ = sd_bus_message_unref(pendingResponse_);
    return r == -ETIMEDOUT ? portalErrc::noAnswer : portalErrc::callFailed;
  }
  *response = pendingResponse_;
  // Ownership has passed to the caller; a pointer left here would make the next request take this
  // old Response for its own.
  pendingResponse_ = nullptr;
  return {};
}

std::error_code sdbusPortal::ask() {
  // Ends any earlier session first, as there is room for one handle and one pair of slots.
  close();
  // Also opens the connection and refreshes version_, both needed below.
  if (!offered()) {
    return portalErrc::callFailed;
  }
  {
    busError error;
    messageRef reply;
    const char* owner = nullptr;
    if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "GetNameOwner", &error.error, &reply.message,
                           "s", portalName) < 0 ||
        sd_bus_message_read(reply.message, "s", &owner) < 0) {
      return portalErrc::callFailed;
    }
    // Signals carry the sender's unique name, so the matches are made on it. owner points into
    // reply and is copied before reply goes.
    portalOwner_ = owner;
  }
  // The counter keeps the name distinct between sessions: with requests_ at 4, the session token
  // ends in 5 and CreateSession is sent as kestrova5.
  const std::string sessionToken = "kestrova_session" + std::to_string(requests_ + 1);
  std::uint32_t code = 2;
  std::string handle;
  {
    messageRef response;
    std::error_code err = request(
        remoteDesktop, "CreateSession",
        [&](sd_bus_message* m, const char* token) {
          return sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token,
                                       "session_handle_token", "s", sessionToken.c_str());
        },
        &response.message);
    if (err) {
      return err;
    }
    if (readResponse(response.message, code, "session_handle", handle) < 0 || code != 0 ||
        handle.empty()) {
      return portalErrc::callFailed;
    }
  }
  // Stored before the next steps, since from here on a failure has to go through close, which
  // needs the handle to end the session at the portal.
  session_ = handle;
  if (sd_bus_match_signal(bus_, &closedSlot_, portalOwner_.c_str(), session_.c_str(),
                          "org.freedesktop.portal.Session", "Closed", onClosed, this) < 0) {
    close();
    return portalErrc::callFailed;
  }
  // Runs a request of which only the code matters: a Response other than 0 becomes callFailed,
  // just like a refused call.
  const auto expectSuccess = [&](const char* interface, const char* method, auto builder) {
    messageRef response;
    std::string unused;
    std::uint32_t answer = 2;
    if (std::error_code err = request(interface, method, builder, &response.message)) {
      return err;
    }
    if (readResponse(response.message, answer, nullptr, unused) < 0 || answer != 0) {
      return std::error_code(portalErrc::callFailed);
    }
    return std::error_code{};
  };
  std::error_code err =
      expectSuccess(remoteDesktop, "SelectDevices", [&](sd_bus_message* m, const char* token) {
        int r = sd_bus_message_append(m, "o", session_.c_str());
        if (r >= 0) {
          r = sd_bus_message_open_container(m, 'a', "{sv}");
        }
        if (r >= 0) {
          r = sd_bus_message_append(m, "{sv}{sv}", "handle_token", "s", token, "types", "u",
                                    deviceKeyboard | devicePointer);
        }
        // The option came with version 2 of the interface, so an older portal is not sent it.
        if (r >= 0 && version_ >= 2) {
          r = sd_bus_message_append(m, "{sv}", "persist_mode", "u", persistWhileRunning);
        }
        return r < 0 ? r : sd_bus_message_close_container(m);
      });
  if (!err) {
    // Absolute motion addresses a stream: one monitor, shared with the session.
    err = expectSuccess(screenCast, "SelectSources", [&](sd_bus_message* m, const char* token) {
      // The 3 counts the dictionary entries that follow; it must change with them, because sd-bus
      // reads the variable arguments by that number.
      return sd_bus_message_append(m, "oa{sv}", session_.c_str(), 3, "handle_token", "s", token,
                                   "types", "u", sourceMonitor, "multiple", "b", 0);
    });
  }
  if (err) {
    close();
    return err;
  }
  std::string token;
  // The slot is a member, unlike the local one in request, because the match has to outlive ask
  // until the user answers.
  if ((err = expectResponse(&startSlot_, token, this, onStart))) {
    close();
    return err;
  }
  busError error;
  // Start shows the desktop's consent dialog; its answer comes as the Response that onStart
  // takes in.
  if (sd_bus_call_method(bus_, portalName, portalPath, remoteDesktop, "Start", &error.error,
                         nullptr, "osa{sv}", session_.c_str(), "", 1, "handle_token", "s",
                         token.c_str()) < 0) {
    close();
    return portalErrc::callFailed;
  }
  // Cannot overwrite an answer that came early: such a Response stays queued until poll dispatches
  // it.
  state_ = consentState::pending;
  return {};
}

consentState sdbusPortal::poll() {
  if (bus_ == nullptr) {
    return consentState::none;
  }
  int r = 0;
  // Empties the queue. The handlers run inside this call, so state_ is up to date when it is
  // returned.
  while ((r = sd_bus_process(bus_, nullptr)) > 0) {
  }
  // The connection failed and the session went with it; disconnect sets the state to none, which
  // makes portalSession ask again.
  if (r < 0) {
    disconnect();
  }
  return state_;
}

void sdbusPortal::close() {
  // The result of Close is ignored, since the local state is cleared either way.
  if (bus_ != nullptr && !session_.empty()) {
    busError error;
    sd_bus_call_method(bus_, portalName, session_.c_str(), "org.freedesktop.portal.Session",
                       "Close", &error.error, nullptr, "");
  }
  startSlot_ = sd_bus_slot_unref(startSlot_);
  closedSlot_ = sd_bus_slot_unref(closedSlot_);
  session_.clear();
  state_ = consentState::none;
  stream_ = {};
}

// Turns an sd-bus result into the path's errors; portalSession closes the session on either of
// them.
std::error_code sdbusPortal::notifyResult(int r) {
  if (r >= 0) {
    return {};
  }
  return r == -ETIMEDOUT ? portalErrc::noAnswer : portalErrc::callFailed;
}

std::error_code sdbusPortal::pointerMotionAbsolute(double x, double y) {
  // Fails without a bus call when there is no session to address.
  if (!haveSession()) {
    return portalErrc::callFailed;
  }
  busError error;
  // The 0 is the entry count of an empty options dictionary. x and y are pixels of the stream
  // named by its node, so they go with the size that stream returns.
  return notifyResult(sd_bus_call_method(bus_, portalName, portalPath, remoteDesktop,
                                         "NotifyPointerMotionAbsolute", &error.error, nullptr,
                                         "oa{sv}udd", session_.c_str(), 0, stream_.node, x, y));
}

std::error_code sdbusPortal::pointerButton(std::int32_t button, bool pressed) {
  if (!haveSession()) {
    return portalErrc::callFailed;
  }
  busError error;
  // The button goes out as a signed evdev code and the state as 1 for down, 0 for up.
  return notifyResult(sd_bus_call_method(
      bus_, portalName, portalPath, remoteDesktop, "NotifyPointerButton", &error.error, nullptr,
      "oa{sv}iu", session_.c_str(), 0, button, static_cast<std::uint32_t>(pressed ? 1 : 0)));
}

std::error_code sdbusPortal::pointerAxisDiscrete(std::int32_t steps) {
  if (!haveSession()) {
    return portalErrc::callFailed;
  }
  busError error;
  const std::uint32_t vertical = 0;
  // The axis goes first, then the signed steps: -2 scrolls two notches up.
  return notifyResult(sd_bus_call_method(bus_, portalName, portalPath, remoteDesktop,
                                         "NotifyPointerAxisDiscrete", &error.error, nullptr,
                                         "oa{sv}ui", session_.c_str(), 0, vertical, steps));
}

std::error_code sdbusPortal::keyboardKeysym(std::uint32_t keysym, bool pressed) {
  if (!haveSession()) {
    return portalErrc::callFailed;
  }
  busError error;
  // The interface takes the keysym as a signed integer. A Unicode keysym such as 0x010020AC is far
  // below the sign bit and keeps its value.
  return notifyResult(sd_bus_call_method(bus_, portalName, portalPath, remoteDesktop,
                                         "NotifyKeyboardKeysym", &error.error, nullptr, "oa{sv}iu",
                                         session_.c_str(), 0, static_cast<std::int32_t>(keysym),
                                         static_cast<std::uint32_t>(pressed ? 1 : 0)));
}
