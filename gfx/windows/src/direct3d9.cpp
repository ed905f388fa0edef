/*
 * Hooks device creation so that new devices get multisampling and the device hooks. The two patch
 * functions put the hooks into the object's table. A hooked creation call then copies the game's
 * parameters, lets choose_msaa change them, calls the back end with a retry, and passes a created
 * device to hook_device. The Reset hook of the device uses choose_msaa too, so a reset follows the
 * same rules as a creation.
 */
#include "direct3d9.hpp"

#include <cstddef>
#include <cstdint>

#include "com.hpp"
#include "device9.hpp"
#include "gfx/msaa.hpp"
#include "layer.hpp"
#include "log.hpp"

namespace gfx {
namespace {

// Table slots, by the methods' order in the interface declarations.
constexpr std::size_t slot_create_device = 16;     // IDirect3D9 and IDirect3D9Ex
// The extended interface adds its methods after the plain one's, so slot 16 is the same method in
// both, while slot 20 of a plain object would lie past the end of its interface.
constexpr std::size_t slot_create_device_ex = 20;  // IDirect3D9Ex

using CreateDeviceFn = HRESULT(STDMETHODCALLTYPE*)(IDirect3D9*, UINT, D3DDEVTYPE, HWND, DWORD,
                                                   D3DPRESENT_PARAMETERS*, IDirect3DDevice9**);
using CreateDeviceExFn = HRESULT(STDMETHODCALLTYPE*)(IDirect3D9Ex*, UINT, D3DDEVTYPE, HWND, DWORD,
                                                     D3DPRESENT_PARAMETERS*, D3DDISPLAYMODEEX*,
                                                     IDirect3DDevice9Ex**);

// One cell per method, shared by the tables of plain and extended objects.
SavedFunction<CreateDeviceFn> saved_create_device{nullptr};
// Sharing works only while both tables hold the same function: patch_vtable_slot refuses a table
// whose function differs from the saved one.
SavedFunction<CreateDeviceExFn> saved_create_device_ex{nullptr};

// What the picker asks the Direct3D object, through its own (unpatched) methods.
struct AdapterProbe {
  // Borrowed: the probe takes no reference and lives only for one choose_msaa call.
  IDirect3D9* d3d;
  UINT adapter;
  D3DDEVTYPE type;

  bool display_format(D3DFORMAT& format) {
    D3DDISPLAYMODE mode{};
    if (FAILED(d3d->GetAdapterDisplayMode(adapter, &mode))) return false;
    format = mode.Format;
    return true;
  }
  // From 2 upwards the D3DMULTISAMPLE_TYPE values equal the sample counts, so 4 can be cast
  // directly to the four-sample type.
  bool supports(D3DFORMAT format, BOOL windowed, std::uint32_t samples) {
    return SUCCEEDED(d3d->CheckDeviceMultiSampleType(adapter, type, format, windowed,
                                                     static_cast<D3DMULTISAMPLE_TYPE>(samples), nullptr));
  }
};

// Creates a device with the picked multisampling, retrying once without it when refused; `what`
// names the method in the log.
template <class Create>
HRESULT create_with_msaa(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DPRESENT_PARAMETERS* params,
                         const char* what, Create&& create) {
  D3DPRESENT_PARAMETERS callers{};
  // This must come before choose_msaa, which edits params in place. With a null params the copy
  // stays all zero.
  if (params != nullptr) callers = *params;
  choose_msaa(d3d, adapter, type, params);
  const HRESULT result = call_with_msaa_retry(params, callers, create, [what](HRESULT refused) {
    gfx_log("%s refused MSAA (0x%08lx); retrying without", what, static_cast<unsigned long>(refused));
  });
  gfx_log("%s -> 0x%08lx", what, static_cast<unsigned long>(result));
  return result;
}

HRESULT STDMETHODCALLTYPE hook_CreateDevice(IDirect3D9* self, UINT adapter, D3DDEVTYPE type, HWND window,
                                            DWORD flags, D3DPRESENT_PARAMETERS* params,
                                            IDirect3DDevice9** device) {
  const CreateDeviceFn original = saved_create_device.load(std::memory_order_acquire);
  return guarded<HRESULT>(D3DERR_INVALIDCALL, [&] {
    const HRESULT result = create_with_msaa(self, adapter, type, params, "CreateDevice", [&] {
      return original(self, adapter, type, window, flags, params, device);
    });
    // Only a device that was really handed out can be hooked. A later device sharing a patched
    // table is passed on as well and finds its slots already holding the hooks.
    if (SUCCEEDED(result) && device != nullptr && *device != nullptr) hook_device(*device);
    return result;
  });
}

HRESULT STDMETHODCALLTYPE hook_CreateDeviceEx(IDirect3D9Ex* self, UINT adapter, D3DDEVTYPE type, HWND window,
                                              DWORD flags, D3DPRESENT_PARAMETERS* params,
                                              D3DDISPLAYMODEEX* fullscreen_mode, IDirect3DDevice9Ex** device) {
  const CreateDeviceExFn original = saved_create_device_ex.load(std::memory_order_acquire);
  return guarded<HRESULT>(D3DERR_INVALIDCALL, [&] {
    const HRESULT result = create_with_msaa(self, adapter, type, params, "CreateDeviceEx", [&] {
      return original(self, adapter, type, window, flags, params, fullscreen_mode, device);
    });
    // IDirect3DDevice9Ex extends the plain device interface, so the same slot numbers hold for it.
    if (SUCCEEDED(result) && device != nullptr && *device != nullptr) hook_device(*device);
    return result;
  });
}

bool patching_wanted() {
  const Settings& settings = layer_state().settings;
  // With dx12 and no feature on, the creation hook is still wanted, because hook_device is what
  // logs that a device runs on DirectX 12.
  return feature_on(settings) || settings.api == GfxApi::dx12;
}

}  // namespace

void patch_create_device(IDirect3D9* d3d) {
  if (d3d == nullptr || !patching_wanted()) return;
  patch_vtable_slot(vtable_slot<CreateDeviceFn>(d3d, slot_create_device), &hook_CreateDevice,
                    saved_create_device);
}

void patch_create_device_ex(IDirect3D9Ex* d3d) {
  if (d3d == nullptr || !patching_wanted()) return;
  // A game can also call the plain CreateDevice on an extended object, so both slots are patched.
  patch_create_device(d3d);
  patch_vtable_slot(vtable_slot<CreateDeviceExFn>(d3d, slot_create_device_ex), &hook_CreateDeviceEx,
                    saved_create_device_ex);
}

void choose_msaa(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE type, D3DPRESENT_PARAMETERS* params) {
  if (d3d == nullptr) return;
  AdapterProbe probe{d3d, adapter, type};
  const MsaaPick pick = pick_msaa(layer_state().settings.msaa, params, probe);
  // Any outcome other than these two is passed over without a log line.
  if (pick.outcome == MsaaOutcome::picked) {
    gfx_log("MSAA %lux on a %lux%lu back buffer", static_cast<unsigned long>(pick.samples),
            static_cast<unsigned long>(params->BackBufferWidth), static_cast<unsigned long>(params->BackBufferHeight));
  } else if (pick.outcome == MsaaOutcome::unsupported) {
    gfx_log("MSAA not supported for this back buffer; left off");
  }
}

}  // namespace gfx
