// A stand-in for the system's d3d9.dll (and for the Vulkan and chained back ends) in the wine tests:
// it records what it is called with, in a journal the test program reads through fake_journal(),
// and answers as the FAKE_D3D9_* environment variables say. Built twice: in full, and lean (no
// Direct3D 9 on 12, no D3DPERF_ functions). Written in the C form of the interfaces so each table
// is a constant, read-only record, as a real library's is.

#define CINTERFACE
#include <windows.h>

#include <initguid.h>  // the interface identifiers are defined here, not taken from a library

#include <d3d9.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "d3d9on12.hpp"

// C linkage keeps the C++ name mangling off, so GetProcAddress finds an export such as
// fake_journal by its plain name.
#define FAKE_EXPORT extern "C" __declspec(dllexport)

namespace {

// --- the journal -------------------------------------------------------------------------------

SRWLOCK journal_lock = SRWLOCK_INIT;
// A fixed 65536-byte buffer: nothing is allocated for the journal while recording, and the address
// given out by fake_journal() stays the same for as long as the module is loaded.
char journal[1 << 16];
size_t journal_used = 0;

// Formats straight into the free tail of the journal under the lock, so calls from several threads
// do not mix within a line. Each call becomes one line, and the test program compares those lines
// as whole strings: a changed word or space in a format has to be changed there too.
void record(const char* format, ...) {
  AcquireSRWLockExclusive(&journal_lock);
  va_list args;
  va_start(args, format);
  const size_t room = sizeof journal - journal_used;
  const int n = vsnprintf(journal + journal_used, room, format, args);
  va_end(args);
  // The length moves on only when the text, its newline and the closing zero all fit: with 10
  // bytes of room, 8 characters are accepted (8 + 1 < 10) and 9 are not. A negative n is a
  // formatting error and is skipped as well.
  if (n > 0 && static_cast<size_t>(n) + 1 < room) {
    journal_used += static_cast<size_t>(n);
    journal[journal_used++] = '\n';
    journal[journal_used] = '\0';
  }
  ReleaseSRWLockExclusive(&journal_lock);
}

// --- configuration -----------------------------------------------------------------------------

// Read from the process environment each time (the test program sets it after start-up, which
// the C run-time's copy would miss).
unsigned long config(const char* name, unsigned long fallback) {
  char value[32];
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  // On success the length excludes the closing zero, but a value too long for the buffer yields
  // the size it would need, hence the upper bound. Unset, empty and over-long values give the
  // fallback; text that is no number gives 0.
  return length > 0 && length < sizeof value ? strtoul(value, nullptr, 10) : fallback;
}

// Covers the D3DFORMAT values 70 to 80, so D3DFMT_D24S8 (75) counts as depth and D3DFMT_X8R8G8B8
// (22) does not.
bool is_depth_format(D3DFORMAT format) { return format >= D3DFMT_D16_LOCKABLE && format <= D3DFMT_D16; }

// Device creation and reset refuse multisampling when FAKE_D3D9_REFUSE_MSAA is set.
HRESULT refusal(const D3DPRESENT_PARAMETERS* params) {
  // A null record is refused before anything reads it; record_params has its own null branch
  // because callers journal first and ask for the refusal afterwards.
  if (params == nullptr) return D3DERR_INVALIDCALL;
  if (config("FAKE_D3D9_REFUSE_MSAA", 0) != 0 && params->MultiSampleType != D3DMULTISAMPLE_NONE) {
    return D3DERR_NOTAVAILABLE;
  }
  return D3D_OK;
}

void record_params(const char* what, const D3DPRESENT_PARAMETERS* p) {
  if (p == nullptr) {
    record("%s params=null", what);
    return;
  }
  // The enumerations are printed as plain numbers: swap=3 is the copy swap effect, and depth=1/75
  // an automatic depth buffer of format D3DFMT_D24S8.
  record("%s size=%ux%u format=%u samples=%u quality=%lu swap=%u windowed=%d depth=%d/%u flags=0x%lx", what,
         p->BackBufferWidth, p->BackBufferHeight, static_cast<unsigned>(p->BackBufferFormat),
         static_cast<unsigned>(p->MultiSampleType), p->MultiSampleQuality, static_cast<unsigned>(p->SwapEffect),
         p->Windowed, p->EnableAutoDepthStencil, static_cast<unsigned>(p->AutoDepthStencilFormat), p->Flags);
}

// --- objects -----------------------------------------------------------------------------------

struct FakeD3D9 {
  // The table pointer has to stay the first member: callers see only the object's address as an
  // interface pointer and find the methods through its first word.
  const IDirect3D9ExVtbl* lpVtbl;
  LONG refs;
};

struct FakeDevice {
  const IDirect3DDevice9ExVtbl* lpVtbl;
  LONG refs;
  // Holds a reference of its own: new_device adds it and the device's last Release gives it back,
  // so the Direct3D object outlives its devices.
  IDirect3D9Ex* d3d;
  // Kept from creation so that GetCreationParameters can answer with the same adapter, type,
  // window and flags.
  D3DDEVICE_CREATION_PARAMETERS creation;
};

// One static object serves every device, so its count is made up: AddRef says 2, Release says 1
// and nothing is ever freed. Release is journaled, which shows whether a caller gave back the
// interface it got from QueryInterface.
struct FakeOn12 {
  const IUnknownVtbl* lpVtbl;
};

ULONG STDMETHODCALLTYPE on12_AddRef(IUnknown*) { return 2; }
ULONG STDMETHODCALLTYPE on12_Release(IUnknown*) {
  record("IDirect3DDevice9On12 Release");
  return 1;
}
HRESULT STDMETHODCALLTYPE on12_QueryInterface(IUnknown*, REFIID, void** out) {
  *out = nullptr;
  return E_NOINTERFACE;
}
const IUnknownVtbl on12_vtbl = {
    .QueryInterface = on12_QueryInterface,
    .AddRef = on12_AddRef,
    .Release = on12_Release,
};
FakeOn12 on12_interface = {&on12_vtbl};

// Direct3D object.

HRESULT STDMETHODCALLTYPE d3d_QueryInterface(IDirect3D9Ex* self, REFIID iid, void** out) {
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDirect3D9) || IsEqualGUID(iid, IID_IDirect3D9Ex)) {
    self->lpVtbl->AddRef(self);
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE d3d_AddRef(IDirect3D9Ex* self) {
  return static_cast<ULONG>(InterlockedIncrement(&reinterpret_cast<FakeD3D9*>(self)->refs));
}

ULONG STDMETHODCALLTYPE d3d_Release(IDirect3D9Ex* self) {
  auto* d3d = reinterpret_cast<FakeD3D9*>(self);
  // Only the thread whose decrement reaches 0 deletes. The count is taken from the return value,
  // since another thread may free the object once the count has been lowered.
  const LONG refs = InterlockedDecrement(&d3d->refs);
  if (refs == 0) delete d3d;
  return static_cast<ULONG>(refs);
}

HRESULT STDMETHODCALLTYPE d3d_GetAdapterDisplayMode(IDirect3D9Ex*, UINT adapter, D3DDISPLAYMODE* mode) {
  record("GetAdapterDisplayMode adapter=%u", adapter);
  if (config("FAKE_D3D9_NO_DISPLAY_MODE", 0) != 0) return D3DERR_NOTAVAILABLE;
  mode->Width = 1920;
  mode->Height = 1080;
  mode->RefreshRate = 60;
  mode->Format = static_cast<D3DFORMAT>(config("FAKE_D3D9_DISPLAY_FORMAT", D3DFMT_X8R8G8B8));
  return D3D_OK;
}

HRESULT STDMETHODCALLTYPE d3d_CheckDeviceMultiSampleType(IDirect3D9Ex*, UINT adapter, D3DDEVTYPE type, D3DFORMAT format,
                                                         WINBOOL windowed, D3DMULTISAMPLE_TYPE samples, DWORD* quality) {
  record("CheckDeviceMultiSampleType adapter=%u type=%u format=%u windowed=%d samples=%u quality=%s", adapter,
         static_cast<unsigned>(type), static_cast<unsigned>(format), windowed, static_cast<unsigned>(samples),
         quality != nullptr ? "wanted" : "null");
  // From 2 upward the enumeration's value is the sample count, so it compares directly with the
  // limit: with a limit of 4, 8 samples are refused and 4 accepted, and with 0 only
  // D3DMULTISAMPLE_NONE passes. `quality` is journaled but never filled in.
  const unsigned long max = is_depth_format(format) ? config("FAKE_D3D9_MAX_DEPTH_SAMPLES", 8)
                                                    : config("FAKE_D3D9_MAX_SAMPLES", 8);
  return static_cast<unsigned long>(samples) <= max ? D3D_OK : D3DERR_NOTAVAILABLE;
}

IDirect3DDevice9Ex* new_device(IDirect3D9Ex* d3d, UINT adapter, D3DDEVTYPE type, HWND window, DWORD flags);

HRESULT create_device(const char* what, IDirect3D9Ex* self, UINT adapter, D3DDEVTYPE type, HWND window, DWORD flags,
                      D3DPRESENT_PARAMETERS* params, IDirect3DDevice9Ex** device) {
  // The longest head, for the second class, takes 78 characters with every number at full width,
  // so 96 leave room.
  char head[96];
  snprintf(head, sizeof head, "%s adapter=%u type=%u flags=0x%lx", what, adapter, static_cast<unsigned>(type), flags);
  // Journaled before any check, so refused attempts show up too; a caller that retries leaves one
  // line per attempt.
  record_params(head, params);
  if (device == nullptr) return D3DERR_INVALIDCALL;
  *device = nullptr;
  // The out-pointer is already null here, so a refusal leaves no stale device behind.
  const HRESULT result = refusal(params);
  if (FAILED(result)) return result;
  *device = new_device(self, adapter, type, window, flags);
  return D3D_OK;
}

HRESULT STDMETHODCALLTYPE d3d_CreateDevice(IDirect3D9Ex* self, UINT adapter, D3DDEVTYPE type, HWND window, DWORD flags,
                                           D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
  return create_device("CreateDevice", self, adapter, type, window, flags, params,
                       reinterpret_cast<IDirect3DDevice9Ex**>(device));
}

// The second class's own CreateDevice, so its table differs from the first's in that slot.
HRESULT STDMETHODCALLTYPE other_CreateDevice(IDirect3D9Ex* self, UINT adapter, D3DDEVTYPE type, HWND window,
                                             DWORD flags, D3DPRESENT_PARAMETERS* params, IDirect3DDevice9** device) {
  return create_device("CreateDevice(second class)", self, adapter, type, window, flags, params,
                       reinterpret_cast<IDirect3DDevice9Ex**>(device));
}

HRESULT STDMETHODCALLTYPE d3d_CreateDeviceEx(IDirect3D9Ex* self, UINT adapter, D3DDEVTYPE type, HWND window, DWORD flags,
                                             D3DPRESENT_PARAMETERS* params, D3DDISPLAYMODEEX*, IDirect3DDevice9Ex** device) {
  return create_device("CreateDeviceEx", self, adapter, type, window, flags, params, device);
}

// Slots not named here are null, so a test that makes the layer call another method needs an entry
// added first. The table is const and ends up in a read-only page, which the msaa case checks
// before and after the layer patches a slot.
const IDirect3D9ExVtbl d3d_vtbl = {
    .QueryInterface = d3d_QueryInterface,
    .AddRef = d3d_AddRef,
    .Release = d3d_Release,
    .GetAdapterDisplayMode = d3d_GetAdapterDisplayMode,
    .CheckDeviceMultiSampleType = d3d_CheckDeviceMultiSampleType,
    .CreateDevice = d3d_CreateDevice,
    .CreateDeviceEx = d3d_CreateDeviceEx,
};

// A separate table at its own address: a slot patched in d3d_vtbl stays unpatched here, even where
// both name the same function.
const IDirect3D9ExVtbl other_d3d_vtbl = {
    .QueryInterface = d3d_QueryInterface,
    .AddRef = d3d_AddRef,
    .Release = d3d_Release,
    .GetAdapterDisplayMode = d3d_GetAdapterDisplayMode,
    .CheckDeviceMultiSampleType = d3d_CheckDeviceMultiSampleType,
    .CreateDevice = other_CreateDevice,
    .CreateDeviceEx = d3d_CreateDeviceEx,
};

IDirect3D9Ex* new_d3d(const IDirect3D9ExVtbl* vtbl) {
  return reinterpret_cast<IDirect3D9Ex*>(new FakeD3D9{vtbl, 1});
}

// Device.

FakeDevice* as_device(IDirect3DDevice9Ex* self) { return reinterpret_cast<FakeDevice*>(self); }

HRESULT STDMETHODCALLTYPE device_QueryInterface(IDirect3DDevice9Ex* self, REFIID iid, void** out) {
  if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IDirect3DDevice9) ||
      IsEqualGUID(iid, IID_IDirect3DDevice9Ex)) {
    self->lpVtbl->AddRef(self);
    *out = self;
    return S_OK;
  }
  if (IsEqualGUID(iid, IID_IDirect3DDevice9On12)) {
    // The interface is handed out without an AddRef, as on12_interface has no real count.
    const bool on12 = config("FAKE_D3D9_ON12_DEVICE", 0) != 0;
    record("QueryInterface IDirect3DDevice9On12 -> %s", on12 ? "yes" : "no");
    *out = on12 ? &on12_interface : nullptr;
    return on12 ? S_OK : E_NOINTERFACE;
  }
  record("QueryInterface other");
  *out = nullptr;
  return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE device_AddRef(IDirect3DDevice9Ex* self) {
  return static_cast<ULONG>(InterlockedIncrement(&as_device(self)->refs));
}

