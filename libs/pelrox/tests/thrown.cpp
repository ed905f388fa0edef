// Counts the exceptions raised anywhere in the test process: this definition of the unwinder's
// entry comes before the runtime's in the symbol search and passes each raise on to it. Every
// throw and every rethrow of a stored exception goes through it.
#include <dlfcn.h>
#include <unwind.h>

#include <atomic>
#include <cstdint>

#include "thrown.hpp"

namespace {
std::atomic<std::uint64_t> g_raised{0};
}

namespace peers {
std::uint64_t exceptions_raised() { return g_raised.load(); }
}  // namespace peers

extern "C" _Unwind_Reason_Code _Unwind_RaiseException(struct _Unwind_Exception* exception) {
  using Raise = _Unwind_Reason_Code (*)(struct _Unwind_Exception*);
  static const auto next = reinterpret_cast<Raise>(dlsym(RTLD_NEXT, "_Unwind_RaiseException"));
  g_raised.fetch_add(1, std::memory_order_relaxed);
  return next(exception);
}
