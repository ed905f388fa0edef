#include "layer.hpp"

#include <atomic>
#include <cwchar>
#include <optional>
#include <string_view>

#include "log.hpp"

namespace gfx {
namespace {

constexpr int layer_bits = sizeof(void*) == 8 ? 64 : 32;
constexpr const wchar_t* vulkan_backend_file = sizeof(void*) == 8 ? L"d3d9_vulkan64.dll" : L"d3d9_vulkan.dll";
constexpr DWORD path_chars = MAX_PATH;  // 260: buffers for folder and file paths

INIT_ONCE init_once = INIT_ONCE_STATIC_INIT;
Layer layer;
// Loaded by the set-up or, without a lock, on first need by any thread: loading a library twice
// only raises its reference count, so every thread stores the same handle.
std::atomic<HMODULE> system_module{nullptr};

using EnvBuffer = wchar_t[env_buffer_chars];

// Reads one variable into `buffer`; true when the value counts (1 to 259 characters).
bool read_env(const wchar_t* name, EnvBuffer& buffer) {
  return env_value_counts(GetEnvironmentVariableW(name, buffer, env_buffer_chars));
}

HMODULE own_module() {
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&own_module), &self)) {
    return nullptr;
  }
  return self;
}

HMODULE load_system_d3d9() {
  wchar_t path[path_chars];
  const UINT length = GetSystemDirectoryW(path, path_chars);
  if (length < 1 || length > 248) return nullptr;
  wcscat(path, L"\\d3d9.dll");
  return LoadLibraryW(path);
}

// Loads `file` from the folder this layer was loaded from.
HMODULE load_beside_self(const wchar_t* file) {
  const HMODULE self = own_module();
  if (self == nullptr) return nullptr;
  wchar_t path[path_chars];
  const DWORD length = GetModuleFileNameW(self, path, path_chars);
  if (length == 0 || length >= path_chars) return nullptr;  // none, or cut short
  wchar_t* slash = wcsrchr(path, L'\\');
  if (slash == nullptr) return nullptr;
  slash[1] = L'\0';
  if (wcslen(path) + wcslen(file) >= path_chars) return nullptr;
  wcscat(path, file);
  return LoadLibraryW(path);
}

// Loads the chained library. A path naming this very layer is refused: its exports would resolve
// to themselves and never end.
HMODULE load_chain(const wchar_t* path) {
  const HMODULE module = LoadLibraryW(path);
  if (module == nullptr) {
    const DWORD error = GetLastError();
    gfx_log("could not load %ls (error %lu)", path, error);
    return nullptr;
  }
  if (module == own_module()) {
    FreeLibrary(module);  // only gives back the reference just taken
    gfx_log("%ls is this graphics layer itself; not chained", path);
    return nullptr;
  }
  return module;
}

void gfx_init() {
  log_init();
  EnvBuffer value;
  if (read_env(L"TERVANE_GFX_LOG", value)) log_open(value);
  Settings& settings = layer.settings;
  settings = read_settings([&value](const wchar_t* name) -> std::optional<std::wstring_view> {
    if (!read_env(name, value)) return std::nullopt;
    return std::wstring_view(value);
  });
  EnvBuffer chain;  // only the module loaded from it is kept
  const bool has_chain = read_env(L"TERVANE_GFX_CHAIN", chain);

  HMODULE backend = nullptr;
  switch (settings.api) {
    case GfxApi::dx12:
      backend = system_d3d9();
      if (backend != nullptr && GetProcAddress(backend, "Direct3DCreate9On12") == nullptr) {
        gfx_log("this Windows has no D3D9On12; falling back to Direct3D 9");
        settings.api = GfxApi::dx9;
      }
      break;
    case GfxApi::vulkan:
      backend = load_beside_self(vulkan_backend_file);
      if (backend == nullptr) gfx_log("DXVK not found; falling back to Direct3D 9");
      break;
    case GfxApi::dx9:
      if (has_chain) backend = load_chain(chain);
      break;
  }
  if (backend == nullptr) {
    backend = system_d3d9();
    if (settings.api == GfxApi::vulkan) settings.api = GfxApi::dx9;
  }
  layer.backend = backend;

  gfx_log("Tervane graphics layer (%d-bit): api=%s aniso=%lu msaa=%lu lodbias=%.2f chain=%ls", layer_bits,
          api_name(settings.api), static_cast<unsigned long>(settings.aniso),
          static_cast<unsigned long>(settings.msaa), static_cast<double>(settings.lodbias),
          has_chain ? chain : L"-");
}

BOOL CALLBACK run_init(PINIT_ONCE, PVOID, PVOID*) {
  try {
    gfx_init();
  } catch (...) {
    // Nothing in the set-up is expected to throw; whatever was set stays, the rest keeps defaults.
  }
  return TRUE;
}

}  // namespace

const Layer& ensure_init() {
  InitOnceExecuteOnce(&init_once, run_init, nullptr, nullptr);
  return layer;
}

const Layer& layer_state() { return layer; }

HMODULE system_d3d9() {
  HMODULE module = system_module.load(std::memory_order_acquire);
  if (module == nullptr) {
    module = load_system_d3d9();
    if (module != nullptr) system_module.store(module, std::memory_order_release);
  }
  return module;
}

FARPROC resolve_d3d9_export(const char* name) {
  if (layer.backend != nullptr) {
    if (FARPROC function = GetProcAddress(layer.backend, name)) return function;
  }
  const HMODULE system = system_d3d9();
  return system != nullptr ? GetProcAddress(system, name) : nullptr;
}

}  // namespace gfx