ULONG STDMETHODCALLTYPE device_Release(IDirect3DDevice9Ex* self) {
  FakeDevice* device = as_device(self);
  const LONG refs = InterlockedDecrement(&device->refs);
  if (refs == 0) {
    // Given back before the device record is deleted, because the pointer is read from that
    // record.
    device->d3d->lpVtbl->Release(device->d3d);
    delete device;
  }
  return static_cast<ULONG>(refs);
}

HRESULT STDMETHODCALLTYPE device_GetDirect3D(IDirect3DDevice9Ex* self, IDirect3D9** d3d) {
  record("GetDirect3D");
  IDirect3D9Ex* own = as_device(self)->d3d;
  // The caller gets a reference of its own and has to release it.
  own->lpVtbl->AddRef(own);
  *d3d = reinterpret_cast<IDirect3D9*>(own);
  return D3D_OK;
}

HRESULT STDMETHODCALLTYPE device_GetCreationParameters(IDirect3DDevice9Ex* self, D3DDEVICE_CREATION_PARAMETERS* out) {
  record("GetCreationParameters");
  *out = as_device(self)->creation;
  return D3D_OK;
}

HRESULT STDMETHODCALLTYPE device_Reset(IDirect3DDevice9Ex*, D3DPRESENT_PARAMETERS* params) {
  record_params("Reset", params);
  return refusal(params);
}

