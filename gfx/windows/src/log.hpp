#pragma once

#include <stdio.h>

namespace gfx {

// The layer's own log: one line per event, "[hh:mm:ss.mmm] " in local time and the message,
// appended and flushed at once, never rotated. Without a log file every call does nothing.

// Creates the lock that serialises lines; first thing of the set-up.
void log_init();
// Opens `path` for appending, shared so other processes can read and write it meanwhile.
void log_open(const wchar_t* path);
// One line, formatted printf-style (`%ls` takes a wide string).
void gfx_log(const char* format, ...) __attribute__((format(__MINGW_PRINTF_FORMAT, 1, 2)));

}  // namespace gfx
