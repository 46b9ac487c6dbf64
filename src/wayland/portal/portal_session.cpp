// The portal path's operations: consent first, then Notify calls on the session.
#include "wayland/portal/portal_session.h"

#include <linux/input-event-codes.h>

#include <utility>

#include "input/errors.h"
#include "wayland/portal/key_plan.h"
#include "wayland/portal/portal_errors.h"
#include "x11/keysyms.h"
#include "x11/pointer.h"

namespace {

std::int32_t evdevButton(const std::string& button) {
  if (button == "middle") {
    return BTN_MIDDLE;
  }
  if (button == "right") {
    return BTN_RIGHT;
  }
  return BTN_LEFT;
}

}  // namespace

portalSession::portalSession(portalLink& link, keyboardLayout& layout, clockFunction now,
                             const std::atomic<bool>& stop)
    : link_(link), layout_(layout), now_(std::move(now)), stop_(stop) {}

bool portalSession::offered() { return link_.offered(); }

std::error_code portalSession::ready() {
  // The keymap is read on every event, and through it the compositor's end is noticed: the
  // portal goes on answering success after the compositor is gone.
  if (std::error_code err = layout_.refresh()) {
    if (engaged_) {
      link_.close();
      engaged_ = false;
    }
    return err;
  }
  switch (link_.poll()) {
    case consentState::granted:
      if (layout_.connection() == askedOn_) {
        return {};
      }
      // Granted by a compositor that has gone since.
      link_.close();
      break;
    case consentState::pending:
      return errAccessibilityDenied;
    case consentState::refused:
      link_.close();
      break;
    case consentState::none:
      break;
  }
  engaged_ = false;
  const auto now = now_();
  if (!throttle_.mayAsk(now)) {
    return errAccessibilityDenied;
  }
  throttle_.asked(now);
  askedOn_ = layout_.connection();
  if (std::error_code err = link_.ask()) {
    link_.close();
    return err;
  }
  engaged_ = true;
  // The system has not yet allowed injection: the user answers the dialog.
  return errAccessibilityDenied;
}

std::error_code portalSession::dropOnFailure(std::error_code err) {
  if (err) {
    link_.close();
    engaged_ = false;
  }
  return err;
}

std::error_code portalSession::moveTo(double x, double y) {
  const portalStream stream = link_.stream();
  if (stream.width <= 0 || stream.height <= 0) {
    return portalErrc::noStream;
  }
  // The pixel formula of the other backends, in the stream's own pixels.
  return dropOnFailure(
      link_.pointerMotionAbsolute(pixelFor(x, 0, stream.width), pixelFor(y, 0, stream.height)));
}

std::error_code portalSession::move(double x, double y) {
  // A held button needs nothing here: the compositor knows it is down and makes the move a drag.
  if (std::error_code err = ready()) {
    return err;
  }
  return moveTo(x, y);
}

std::error_code portalSession::button(double x, double y, const std::string& button, bool down) {
  // Clients count a double click themselves, from two clicks close in time and place.
  if (std::error_code err = ready()) {
    return err;
  }
  if (std::error_code err = moveTo(x, y)) {
    return err;
  }
  return dropOnFailure(link_.pointerButton(evdevButton(button), down));
}

std::error_code portalSession::wheel(double x, double y, double deltaY) {
  if (std::error_code err = ready()) {
    return err;
  }
  if (std::error_code err = moveTo(x, y)) {
    return err;
  }
  // The notches of the other backends; the portal's steps are positive downwards.
  const wheelTurn turn = wheelNotches(deltaY);
  return dropOnFailure(link_.pointerAxisDiscrete(turn.button == 4 ? -turn.notches : turn.notches));
}

std::error_code portalSession::releaseButton(const std::string& button) {
  if (!engaged_ || link_.poll() != consentState::granted) {
    // No session, nothing held: the compositor releases a session's buttons as it closes it.
    return {};
  }
  return dropOnFailure(link_.pointerButton(evdevButton(button), false));
}

std::error_code portalSession::pressKeysyms(const std::vector<std::uint32_t>& keysyms) {
  // Presses in order and releases in reverse; a refused press still sends the releases of
  // the keys pressed before it, so that no key stays down.
  std::error_code err;
  std::size_t pressed = 0;
  for (; pressed < keysyms.size() && !err; ++pressed) {
    err = link_.keyboardKeysym(keysyms[pressed], true);
  }
  for (std::size_t i = pressed; i-- > 0;) {
    const std::error_code released = link_.keyboardKeysym(keysyms[i], false);
    if (!err) {
      err = released;
    }
  }
  return dropOnFailure(err);
}

std::error_code portalSession::typeText(const std::string& text) {
  std::vector<keysymStroke> strokes;
  // The whole text is planned before any of it is typed: a character off the layout fails
  // the event with nothing typed.
  if (std::error_code err = planText(layout_.keymap(), textKeysyms(text), strokes)) {
    return err;
  }
  for (const keysymStroke& stroke : strokes) {
    if (stop_.load()) {
      return std::make_error_code(std::errc::operation_canceled);
    }
    std::vector<std::uint32_t> keysyms = stroke.held;
    keysyms.push_back(stroke.keysym);
    if (std::error_code err = pressKeysyms(keysyms)) {
      return err;
    }
  }
  return {};
}

std::error_code portalSession::keys(const std::vector<std::string>& keys) {
  if (std::error_code err = ready()) {
    return err;
  }
  chordPlan plan;
  if (std::error_code err = planChord(layout_.keymap(), keys, plan)) {
    return err;
  }
  if (plan.asText) {
    return typeText(keys[0]);
  }
  return pressKeysyms(plan.keysyms);
}

std::error_code portalSession::text(const std::string& text) {
  if (std::error_code err = ready()) {
    return err;
  }
  return typeText(text);
}
