/*
 * Backs the guards for replacing a table entry with one process-wide lock and a temporary change
 * of page protection; patch_vtable_slot takes the lock first, so the old protection is back before
 * the lock is released.
 */
#include "com.hpp"

namespace gfx::detail {
namespace {

SRWLOCK patch_lock = SRWLOCK_INIT;

constexpr DWORD any_execute = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

}  // namespace

PatchLock::PatchLock() { AcquireSRWLockExclusive(&patch_lock); }
PatchLock::~PatchLock() { ReleaseSRWLockExclusive(&patch_lock); }

WritableSpan::WritableSpan(void* address, std::size_t size) : address_(address), size_(size) {
  MEMORY_BASIC_INFORMATION page;
  // ok_ stays false here, so the destructor leaves the protection alone.
  if (VirtualQuery(address, &page, sizeof page) == 0) return;
  // Execute rights are kept because code on the same page may be running on another thread.
  const DWORD writable = (page.Protect & any_execute) != 0 ? PAGE_EXECUTE_READWRITE : PAGE_READWRITE;
  ok_ = VirtualProtect(address, size, writable, &old_protection_) != 0;
}

WritableSpan::~WritableSpan() {
  if (!ok_) return;
  DWORD ignored;
  VirtualProtect(address_, size_, old_protection_, &ignored);  // the outcome is not needed
}

}  // namespace gfx::detail