HRESULT STDMETHODCALLTYPE device_SetSamplerState(IDirect3DDevice9Ex*, DWORD sampler, D3DSAMPLERSTATETYPE type,
                                                 DWORD value) {
  record("SetSamplerState sampler=%lu type=%u value=0x%lx", sampler, static_cast<unsigned>(type), value);
  return D3D_OK;
}

const IDirect3DDevice9ExVtbl device_vtbl = {
    .QueryInterface = device_QueryInterface,
    .AddRef = device_AddRef,
    .Release = device_Release,
    .GetDirect3D = device_GetDirect3D,
    .GetCreationParameters = device_GetCreationParameters,
    .Reset = device_Reset,
    .SetSamplerState = device_SetSamplerState,
};

IDirect3DDevice9Ex* new_device(IDirect3D9Ex* d3d, UINT adapter, D3DDEVTYPE type, HWND window, DWORD flags) {
  d3d->lpVtbl->AddRef(d3d);
  auto* device = new FakeDevice{&device_vtbl, 1, d3d, {adapter, type, window, flags}};
  return reinterpret_cast<IDirect3DDevice9Ex*>(device);
}

#ifndef FAKE_D3D9_LEAN
void record_on12(const char* what, UINT sdk_version, const D3D9ON12_ARGS* args, UINT count) {
  if (args == nullptr) {
    record("%s sdk=%u args=null count=%u", what, sdk_version, count);
    return;
  }
  // Pointers are reduced to set or null, as addresses could differ from run to run.
  record("%s sdk=%u count=%u enable=%d device=%s queues=%s,%s num=%u mask=%u", what, sdk_version, count,
         args->Enable9On12, args->pD3D12Device ? "set" : "null", args->ppD3D12Queues[0] ? "set" : "null",
         args->ppD3D12Queues[1] ? "set" : "null", args->NumQueues, args->NodeMask);
}
#endif

}  // namespace

