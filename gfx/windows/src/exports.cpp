// The nine exports of the system's Direct3D 9 library, by the platform's signatures. Every one runs
// the one-time set-up first.

#include <d3d9.h>

#include <type_traits>

#include "com.hpp"
#include "d3d9on12.hpp"
#include "direct3d9.hpp"
#include "layer.hpp"
#include "log.hpp"

namespace {

using namespace gfx;

// Calls the back end's function of the same name; 0 (or nothing) when no module has it.
template <class Fn, class... Args>
auto forward(const char* name, Args... args) {
  // The set-up has to come first, because it loads the back end in which the function is looked
  // up.
  ensure_init();
  const Fn function = resolve_d3d9<Fn>(name);
  using Result = decltype(function(args...));
  // A void function has no value to fall back on, so it gets its own branch.
  if constexpr (std::is_void_v<Result>) {
    if (function != nullptr) function(args...);
  } else {
    // Result{} is zero for the integer types, so the game gets 0 from D3DPERF_GetStatus when no
    // module has it.
    return function != nullptr ? function(args...) : Result{};
  }
}

// Direct3D 9 on 12 with the defaults: only the switch is set.
D3D9ON12_ARGS on12_args() {
  // The braces zero the record: with no device and no queues given, the runtime makes its own
  // DirectX 12 device.
  D3D9ON12_ARGS args{};
  args.Enable9On12 = TRUE;
  return args;
}

}  // namespace

extern "C" {

int WINAPI D3DPERF_BeginEvent(D3DCOLOR color, const WCHAR* name) {
  // The type comes from the header's own declaration, so the forwarded signature cannot drift from
  // that of the export.
  return forward<decltype(&D3DPERF_BeginEvent)>("D3DPERF_BeginEvent", color, name);
}

int WINAPI D3DPERF_EndEvent(void) { return forward<decltype(&D3DPERF_EndEvent)>("D3DPERF_EndEvent"); }

DWORD WINAPI D3DPERF_GetStatus(void) { return forward<decltype(&D3DPERF_GetStatus)>("D3DPERF_GetStatus"); }

WINBOOL WINAPI D3DPERF_QueryRepeatFrame(void) {
  return forward<decltype(&D3DPERF_QueryRepeatFrame)>("D3DPERF_QueryRepeatFrame");
}

void WINAPI D3DPERF_SetMarker(D3DCOLOR color, const WCHAR* name) {
  forward<decltype(&D3DPERF_SetMarker)>("D3DPERF_SetMarker", color, name);
}

void WINAPI D3DPERF_SetOptions(DWORD options) { forward<decltype(&D3DPERF_SetOptions)>("D3DPERF_SetOptions", options); }

void WINAPI D3DPERF_SetRegion(D3DCOLOR color, const WCHAR* name) {
  forward<decltype(&D3DPERF_SetRegion)>("D3DPERF_SetRegion", color, name);
}

IDirect3D9* WINAPI Direct3DCreate9(UINT sdk_version) {
  // This can stay outside the guard, as run_init catches whatever the set-up throws.
  const Layer& layer = ensure_init();
  return guarded<IDirect3D9*>(nullptr, [&]() -> IDirect3D9* {
    IDirect3D9* d3d = nullptr;
    // When the system's library loads but lacks the 9On12 function, the set-up has already changed
    // the API to dx9 and this branch is skipped.
    if (layer.settings.api == GfxApi::dx12) {
      const auto create = module_export<PFN_Direct3DCreate9On12>(system_d3d9(), "Direct3DCreate9On12");
      D3D9ON12_ARGS args = on12_args();
      if (create != nullptr) d3d = create(sdk_version, &args, 1);
      gfx_log("Direct3DCreate9On12 -> %p", static_cast<void*>(d3d));
    }
    // A DirectX 12 attempt that gave nothing falls through to plain creation, with the chosen API
    // left at dx12.
    if (d3d == nullptr) {
      const auto create = resolve_d3d9<decltype(&Direct3DCreate9)>("Direct3DCreate9");
      d3d = create != nullptr ? create(sdk_version) : nullptr;
      gfx_log("Direct3DCreate9 -> %p", static_cast<void*>(d3d));
      if (d3d == nullptr) return nullptr;
    }
    // The table is patched before the game gets the object, so its first CreateDevice call already
    // meets the hook.
    patch_create_device(d3d);
    return d3d;
  });
}

HRESULT WINAPI Direct3DCreate9Ex(UINT sdk_version, IDirect3D9Ex** out) {
  const Layer& layer = ensure_init();
  if (out == nullptr) return D3DERR_INVALIDCALL;
  *out = nullptr;
  return guarded<HRESULT>(D3DERR_INVALIDCALL, [&]() -> HRESULT {
    // Starting from a failure sends the other APIs, and a missing 9On12 function, into the
    // fallback below. If that finds no function either, this code is what the game gets.
    HRESULT result = D3DERR_NOTAVAILABLE;
    if (layer.settings.api == GfxApi::dx12) {
      const auto create = module_export<PFN_Direct3DCreate9On12Ex>(system_d3d9(), "Direct3DCreate9On12Ex");
      if (create != nullptr) {
        D3D9ON12_ARGS args = on12_args();
        result = create(sdk_version, &args, 1, out);
        gfx_log("Direct3DCreate9On12Ex -> 0x%08lx", static_cast<unsigned long>(result));
      }
    }
    if (FAILED(result) || *out == nullptr) {
      *out = nullptr;  // whatever a failed call left there is not handed on
      const auto create = resolve_d3d9<decltype(&Direct3DCreate9Ex)>("Direct3DCreate9Ex");
      // When create is missing, result keeps its earlier value, which may be a success without an
      // object; the test after this block turns that into D3DERR_NOTAVAILABLE.
      if (create != nullptr) result = create(sdk_version, out);
      gfx_log("Direct3DCreate9Ex -> 0x%08lx", static_cast<unsigned long>(result));
      if (FAILED(result)) {
        *out = nullptr;
        return result;
      }
    }
    if (*out == nullptr) return D3DERR_NOTAVAILABLE;  // a success must come with an object
    patch_create_device_ex(*out);
    return result;
  });
}

}  // extern "C"
