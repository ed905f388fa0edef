#pragma once

#include <windows.h>

#include "gfx/settings.hpp"

namespace gfx {

// How the layer was set up: written once by the one-time set-up, only read afterwards.
struct Layer {
  Settings settings;        // from the TERVANE_GFX_* variables; `api` as finally chosen
  HMODULE backend = nullptr;  // asked first for every forwarded function (none: only the system's)
};

// Runs the set-up exactly once, on the first call of any export; other threads calling meanwhile
// wait for it. Returns the finished set-up.
const Layer& ensure_init();
// The set-up as it is; for the hooks, which run only after it.
const Layer& layer_state();

// The system's <system directory>\d3d9.dll, loaded on first need (none when it can't be loaded).
HMODULE system_d3d9();

// An export of the back end by name: the back-end module's, else the system module's.
FARPROC resolve_d3d9_export(const char* name);

// Typed look-up of a module's export (none when the module or the name is missing).
template <class Fn>
Fn module_export(HMODULE module, const char* name) {
  if (module == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

template <class Fn>
Fn resolve_d3d9(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(resolve_d3d9_export(name)));
}

}  // namespace gfx