// --- exports -----------------------------------------------------------------------------------

// The journal so far, one call a line; fake_journal_clear() empties it.
FAKE_EXPORT const char* fake_journal() { return journal; }
FAKE_EXPORT void fake_journal_clear() {
  AcquireSRWLockExclusive(&journal_lock);
  // With the length at 0 the next record starts at the front, and the zero in the first byte lets
  // a reader see empty text at once.
  journal_used = 0;
  journal[0] = '\0';
  ReleaseSRWLockExclusive(&journal_lock);
}

FAKE_EXPORT IDirect3D9* WINAPI Direct3DCreate9(UINT sdk_version) {
  record("Direct3DCreate9 sdk=%u", sdk_version);
  return reinterpret_cast<IDirect3D9*>(new_d3d(&d3d_vtbl));
}

// FAKE_D3D9_CREATE_EX_FAILS: refuse, leaving the out-pointer as it was; FAKE_D3D9_EX_SECOND_CLASS:
// hand out objects whose table differs from Direct3DCreate9's.
FAKE_EXPORT HRESULT WINAPI Direct3DCreate9Ex(UINT sdk_version, IDirect3D9Ex** out) {
  record("Direct3DCreate9Ex sdk=%u", sdk_version);
  if (config("FAKE_D3D9_CREATE_EX_FAILS", 0) != 0) return D3DERR_NOTAVAILABLE;
  *out = new_d3d(config("FAKE_D3D9_EX_SECOND_CLASS", 0) != 0 ? &other_d3d_vtbl : &d3d_vtbl);
  return D3D_OK;
}

