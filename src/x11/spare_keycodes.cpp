// Binding the empty keycodes in batches, and emptying them again.
#include "x11/spare_keycodes.h"

#include <algorithm>

#include "x11/errors.h"

spareKeycodes::spareKeycodes(xServer& server, const std::vector<std::uint8_t>& empty)
    : server_(server) {
  for (const std::uint8_t keycode : empty) {
    slots_.push_back({keycode});
  }
}

spareKeycodes::~spareKeycodes() { static_cast<void>(restore()); }

std::error_code spareKeycodes::settle() {
  const std::error_code err = server_.sync();
  server_.pause(spareSettle);
  for (slot& s : slots_) {
    s.pressed = false;
  }
  return err;
}

spareKeycodes::slot* spareKeycodes::boundTo(std::uint32_t keysym) {
  const auto found = std::find_if(slots_.begin(), slots_.end(),
                                  [keysym](const slot& s) { return s.keysym == keysym; });
  return found == slots_.end() ? nullptr : &*found;
}

spareKeycodes::batchPlan spareKeycodes::planBatch(std::span<const std::uint32_t> ahead) {
  const auto free = static_cast<std::size_t>(
      std::count_if(slots_.begin(), slots_.end(), [](const slot& s) { return !s.pressed; }));
  batchPlan plan;
  for (const std::uint32_t keysym : ahead) {
    const slot* bound = boundTo(keysym);
    // A keycode typed with since the last wait keeps its symbol anyway.
    const bool counted =
        bound != nullptr
            ? bound->pressed || std::count(plan.kept.begin(), plan.kept.end(), bound) != 0
            : std::count(plan.keysyms.begin(), plan.keysyms.end(), keysym) != 0;
    if (counted) {
      continue;
    }
    if (plan.keysyms.size() + plan.kept.size() == free) {
      break;
    }
    if (bound != nullptr) {
      plan.kept.push_back(bound);
    } else {
      plan.keysyms.push_back(keysym);
    }
  }
  return plan;
}

std::error_code spareKeycodes::bind(std::span<const std::uint32_t> ahead, std::uint8_t& keycode) {
  if (slot* s = boundTo(ahead[0])) {
    s->pressed = true;
    keycode = s->keycode;
    return {};
  }
  if (slots_.empty()) {
    return x11Errc::noSpareKeycode;
  }
  if (std::all_of(slots_.begin(), slots_.end(), [](const slot& s) { return s.pressed; })) {
    if (const std::error_code err = settle()) {
      return err;
    }
  }
  const batchPlan plan = planBatch(ahead);
  // The free keycodes that the stretch does not need as they are take the batch: empty ones
  // first, then those bound longest ago.
  std::vector<slot*> takers;
  for (slot& s : slots_) {
    if (!s.pressed && std::count(plan.kept.begin(), plan.kept.end(), &s) == 0) {
      takers.push_back(&s);
    }
  }
  std::stable_sort(takers.begin(), takers.end(),
                   [](const slot* a, const slot* b) { return a->boundAt < b->boundAt; });
  ++batches_;
  // Listed with both symbols until the next listing: should the helper die between the two
  // requests, a keycode holds one of them.
  std::vector<borrowedKey> listed = borrowed();
  std::vector<borrowedKey> bindings;
  for (std::size_t i = 0; i < plan.keysyms.size(); ++i) {
    slot& s = *takers[i];
    s.keysym = plan.keysyms[i];
    s.boundAt = batches_;
    bindings.push_back({s.keycode, s.keysym});
  }
  listed.insert(listed.end(), bindings.begin(), bindings.end());
  server_.listBorrowed(listed);
  server_.bindKeysyms(bindings);
  takers[0]->pressed = true;
  keycode = takers[0]->keycode;
  return {};
}

std::vector<borrowedKey> spareKeycodes::borrowed() const {
  std::vector<borrowedKey> keys;
  for (const slot& s : slots_) {
    if (s.keysym != 0) {
      keys.push_back({s.keycode, s.keysym});
    }
  }
  return keys;
}

std::error_code spareKeycodes::restore() {
  std::vector<borrowedKey> emptying = borrowed();
  if (emptying.empty()) {
    return {};
  }
  // Emptied even when the wait fails: a keycode left bound would outlast the event.
  const std::error_code err = settle();
  for (borrowedKey& key : emptying) {
    key.keysym = 0;
  }
  server_.bindKeysyms(emptying);
  for (slot& s : slots_) {
    s.keysym = 0;
    s.boundAt = 0;
  }
  server_.listBorrowed({});
  const std::error_code restored = server_.sync();
  return err ? err : restored;
}
