#include "log.hpp"

#include <share.h>
#include <stdarg.h>
#include <windows.h>

namespace gfx {
namespace {

CRITICAL_SECTION log_lock;
FILE* log_file = nullptr;  // set once during the set-up, never closed

}  // namespace

void log_init() { InitializeCriticalSection(&log_lock); }

void log_open(const wchar_t* path) { log_file = _wfsopen(path, L"at", _SH_DENYNO); }

void gfx_log(const char* format, ...) {
  if (log_file == nullptr) return;
  EnterCriticalSection(&log_lock);
  SYSTEMTIME now;
  GetLocalTime(&now);
  fprintf(log_file, "[%02d:%02d:%02d.%03d] ", now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
  va_list args;
  va_start(args, format);
  vfprintf(log_file, format, args);
  va_end(args);
  fputc('\n', log_file);  // the text-mode stream writes CR LF
  fflush(log_file);
  LeaveCriticalSection(&log_lock);
}

}  // namespace gfx