#ifndef FAKE_D3D9_LEAN
FAKE_EXPORT IDirect3D9* WINAPI Direct3DCreate9On12(UINT sdk_version, D3D9ON12_ARGS* args, UINT count) {
  record_on12("Direct3DCreate9On12", sdk_version, args, count);
  return reinterpret_cast<IDirect3D9*>(new_d3d(&d3d_vtbl));
}

// FAKE_D3D9_ON12EX_FAILS: fail, yet leave an object in the out-pointer (a misbehaving back end).
FAKE_EXPORT HRESULT WINAPI Direct3DCreate9On12Ex(UINT sdk_version, D3D9ON12_ARGS* args, UINT count, IDirect3D9Ex** out) {
  record_on12("Direct3DCreate9On12Ex", sdk_version, args, count);
  *out = new_d3d(&d3d_vtbl);
  // The object is already stored when the result is chosen, so with the failure switched on the
  // caller gets E_FAIL and a non-null pointer together.
  return config("FAKE_D3D9_ON12EX_FAILS", 0) != 0 ? E_FAIL : D3D_OK;
}

// The D3DPERF_ functions that return something answer 11, 12, 13 and 14, distinct numbers by which
// a test can tell that a result came from the right function and passed through unchanged.
FAKE_EXPORT int WINAPI D3DPERF_BeginEvent(D3DCOLOR color, const WCHAR* name) {
  record("D3DPERF_BeginEvent color=0x%08lx name=%ls", color, name);
  return 11;
}
FAKE_EXPORT int WINAPI D3DPERF_EndEvent(void) {
  record("D3DPERF_EndEvent");
  return 12;
}
FAKE_EXPORT DWORD WINAPI D3DPERF_GetStatus(void) {
  record("D3DPERF_GetStatus");
  return 13;
}
FAKE_EXPORT WINBOOL WINAPI D3DPERF_QueryRepeatFrame(void) {
  record("D3DPERF_QueryRepeatFrame");
  return 14;
}
FAKE_EXPORT void WINAPI D3DPERF_SetMarker(D3DCOLOR color, const WCHAR* name) {
  record("D3DPERF_SetMarker color=0x%08lx name=%ls", color, name);
}
FAKE_EXPORT void WINAPI D3DPERF_SetOptions(DWORD options) { record("D3DPERF_SetOptions options=%lu", options); }
FAKE_EXPORT void WINAPI D3DPERF_SetRegion(D3DCOLOR color, const WCHAR* name) {
  record("D3DPERF_SetRegion color=0x%08lx name=%ls", color, name);
}
#endif
