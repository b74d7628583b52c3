// The text-layout store's lock as its operations take it, and the step of its sequence number.
// Private to the library; the tests reach the lock through run_locked to fault while holding it.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>

#include "mirn/session/text_layout.hpp"

namespace mirn::session::detail {

struct TextLayoutStoreAccess {
  using State = TextLayoutStore::State;

  // Runs `f(state)` holding the store's mutex; false, and `f` not run, once the store is
  // poisoned. A fault escaping `f` poisons the store before the mutex is released.
  template <class F>
  static bool locked(TextLayoutStore& store, F&& f) {
    std::lock_guard lock(store.mutex_);
    if (store.poisoned_) return false;
    struct PoisonOnFault {
      bool& poisoned;
      int faults = std::uncaught_exceptions();
      ~PoisonOnFault() {
        if (std::uncaught_exceptions() > faults) poisoned = true;
      }
    } guard{store.poisoned_};
    f(store.state_);
    return true;
  }

  // `locked` with a callback that does not see the state, for the tests.
  static bool run_locked(TextLayoutStore& store, const std::function<void()>& f) {
    return locked(store, [&](State&) { f(); });
  }
};

// The sequence after `sequence`: one more, wrapping from the largest value to 1, never 0.
constexpr std::uint64_t next_text_layout_sequence(std::uint64_t sequence) {
  return sequence == UINT64_MAX ? 1 : sequence + 1;
}

}  // namespace mirn::session::detail
