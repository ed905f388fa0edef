#pragma once

// The shared COM helpers: entries of an object's virtual function table, replacing one with a hook,
// and the guard that keeps exceptions from crossing into the game.

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <type_traits>

#include "log.hpp"

namespace gfx {

// The slot `index` of the table of `object` (a COM object: its first field points at the table).
template <class Fn>
Fn* vtable_slot(void* object, std::size_t index) {
  void** table = *static_cast<void***>(object);
  return reinterpret_cast<Fn*>(table + index);
}

// A back-end method as it was before its slot was first patched; empty until then and never
// cleared. Hooks on any thread read it, so it is atomic and filled before the slot points at a hook.
template <class Fn>
using SavedFunction = std::atomic<Fn>;

namespace detail {

// Serialises patching, so two threads never change the protection of one page at once.
class PatchLock {
 public:
  PatchLock();
  ~PatchLock();
  PatchLock(const PatchLock&) = delete;
  PatchLock& operator=(const PatchLock&) = delete;
};

// Makes `size` bytes at `address` writable (keeping them executable if the page was) for its life.
class WritableSpan {
 public:
  WritableSpan(void* address, std::size_t size);
  ~WritableSpan();
  explicit operator bool() const { return ok_; }
  WritableSpan(const WritableSpan&) = delete;
  WritableSpan& operator=(const WritableSpan&) = delete;

 private:
  void* address_;
  std::size_t size_;
  DWORD old_protection_ = 0;
  bool ok_ = false;
};

}  // namespace detail

// Puts `hook` into `slot`, saving the slot's function in `saved` first. A slot that already holds
// the hook is left alone (success); a slot whose function differs from the one already saved
// belongs to another table and is not patched (failure, logged). Other failures are silent.
template <class Fn>
bool patch_vtable_slot(Fn* slot, std::type_identity_t<Fn> hook, SavedFunction<Fn>& saved) {
  detail::PatchLock lock;
  std::atomic_ref<Fn> entry(*slot);
  const Fn current = entry.load(std::memory_order_acquire);
  if (current == hook) return true;
  const Fn first = saved.load(std::memory_order_acquire);
  if (first != nullptr && first != current) {
    gfx_log("a second, different vtable was not patched");
    return false;
  }
  detail::WritableSpan writable(slot, sizeof(Fn));
  if (!writable) return false;
  saved.store(current, std::memory_order_release);
  entry.store(hook, std::memory_order_release);
  return true;
}

// Runs `body` and turns any exception into `on_exception`: nothing may unwind into the game.
template <class Result, class Body>
Result guarded(Result on_exception, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return on_exception;
  }
}

}  // namespace gfx
