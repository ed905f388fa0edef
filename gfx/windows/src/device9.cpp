/*
 * Puts hooks into a new device's table and holds the two methods that then run in place of the
 * back end's. hook_device picks the hooks from the settings: one rewrites sampler states for
 * anisotropy and bias, the other picks multisampling again on a reset. Both hooks reach the back
 * end through the saved functions, which patch_vtable_slot fills before a hook can be called.
 */
#include "device9.hpp"

#include <cstddef>
#include <cstdint>

#include "com.hpp"
#include "d3d9on12.hpp"
#include "direct3d9.hpp"
#include "gfx/msaa.hpp"
#include "gfx/sampler.hpp"
#include "layer.hpp"
#include "log.hpp"

namespace gfx {
namespace {

// Table slots, by the methods' order in the interface declaration.
constexpr std::size_t slot_reset = 16;
// The count starts with IUnknown's three methods at 0 to 2; a wrong number would overwrite an
// unrelated method.
constexpr std::size_t slot_set_sampler_state = 69;

using ResetFn = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, D3DPRESENT_PARAMETERS*);
using SetSamplerStateFn = HRESULT(STDMETHODCALLTYPE*)(IDirect3DDevice9*, DWORD, D3DSAMPLERSTATETYPE, DWORD);

SavedFunction<ResetFn> saved_reset{nullptr};
SavedFunction<SetSamplerStateFn> saved_set_sampler_state{nullptr};

// Keeps the multisampling when the game resets the device (a resize, a mode switch).
HRESULT STDMETHODCALLTYPE hook_Reset(IDirect3DDevice9* device, D3DPRESENT_PARAMETERS* params) {
  const ResetFn original = saved_reset.load(std::memory_order_acquire);
  return guarded<HRESULT>(D3DERR_INVALIDCALL, [&] {
    D3DPRESENT_PARAMETERS callers{};
    // The copy is taken before choose_msaa changes params in place, so the retry has the caller's
    // own values to go by.
    if (params != nullptr) callers = *params;
    if (layer_state().settings.msaa != 0 && params != nullptr) {
      IDirect3D9* d3d = nullptr;
      if (SUCCEEDED(device->GetDirect3D(&d3d)) && d3d != nullptr) {
        D3DDEVICE_CREATION_PARAMETERS creation{};
        if (SUCCEEDED(device->GetCreationParameters(&creation))) {
          // The picker needs the adapter and device type the device was created with, which Reset
          // itself is not given.
          choose_msaa(d3d, creation.AdapterOrdinal, creation.DeviceType, params);
        }
      }
      // GetDirect3D hands out a new reference, which would otherwise keep the object alive.
      if (d3d != nullptr) d3d->Release();
    }
    return call_with_msaa_retry(
        params, callers, [&] { return original(device, params); },
        [](HRESULT refused) {
          gfx_log("Reset refused MSAA (0x%08lx); retrying without", static_cast<unsigned long>(refused));
        });
  });
}

// Runs for every sampler-state change of the game: a few comparisons, at most two extra calls,
// no allocation, no log. Nothing here can throw.
HRESULT STDMETHODCALLTYPE hook_SetSamplerState(IDirect3DDevice9* device, DWORD sampler, D3DSAMPLERSTATETYPE type,
                                               DWORD value) noexcept {
  const SetSamplerStateFn original = saved_set_sampler_state.load(std::memory_order_acquire);
  const Settings& settings = layer_state().settings;
  const SamplerPlan plan = plan_sampler_state(settings.aniso, settings.lodbias, type, value);
  for (std::uint32_t i = 0; i < plan.before_count; ++i) {
    // These calls go to the saved function, since calling through the device would enter this hook
    // again. Their results are dropped; the game sees only the result of its own call.
    original(device, sampler, static_cast<D3DSAMPLERSTATETYPE>(plan.before[i].type), plan.before[i].value);
  }
  return original(device, sampler, type, plan.value);
}

}  // namespace

void hook_device(IDirect3DDevice9* device) {
  const Settings& settings = layer_state().settings;
  // With neither setting on, the slot keeps the back end's method and the game's frequent calls
  // take no detour.
  if (settings.aniso >= 2 || settings.lodbias != 0.0f) {
    patch_vtable_slot(vtable_slot<SetSamplerStateFn>(device, slot_set_sampler_state), &hook_SetSamplerState,
                      saved_set_sampler_state);
  }
  if (settings.msaa != 0) {
    patch_vtable_slot(vtable_slot<ResetFn>(device, slot_reset), &hook_Reset, saved_reset);
  }
  // A successful query adds a reference, so the interface is released as soon as its presence is
  // known.
  IUnknown* on12 = nullptr;
  if (SUCCEEDED(device->QueryInterface(IID_IDirect3DDevice9On12, reinterpret_cast<void**>(&on12))) &&
      on12 != nullptr) {
    gfx_log("device runs on DirectX 12 (D3D9On12)");
    on12->Release();
  }
}

}  // namespace gfx
