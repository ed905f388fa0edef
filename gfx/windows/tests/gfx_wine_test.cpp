// The graphics layer under wine. Run without arguments, it runs every case below in a child process
// of its own (the layer reads its settings once per process), after putting the case's fake as the
// system's d3d9.dll into the system folder. Run with "--case NAME", it is that child: it sets the
// case's environment, loads the layer and checks what the fakes were called with and what the
// layer logged.

#include <windows.h>

#include <d3d9.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "check.hpp"
#include "d3d9on12.hpp"

namespace {

// Each build tests the layer of its own width: a process can only load a library of its own
// bitness, so the file names follow the pointer size.
constexpr int bits = sizeof(void*) == 8 ? 64 : 32;
const wchar_t* const layer_file = bits == 64 ? L"tervane_gfx64.dll" : L"tervane_gfx32.dll";
const wchar_t* const vulkan_file = bits == 64 ? L"d3d9_vulkan64.dll" : L"d3d9_vulkan.dll";
const char* const banner_head = bits == 64 ? "Tervane graphics layer (64-bit): " : "Tervane graphics layer (32-bit): ";

// A case that ran to its end with every check passed exits with this code; anything else (a crash
// may end a process with 0 under wine) is a failure.
constexpr DWORD case_passed = 0x600d;

constexpr DWORD software_vp = D3DCREATE_SOFTWARE_VERTEXPROCESSING;  // 0x20 in the journal

std::wstring here;       // this program's folder, with a trailing backslash
std::wstring case_name;  // the case this process runs
HMODULE layer = nullptr;

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }  // ASCII paths

// The same path is given to the layer as TERVANE_GFX_LOG, read back by log_messages and cleared by
// the parent before the case. It depends on `here` and `case_name`, which wmain sets first.
std::wstring log_path() { return here + L"logs\\" + case_name + L".log"; }

std::string hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%lx", value);
  return text;
}

std::string pointer_text(const void* pointer) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", pointer);
  return text;
}

std::string banner(const std::string& settings) { return banner_head + settings; }

// --- what the layer and the fakes did -----------------------------------------------------------

template <class Fn>
Fn layer_export(const char* name) {
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(layer, name)));
}

bool digits(const std::string& text, std::size_t at, std::size_t count) {
  for (std::size_t i = at; i < at + count; ++i) {
    // The length is tested first, so a line that is too short is answered with false and never
    // read past its end.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

// The log's messages in order. Every line must carry the "[hh:mm:ss.mmm] " prefix and end in CR LF.
Lines log_messages() {
  // The layer still has the log open for writing, so this handle has to share write access or the
  // open would fail with a sharing violation.
  HANDLE file = CreateFileW(log_path().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  // A log that cannot be opened comes back as a line of its own, so the comparison fails and shows
  // the reason in place of an empty list.
  if (file == INVALID_HANDLE_VALUE) return {"<no log file>"};
  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  Lines messages;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      check_failed(__LINE__, "log ends without CR LF: " + shown(text.substr(start)));
      // Treats the rest as the last line; `start` then lands beyond the text and the loop ends.
      end = text.size();
    }
    const std::string line = text.substr(start, end - start);
    // In "[12:34:56.789] " the brackets are at 0 and 13, the colons at 3 and 6, the dot at 9 and
    // the blank at 14, with digits between. The message starts at 15; a line without the prefix is
    // kept whole so that it shows in the comparison.
    const bool prefixed = line.size() >= 15 && line[0] == '[' && digits(line, 1, 2) && line[3] == ':' &&
                          digits(line, 4, 2) && line[6] == ':' && digits(line, 7, 2) && line[9] == '.' &&
                          digits(line, 10, 3) && line[13] == ']' && line[14] == ' ';
    if (!prefixed) check_failed(__LINE__, "log line without its time: " + shown(line));
    messages.push_back(prefixed ? line.substr(15) : line);
    start = end + 2;
  }
  return messages;
}

// The journal of a loaded fake (by module name), taken and cleared.
Lines journal(const wchar_t* module_name) {
  // Only asks for a module that is already loaded. Loading it here would hide the very thing some
  // cases check, namely which back ends the layer loaded by itself.
  HMODULE module = GetModuleHandleW(module_name);
  if (module == nullptr) return {"<" + narrow(module_name) + " not loaded>"};
  auto read = reinterpret_cast<const char* (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "fake_journal")));
  auto clear = reinterpret_cast<void (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "fake_journal_clear")));
  if (read == nullptr || clear == nullptr) return {"<" + narrow(module_name) + " is no fake>"};
  Lines lines;
  const std::string text = read();
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Taking the journal empties it: each check sees only the calls since the one before, and a bare
  // system_journal() drops the calls made so far. Checks and calls therefore cannot be reordered
  // freely.
  clear();
  return lines;
}

Lines system_journal() { return journal(L"d3d9.dll"); }

// --- Direct3D through the layer ------------------------------------------------------------------

IDirect3D9* create9() { return layer_export<decltype(&Direct3DCreate9)>("Direct3DCreate9")(D3D_SDK_VERSION); }

// The function's own declaration gives the cast the right signature and calling convention. It is
// used only inside decltype, so the program itself needs no import from d3d9.dll.
HRESULT create9ex(IDirect3D9Ex** out) {
  return layer_export<decltype(&Direct3DCreate9Ex)>("Direct3DCreate9Ex")(D3D_SDK_VERSION, out);
}

// Also a simple way to trigger the set-up: the call creates no object and adds nothing to the log
// after the set-up's own lines. The full fake answers 13.
DWORD perf_status() { return layer_export<decltype(&D3DPERF_GetStatus)>("D3DPERF_GetStatus")(); }

// A windowed game's present parameters: X8R8G8B8 (22), copy swap effect (3), lockable back buffer (1).
D3DPRESENT_PARAMETERS game_params(UINT width = 1280, UINT height = 720) {
  // Zeroed first, so that the fields not set below are 0 and two records from here compare equal
  // byte for byte.
  D3DPRESENT_PARAMETERS params{};
  params.BackBufferWidth = width;
  params.BackBufferHeight = height;
  params.BackBufferFormat = D3DFMT_X8R8G8B8;
  params.BackBufferCount = 1;
  params.SwapEffect = D3DSWAPEFFECT_COPY;
  params.Windowed = TRUE;
  params.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
  return params;
}

bool same_params(const D3DPRESENT_PARAMETERS& a, const D3DPRESENT_PARAMETERS& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// `params` is a reference because the layer may write its changes back into the record, and the
// cases look at it afterwards. `expected` also decides whether a device has to come back: a
// success must give one and a failure must leave null.
IDirect3DDevice9* create_device(IDirect3D9* d3d, D3DPRESENT_PARAMETERS& params, HRESULT expected = D3D_OK) {
  IDirect3DDevice9* device = nullptr;
  CHECK_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, software_vp, &params, &device), expected);
  CHECK_EQ(device != nullptr, SUCCEEDED(expected));
  return device;
}

// A COM object starts with a pointer to its table, so two look-ups give the slot's function; index
// 16 is CreateDevice in IDirect3D9.
void* vtable_entry(void* object, std::size_t index) { return (*static_cast<void***>(object))[index]; }

DWORD page_protection(const void* address) {
  MEMORY_BASIC_INFORMATION info{};
  VirtualQuery(address, &info, sizeof info);
  return info.Protect;
}

// Has to match the fake's format string to the character: index and type in decimal, the value in
// hexadecimal without leading zeros, so value 16 reads 0x10.
std::string sampler(DWORD index, DWORD type, DWORD value) {
  return "SetSamplerState sampler=" + std::to_string(index) + " type=" + std::to_string(type) + " value=" + hex(value);
}

// SetSamplerState takes floating-point settings as their raw bits in a DWORD; 0.5f becomes
// 0x3f000000.
DWORD bits_of(float value) { return std::bit_cast<DWORD>(value); }

// --- the cases -----------------------------------------------------------------------------------

void check_export_table() {
  // Kept in byte order, which is how an image's name table is sorted, and numbered by position:
  // D3DPERF_BeginEvent is @1 and Direct3DCreate9Ex is @9.
  const char* const names[] = {"D3DPERF_BeginEvent", "D3DPERF_EndEvent",  "D3DPERF_GetStatus",
                               "D3DPERF_QueryRepeatFrame", "D3DPERF_SetMarker", "D3DPERF_SetOptions",
                               "D3DPERF_SetRegion", "Direct3DCreate9", "Direct3DCreate9Ex"};
  // The module handle is the address at which the image is mapped, so the addresses in its
  // headers, given relative to the image, turn into pointers when added to `base`.
  const auto* base = reinterpret_cast<const BYTE*>(layer);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const auto& entry = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + entry.VirtualAddress);
  CHECK_EQ(exports->Base, 1ul);
  CHECK_EQ(exports->NumberOfFunctions, 9ul);
  CHECK_EQ(exports->NumberOfNames, 9ul);
  const auto* name_rvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const WORD*>(base + exports->AddressOfNameOrdinals);
  Lines table;
  for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
    // The stored numbers are indexes into the function table, counted from 0; adding Base (1)
    // gives the public ordinal, so index 8 becomes @9.
    table.push_back(std::string(reinterpret_cast<const char*>(base + name_rvas[i])) + " @" +
                    std::to_string(ordinals[i] + exports->Base));
  }
  Lines expected;
  for (int i = 0; i < 9; ++i) expected.push_back(std::string(names[i]) + " @" + std::to_string(i + 1));
  CHECK_EQ(table, expected);
  for (int i = 0; i < 9; ++i) {
    const FARPROC by_name = GetProcAddress(layer, names[i]);
    CHECK(by_name != nullptr);
    // A number passed in place of the name looks the export up by ordinal; both ways have to lead
    // to the same address.
    CHECK(by_name == GetProcAddress(layer, MAKEINTRESOURCEA(i + 1)));
  }
  // The 32-bit calling convention decorates a function that takes 4 bytes of arguments as
  // _Direct3DCreate9@4. A game asks for the plain name, so the decorated forms must not have
  // slipped into the table.
  CHECK(GetProcAddress(layer, "_Direct3DCreate9@4") == nullptr);
  CHECK(GetProcAddress(layer, "Direct3DCreate9@4") == nullptr);
}

void case_exports_and_plain_dx9() {
  // Loading the layer reads nothing and writes nothing; the first export call sets it up.
  CHECK(GetFileAttributesW(log_path().c_str()) == INVALID_FILE_ATTRIBUTES);
  check_export_table();

  // The first call that runs an export, so it triggers the set-up. The results 11 to 14 are the
  // fake's own and have to come back unchanged.
  CHECK_EQ(layer_export<decltype(&D3DPERF_BeginEvent)>("D3DPERF_BeginEvent")(0x11223344, L"frame"), 11);
  CHECK_EQ(layer_export<decltype(&D3DPERF_EndEvent)>("D3DPERF_EndEvent")(), 12);
  CHECK_EQ(perf_status(), 13ul);
  CHECK_EQ(layer_export<decltype(&D3DPERF_QueryRepeatFrame)>("D3DPERF_QueryRepeatFrame")(), 14);
  layer_export<decltype(&D3DPERF_SetMarker)>("D3DPERF_SetMarker")(0xff00ff00, L"marker");
  layer_export<decltype(&D3DPERF_SetOptions)>("D3DPERF_SetOptions")(5);
  layer_export<decltype(&D3DPERF_SetRegion)>("D3DPERF_SetRegion")(0x01020304, L"region");
  CHECK_EQ(system_journal(), (Lines{"D3DPERF_BeginEvent color=0x11223344 name=frame", "D3DPERF_EndEvent",
                                    "D3DPERF_GetStatus", "D3DPERF_QueryRepeatFrame",
                                    "D3DPERF_SetMarker color=0xff00ff00 name=marker", "D3DPERF_SetOptions options=5",
                                    "D3DPERF_SetRegion color=0x01020304 name=region"}));

  // Every feature off: the object comes back unpatched, so its CreateDevice is the back end's own.
  IDirect3D9* d3d = create9();
  CHECK(d3d != nullptr);
  D3DPRESENT_PARAMETERS params = game_params();
  create_device(d3d, params);
  // No QueryInterface line follows CreateDevice: a hooked CreateDevice would ask the new device
  // for the 12 interface, as in the dx12 and msaa cases. Type 1 is the hardware device, flags=0x20
  // software vertex processing, and swap=3 with flags=0x1 is the game's record unchanged.
  CHECK_EQ(system_journal(),
           (Lines{"Direct3DCreate9 sdk=32",
                  "CreateDevice adapter=0 type=1 flags=0x20 size=1280x720 format=22 samples=0 quality=0 swap=3 "
                  "windowed=1 depth=0/0 flags=0x1"}));

  CHECK_EQ(create9ex(nullptr), D3DERR_INVALIDCALL);  // and no log line
  IDirect3D9Ex* ex = nullptr;
  CHECK_EQ(create9ex(&ex), D3D_OK);
  CHECK(ex != nullptr);
  CHECK_EQ(system_journal(), (Lines{"Direct3DCreate9Ex sdk=32"}));

  CHECK_EQ(log_messages(), (Lines{banner("api=dx9 aniso=0 msaa=0 lodbias=0.00 chain=-"),
                                  "Direct3DCreate9 -> " + pointer_text(d3d), "Direct3DCreate9Ex -> 0x00000000"}));
}

void case_settings_clamped() {
  // The set-up reads the settings during this call. The unsupported api dx11 falls to dx9, 40 is
  // cut to 16 and read despite its leading blank, and 6 samples become 4.
  perf_status();
  CHECK_EQ(log_messages(), (Lines{banner("api=dx9 aniso=16 msaa=4 lodbias=-0.30 chain=-")}));
}

void case_settings_lengths() {
  // Values of up to 259 characters are read: 8 and 258 blanks still give aniso=8, while one blank
  // more makes 260 characters and leaves msaa at 0. The infinite bias counts as 0.00, the
  // 300-character chain as none, and DX12 is accepted in capitals.
  perf_status();
  CHECK_EQ(log_messages(), (Lines{banner("api=dx12 aniso=8 msaa=0 lodbias=0.00 chain=-")}));
}

void case_dx12() {
  IDirect3D9* d3d = create9();
  CHECK(d3d != nullptr);
  CHECK_EQ(system_journal(),
           (Lines{"Direct3DCreate9On12 sdk=32 count=1 enable=1 device=null queues=null,null num=0 mask=0"}));

  // With every feature off, CreateDevice is still hooked to tell whether the device runs on 12.
  D3DPRESENT_PARAMETERS params = game_params();
  create_device(d3d, params);
  // The device is asked for the 12 interface after it has been created; the Release line shows
  // that the reference gained by the question was given back.
  CHECK_EQ(system_journal(),
           (Lines{"CreateDevice adapter=0 type=1 flags=0x20 size=1280x720 format=22 samples=0 quality=0 swap=3 "
                  "windowed=1 depth=0/0 flags=0x1",
                  "QueryInterface IDirect3DDevice9On12 -> yes", "IDirect3DDevice9On12 Release"}));

  IDirect3D9Ex* ex = nullptr;
  CHECK_EQ(create9ex(&ex), D3D_OK);
  IDirect3DDevice9Ex* device = nullptr;
  CHECK_EQ(ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, software_vp, &params, nullptr, &device), D3D_OK);
  CHECK_EQ(system_journal(),
           (Lines{"Direct3DCreate9On12Ex sdk=32 count=1 enable=1 device=null queues=null,null num=0 mask=0",
                  "CreateDeviceEx adapter=0 type=1 flags=0x20 size=1280x720 format=22 samples=0 quality=0 swap=3 "
                  "windowed=1 depth=0/0 flags=0x1",
                  "QueryInterface IDirect3DDevice9On12 -> yes", "IDirect3DDevice9On12 Release"}));

  // The chain is only for dx9: shown in the banner, never loaded.
  CHECK(GetModuleHandleW(L"fake_d3d9_lean.dll") == nullptr);
  CHECK_EQ(log_messages(),
           (Lines{banner("api=dx12 aniso=0 msaa=0 lodbias=0.00 chain=" + narrow(here) + "fake_d3d9_lean.dll"),
                  "Direct3DCreate9On12 -> " + pointer_text(d3d), "CreateDevice -> 0x00000000",
                  "device runs on DirectX 12 (D3D9On12)", "Direct3DCreate9On12Ex -> 0x00000000",
                  "CreateDeviceEx -> 0x00000000", "device runs on DirectX 12 (D3D9On12)"}));
}

void case_dx12_ex_fallback_fails() {
  // The 12 form fails but leaves an object behind, and the plain form fails too: the caller gets
  // the failure and no object.
  auto* ex = reinterpret_cast<IDirect3D9Ex*>(static_cast<UINT_PTR>(0x1234));
  // The odd starting value makes the null check below meaningful: the back end's plain form fails
  // without touching its out-pointer, so the null has to come from the layer.
  CHECK_EQ(create9ex(&ex), D3DERR_NOTAVAILABLE);
  CHECK(ex == nullptr);
  CHECK_EQ(system_journal(),
           (Lines{"Direct3DCreate9On12Ex sdk=32 count=1 enable=1 device=null queues=null,null num=0 mask=0",
                  "Direct3DCreate9Ex sdk=32"}));
  CHECK_EQ(log_messages(), (Lines{banner("api=dx12 aniso=0 msaa=0 lodbias=0.00 chain=-"),
                                  "Direct3DCreate9On12Ex -> 0x80004005", "Direct3DCreate9Ex -> 0x8876086a"}));
}

void case_dx12_without_9on12() {
  IDirect3D9* d3d = create9();
  CHECK(d3d != nullptr);
  D3DPRESENT_PARAMETERS params = game_params();
  create_device(d3d, params);  // dx9 after the fall-back, features off: not hooked, not logged
  CHECK_EQ(system_journal(),
           (Lines{"Direct3DCreate9 sdk=32",
                  "CreateDevice adapter=0 type=1 flags=0x20 size=1280x720 format=22 samples=0 quality=0 swap=3 "
                  "windowed=1 depth=0/0 flags=0x1"}));
  // The fall-back line comes ahead of the banner, which shows the api as finally chosen.
  CHECK_EQ(log_messages(), (Lines{"this Windows has no D3D9On12; falling back to Direct3D 9",
                                  banner("api=dx9 aniso=0 msaa=0 lodbias=0.00 chain=-"),
                                  "Direct3DCreate9 -> " + pointer_text(d3d)}));
}

void case_vulkan() {
  IDirect3D9* d3d = create9();
  CHECK(d3d != nullptr);
  CHECK_EQ(perf_status(), 13ul);
  // Both calls land in the Vulkan file: forwarded functions such as D3DPERF_GetStatus follow the
  // chosen back end too, not only object creation.
  CHECK_EQ(journal(vulkan_file), (Lines{"Direct3DCreate9 sdk=32", "D3DPERF_GetStatus"}));
  CHECK(GetModuleHandleW(L"d3d9.dll") == nullptr);  // the system library was never needed
  CHECK_EQ(log_messages(), (Lines{banner("api=vulkan aniso=0 msaa=0 lodbias=0.00 chain=-"),
                                  "Direct3DCreate9 -> " + pointer_text(d3d)}));
}

void case_vulkan_missing() {
  // The same setting as in the vulkan case, but the layer now comes from the program's own folder
  // and finds no Vulkan back end there, so the system's library serves instead.
  IDirect3D9* d3d = create9();
  CHECK(d3d != nullptr);
  CHECK_EQ(system_journal(), (Lines{"Direct3DCreate9 sdk=32"}));
  CHECK_EQ(log_messages(), (Lines{"DXVK not found; falling back to Direct3D 9",
                                  banner("api=dx9 aniso=0 msaa=0 lodbias=0.00 chain=-"),
                                  "Direct3DCreate9 -> " + pointer_text(d3d)}));
}

void case_chain() {
  IDirect3D9* d3d = create9();
  CHECK(d3d != nullptr);
  CHECK_EQ(journal(L"fake_d3d9_lean.dll"), (Lines{"Direct3DCreate9 sdk=32"}));
  CHECK(GetModuleHandleW(L"d3d9.dll") == nullptr);  // loaded only when the chain lacks a function
  // The lean fake has no D3DPERF_ functions, so this call is the one that makes the layer load the
  // system library. The check above would fail if it came after it.
  layer_export<decltype(&D3DPERF_SetOptions)>("D3DPERF_SetOptions")(5);
  CHECK_EQ(system_journal(), (Lines{"D3DPERF_SetOptions options=5"}));
  CHECK_EQ(log_messages(),
           (Lines{banner("api=dx9 aniso=0 msaa=0 lodbias=0.00 chain=" + narrow(here) + "fake_d3d9_lean.dll"),
                  "Direct3DCreate9 -> " + pointer_text(d3d)}));
}

void case_chain_missing() {
  IDirect3D9* d3d = create9();
  CHECK(d3d != nullptr);
  CHECK_EQ(system_journal(), (Lines{"Direct3DCreate9 sdk=32"}));
  const std::string path = narrow(here) + "missing.dll";
  // Error 126 is the system's code for a module that was not found. The banner still shows the
  // path as configured, although nothing is chained.
  CHECK_EQ(log_messages(), (Lines{"could not load " + path + " (error 126)",
                                  banner("api=dx9 aniso=0 msaa=0 lodbias=0.00 chain=" + path),
                                  "Direct3DCreate9 -> " + pointer_text(d3d)}));
}

void case_chain_is_the_layer() {
  // Chaining to itself would send every call back into the layer without end.
  IDirect3D9* d3d = create9();
  CHECK(d3d != nullptr);
  CHECK_EQ(perf_status(), 13ul);
  CHECK_EQ(system_journal(), (Lines{"Direct3DCreate9 sdk=32", "D3DPERF_GetStatus"}));
  const std::string path = narrow(here) + narrow(layer_file);
  CHECK_EQ(log_messages(), (Lines{path + " is this graphics layer itself; not chained",
                                  banner("api=dx9 aniso=0 msaa=0 lodbias=0.00 chain=" + path),
                                  "Direct3DCreate9 -> " + pointer_text(d3d)}));
}

void case_no_system_library() {
  // With no library to forward to, the exports answer by themselves: status 0, no object, and
  // D3DERR_NOTAVAILABLE with a null out-pointer from the extended form.
  CHECK_EQ(perf_status(), 0ul);
  CHECK(create9() == nullptr);
  IDirect3D9Ex* ex = nullptr;
  CHECK_EQ(create9ex(&ex), D3DERR_NOTAVAILABLE);
  CHECK(ex == nullptr);
  CHECK_EQ(log_messages(), (Lines{banner("api=dx9 aniso=0 msaa=0 lodbias=0.00 chain=-"),
                                  "Direct3DCreate9 -> " + pointer_text(nullptr), "Direct3DCreate9Ex -> 0x8876086a"}));
}

void case_msaa() {
  // The back end's table lives in read-only memory; the patch must leave it so.
  perf_status();
  // The set-up call above has already brought in the system's library, so its handle is found. The
  // function is fetched from the fake directly, past the layer, to see the table before it is
  // patched.
  auto fake_create = reinterpret_cast<decltype(&Direct3DCreate9)>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"d3d9.dll"), "Direct3DCreate9")));
  IDirect3D9* raw = fake_create(D3D_SDK_VERSION);
  void* const original_create_device = vtable_entry(raw, 16);
  void* const slot = *reinterpret_cast<void***>(raw) + 16;
  const DWORD protection = page_protection(slot);
  CHECK_EQ(protection, static_cast<DWORD>(PAGE_READONLY));
  system_journal();

  IDirect3D9* d3d = create9();
  CHECK(vtable_entry(raw, 16) != original_create_device);  // one table serves every object
  // The page has to be made writable for the patch; afterwards it must be read-only again.
  CHECK_EQ(page_protection(slot), protection);

  // 8 asked, 4 supported for the back buffer.
  D3DPRESENT_PARAMETERS params = game_params();
  IDirect3DDevice9* device = create_device(d3d, params);
  // Direct3D 9 allows multisampling only with the discard swap effect and not on a lockable back
  // buffer, so the layer changes both along with the sample type: swap goes from 3 to 1 and flags
  // from 0x1 to 0.
  CHECK_EQ(static_cast<int>(params.MultiSampleType), 4);
  CHECK_EQ(params.MultiSampleQuality, 0ul);
  CHECK_EQ(static_cast<int>(params.SwapEffect), static_cast<int>(D3DSWAPEFFECT_DISCARD));
  CHECK_EQ(params.Flags, 0ul);

  // A second device through the patched table, windowed with an unknown format and a depth buffer
  // that supports only 2 samples.
  D3DPRESENT_PARAMETERS windowed = game_params(800, 600);
  // A windowed game may leave the format unknown to mean the display's own. The layer then has to
  // ask for the display mode to know what to test, here format 22, but must not write that format
  // into the record.
  windowed.BackBufferFormat = D3DFMT_UNKNOWN;
  windowed.EnableAutoDepthStencil = TRUE;
  windowed.AutoDepthStencilFormat = D3DFMT_D24S8;
  windowed.Flags |= D3DPRESENTFLAG_DISCARD_DEPTHSTENCIL;
  create_device(d3d, windowed);
  CHECK_EQ(static_cast<int>(windowed.BackBufferFormat), static_cast<int>(D3DFMT_UNKNOWN));

  // Reset keeps multisampling; SetSamplerState is left alone with only multisampling on.
  D3DPRESENT_PARAMETERS reset = game_params();
  // A Reset carries neither adapter nor device type, so the layer gets them from the device
  // through GetDirect3D and GetCreationParameters before testing samples again.
  CHECK_EQ(device->Reset(&reset), D3D_OK);
  CHECK_EQ(static_cast<int>(reset.MultiSampleType), 4);
  CHECK_EQ(device->SetSamplerState(0, D3DSAMP_MAXANISOTROPY, 4), D3D_OK);

  const std::string check = "CheckDeviceMultiSampleType adapter=0 type=1 format=";
  // For the second device the tries are: 8 refused for the back buffer, so depth is not asked; 4
  // fine for format 22 but refused for depth format 75, whose limit is 2; then 2 accepted for
  // both.
  CHECK_EQ(system_journal(),
           (Lines{"Direct3DCreate9 sdk=32", check + "22 windowed=1 samples=8 quality=null",
                  check + "22 windowed=1 samples=4 quality=null",
                  "CreateDevice adapter=0 type=1 flags=0x20 size=1280x720 format=22 samples=4 quality=0 swap=1 "
                  "windowed=1 depth=0/0 flags=0x0",
                  "QueryInterface IDirect3DDevice9On12 -> no",
                  "GetAdapterDisplayMode adapter=0", check + "22 windowed=1 samples=8 quality=null",
                  check + "22 windowed=1 samples=4 quality=null", check + "75 windowed=1 samples=4 quality=null",
                  check + "22 windowed=1 samples=2 quality=null", check + "75 windowed=1 samples=2 quality=null",
                  "CreateDevice adapter=0 type=1 flags=0x20 size=800x600 format=0 samples=2 quality=0 swap=1 "
                  "windowed=1 depth=1/75 flags=0x2",
                  "QueryInterface IDirect3DDevice9On12 -> no",
                  "GetDirect3D", "GetCreationParameters", check + "22 windowed=1 samples=8 quality=null",
                  check + "22 windowed=1 samples=4 quality=null",
                  "Reset size=1280x720 format=22 samples=4 quality=0 swap=1 windowed=1 depth=0/0 flags=0x0",
                  sampler(0, D3DSAMP_MAXANISOTROPY, 4)}));
  CHECK_EQ(log_messages(),
           (Lines{banner("api=dx9 aniso=0 msaa=8 lodbias=0.00 chain=-"), "Direct3DCreate9 -> " + pointer_text(d3d),
                  "MSAA 4x on a 1280x720 back buffer", "CreateDevice -> 0x00000000",
                  "MSAA 2x on a 800x600 back buffer", "CreateDevice -> 0x00000000",
                  "MSAA 4x on a 1280x720 back buffer"}));
}

void case_msaa_refused() {
  IDirect3D9* d3d = create9();
  // The fake supports 4 samples when asked but refuses to create a device with them, as the two
  // answers come from different settings; the check alone therefore cannot promise success.
  const std::string check4 = "CheckDeviceMultiSampleType adapter=0 type=1 format=22 windowed=1 samples=4 quality=null";
  const std::string with_msaa = "size=1280x720 format=22 samples=4 quality=0 swap=1 windowed=1 depth=0/0 flags=0x0";
  const std::string without = "size=1280x720 format=22 samples=0 quality=0 swap=3 windowed=1 depth=0/0 flags=0x1";

  // Refused with 4 samples: retried with the game's own record, which the game gets back.
  D3DPRESENT_PARAMETERS params = game_params();
  IDirect3DDevice9* device = create_device(d3d, params);
  CHECK(same_params(params, game_params()));
  CHECK_EQ(device->Reset(&params), D3D_OK);
  CHECK(same_params(params, game_params()));
  CHECK_EQ(system_journal(),
           (Lines{"Direct3DCreate9 sdk=32", check4, "CreateDevice adapter=0 type=1 flags=0x20 " + with_msaa,
                  "CreateDevice adapter=0 type=1 flags=0x20 " + without, "QueryInterface IDirect3DDevice9On12 -> no",
                  "GetDirect3D", "GetCreationParameters", check4, "Reset " + with_msaa, "Reset " + without}));

  // A game that asks for 4 samples itself: nothing was changed, so nothing is retried.
  D3DPRESENT_PARAMETERS own = game_params();
  // These values are exactly what the layer would make of the record, so a retry would repeat the
  // same call; the refusal goes to the caller instead.
  own.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
  own.SwapEffect = D3DSWAPEFFECT_DISCARD;
  own.Flags = 0;
  create_device(d3d, own, D3DERR_NOTAVAILABLE);
  CHECK_EQ(system_journal(), (Lines{check4, "CreateDevice adapter=0 type=1 flags=0x20 " + with_msaa}));

  IDirect3D9Ex* ex = nullptr;
  CHECK_EQ(create9ex(&ex), D3D_OK);
  D3DPRESENT_PARAMETERS params_ex = game_params();
  IDirect3DDevice9Ex* device_ex = nullptr;
  CHECK_EQ(ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, software_vp, &params_ex, nullptr, &device_ex), D3D_OK);
  CHECK(device_ex != nullptr);
  CHECK(same_params(params_ex, game_params()));
  CHECK_EQ(system_journal(),
           (Lines{"Direct3DCreate9Ex sdk=32", check4, "CreateDeviceEx adapter=0 type=1 flags=0x20 " + with_msaa,
                  "CreateDeviceEx adapter=0 type=1 flags=0x20 " + without,
                  "QueryInterface IDirect3DDevice9On12 -> no"}));

  const std::string picked = "MSAA 4x on a 1280x720 back buffer";
  CHECK_EQ(log_messages(),
           (Lines{banner("api=dx9 aniso=0 msaa=4 lodbias=0.00 chain=-"), "Direct3DCreate9 -> " + pointer_text(d3d),
                  picked, "CreateDevice refused MSAA (0x8876086a); retrying without", "CreateDevice -> 0x00000000",
                  picked, "Reset refused MSAA (0x8876086a); retrying without", picked,
                  "CreateDevice -> 0x8876086a", "Direct3DCreate9Ex -> 0x00000000", picked,
                  "CreateDeviceEx refused MSAA (0x8876086a); retrying without", "CreateDeviceEx -> 0x00000000"}));
}

void case_msaa_unsupported() {
  IDirect3D9* d3d = create9();
  D3DPRESENT_PARAMETERS params = game_params();
  // The limit of 0 samples makes the only try, 2, fail, so the record has to reach the back end
  // untouched.
  create_device(d3d, params);
  CHECK(same_params(params, game_params()));
  // Unknown format and no display mode to test with: left alone, not logged.
  D3DPRESENT_PARAMETERS unknown = game_params();
  unknown.BackBufferFormat = D3DFMT_UNKNOWN;
  create_device(d3d, unknown);
  CHECK_EQ(system_journal(),
           (Lines{"Direct3DCreate9 sdk=32",
                  "CheckDeviceMultiSampleType adapter=0 type=1 format=22 windowed=1 samples=2 quality=null",
                  "CreateDevice adapter=0 type=1 flags=0x20 size=1280x720 format=22 samples=0 quality=0 swap=3 "
                  "windowed=1 depth=0/0 flags=0x1",
                  "QueryInterface IDirect3DDevice9On12 -> no", "GetAdapterDisplayMode adapter=0",
                  "CreateDevice adapter=0 type=1 flags=0x20 size=1280x720 format=0 samples=0 quality=0 swap=3 "
                  "windowed=1 depth=0/0 flags=0x1",
                  "QueryInterface IDirect3DDevice9On12 -> no"}));
  CHECK_EQ(log_messages(), (Lines{banner("api=dx9 aniso=0 msaa=2 lodbias=0.00 chain=-"),
                                  "Direct3DCreate9 -> " + pointer_text(d3d),
                                  "MSAA not supported for this back buffer; left off", "CreateDevice -> 0x00000000",
                                  "CreateDevice -> 0x00000000"}));
}

void case_sampler_states() {
  IDirect3D9* d3d = create9();
  D3DPRESENT_PARAMETERS params = game_params();
  IDirect3DDevice9* device = create_device(d3d, params);
  CHECK(same_params(params, game_params()));  // multisampling is off
  system_journal();

  const DWORD bias = bits_of(-0.3f);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(1, D3DSAMP_MIPMAPLODBIAS, bits_of(0.5f));
  device->SetSamplerState(2, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  device->SetSamplerState(3, D3DSAMP_MAXANISOTROPY, 1);
  device->SetSamplerState(4, D3DSAMP_MINFILTER, D3DTEXF_POINT);
  device->SetSamplerState(5, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  CHECK_EQ(device->Reset(&params), D3D_OK);  // not hooked without multisampling
  // Sampler by sampler: a linear minifying filter turns anisotropic, with the level 16 and the
  // bias set ahead of it; the game's bias 0.5 gets -0.3 added; a point mip filter becomes linear;
  // level 1 is raised to 16; a point minifying filter stays, but its sampler still gets the bias;
  // the address mode passes through as it is.
  CHECK_EQ(system_journal(),
           (Lines{sampler(0, D3DSAMP_MAXANISOTROPY, 16), sampler(0, D3DSAMP_MIPMAPLODBIAS, bias),
                  sampler(0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC),
                  sampler(1, D3DSAMP_MIPMAPLODBIAS, bits_of(0.5f + -0.3f)),
                  sampler(2, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR), sampler(3, D3DSAMP_MAXANISOTROPY, 16),
                  sampler(4, D3DSAMP_MIPMAPLODBIAS, bias), sampler(4, D3DSAMP_MINFILTER, D3DTEXF_POINT),
                  sampler(5, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP),
                  "Reset size=1280x720 format=22 samples=0 quality=0 swap=3 windowed=1 depth=0/0 flags=0x1"}));

  // A second device shares the patched table and is rewritten the same way.
  IDirect3DDevice9* second = create_device(d3d, params);
  system_journal();
  second->SetSamplerState(7, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  CHECK_EQ(system_journal(), (Lines{sampler(7, D3DSAMP_MAXANISOTROPY, 16), sampler(7, D3DSAMP_MIPMAPLODBIAS, bias),
                                    sampler(7, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC)}));
  CHECK_EQ(log_messages(), (Lines{banner("api=dx9 aniso=16 msaa=0 lodbias=-0.30 chain=-"),
                                  "Direct3DCreate9 -> " + pointer_text(d3d), "CreateDevice -> 0x00000000",
                                  "CreateDevice -> 0x00000000"}));
}

void case_second_vtable() {
  IDirect3D9* d3d = create9();
  IDirect3D9Ex* ex = nullptr;
  // The order matters: the first object has its table patched and the original CreateDevice saved,
  // and only then does the second class with its different function appear.
  CHECK_EQ(create9ex(&ex), D3D_OK);
  system_journal();

  // The extended object's table has a CreateDevice of its own: left unhooked. Its CreateDeviceEx
  // slot had no saved function yet, so that one is hooked.
  D3DPRESENT_PARAMETERS params = game_params();
  IDirect3DDevice9* device = nullptr;
  CHECK_EQ(ex->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, software_vp, &params, &device), D3D_OK);
  D3DPRESENT_PARAMETERS params_ex = game_params();
  IDirect3DDevice9Ex* device_ex = nullptr;
  CHECK_EQ(ex->CreateDeviceEx(0, D3DDEVTYPE_HAL, nullptr, software_vp, &params_ex, nullptr, &device_ex), D3D_OK);
  D3DPRESENT_PARAMETERS params_first = game_params();
  // The first class is used last, to show that meeting the second table did not disturb its hook.
  create_device(d3d, params_first);

  const std::string check2 = "CheckDeviceMultiSampleType adapter=0 type=1 format=22 windowed=1 samples=2 quality=null";
  const std::string with_msaa = "size=1280x720 format=22 samples=2 quality=0 swap=1 windowed=1 depth=0/0 flags=0x0";
  CHECK_EQ(system_journal(),
           (Lines{"CreateDevice(second class) adapter=0 type=1 flags=0x20 size=1280x720 format=22 samples=0 "
                  "quality=0 swap=3 windowed=1 depth=0/0 flags=0x1",
                  check2, "CreateDeviceEx adapter=0 type=1 flags=0x20 " + with_msaa,
                  "QueryInterface IDirect3DDevice9On12 -> no", check2,
                  "CreateDevice adapter=0 type=1 flags=0x20 " + with_msaa, "QueryInterface IDirect3DDevice9On12 -> no"}));
  CHECK_EQ(log_messages(),
           (Lines{banner("api=dx9 aniso=0 msaa=2 lodbias=0.00 chain=-"), "Direct3DCreate9 -> " + pointer_text(d3d),
                  "Direct3DCreate9Ex -> 0x00000000", "a second, different vtable was not patched",
                  "MSAA 2x on a 1280x720 back buffer", "CreateDeviceEx -> 0x00000000",
                  "MSAA 2x on a 1280x720 back buffer", "CreateDevice -> 0x00000000"}));
}

// --- the table -----------------------------------------------------------------------------------

struct Case {
  // Passed to the child after --case and used for its log file, so names have to be unique and fit
  // for a file name.
  const wchar_t* name;
  const wchar_t* system;  // the fake put in the system folder as d3d9.dll: "full", "lean" or "none"
  bool beside_vulkan;     // load the layer from the folder that has the Vulkan back end in it
  std::vector<std::pair<std::wstring, std::wstring>> env;  // "{dir}" stands for this program's folder
  void (*run)();
};

// Pads a value to the edge of the accepted length. It has to stand above `cases`, which copies
// from it: objects of one file are constructed from top to bottom.
const std::wstring blanks_258(258, L' ');

// The parent runs the entries in this order and the child finds its own by name. A new case needs
// a function and an entry here; settings not listed are left as the parent's environment has them.
const Case cases[] = {
    {L"exports_and_plain_dx9", L"full", false, {}, case_exports_and_plain_dx9},
    {L"settings_clamped", L"full", false,
     {{L"TERVANE_GFX_API", L"dx11"}, {L"TERVANE_GFX_ANISO", L" 40"}, {L"TERVANE_GFX_MSAA", L"6"},
      {L"TERVANE_GFX_LODBIAS", L"-0.3"}},
     case_settings_clamped},
    {L"settings_lengths", L"full", false,
     {{L"TERVANE_GFX_API", L"DX12"}, {L"TERVANE_GFX_ANISO", L"8" + blanks_258},       // 259 characters count
      {L"TERVANE_GFX_MSAA", L"8 " + blanks_258}, {L"TERVANE_GFX_LODBIAS", L"-inf"},  // 260 do not
      {L"TERVANE_GFX_CHAIN", std::wstring(300, L'x')}},
     case_settings_lengths},
    {L"dx12", L"full", false,
     {{L"TERVANE_GFX_API", L"DX12"}, {L"TERVANE_GFX_CHAIN", L"{dir}fake_d3d9_lean.dll"}, {L"FAKE_D3D9_ON12_DEVICE", L"1"}},
     case_dx12},
    {L"dx12_ex_fallback_fails", L"full", false,
     {{L"TERVANE_GFX_API", L"dx12"}, {L"FAKE_D3D9_ON12EX_FAILS", L"1"}, {L"FAKE_D3D9_CREATE_EX_FAILS", L"1"}},
     case_dx12_ex_fallback_fails},
    {L"dx12_without_9on12", L"lean", false, {{L"TERVANE_GFX_API", L"dx12"}}, case_dx12_without_9on12},
    {L"vulkan", L"full", true, {{L"TERVANE_GFX_API", L"Vulkan"}}, case_vulkan},
    {L"vulkan_missing", L"full", false, {{L"TERVANE_GFX_API", L"vulkan"}}, case_vulkan_missing},
    {L"chain", L"full", false, {{L"TERVANE_GFX_CHAIN", L"{dir}fake_d3d9_lean.dll"}}, case_chain},
    {L"chain_missing", L"full", false, {{L"TERVANE_GFX_CHAIN", L"{dir}missing.dll"}}, case_chain_missing},
    {L"chain_is_the_layer", L"full", false,
     {{L"TERVANE_GFX_CHAIN", std::wstring(L"{dir}") + layer_file}}, case_chain_is_the_layer},
    {L"no_system_library", L"none", false, {}, case_no_system_library},
    {L"msaa", L"full", false,
     {{L"TERVANE_GFX_MSAA", L"8"}, {L"FAKE_D3D9_MAX_SAMPLES", L"4"}, {L"FAKE_D3D9_MAX_DEPTH_SAMPLES", L"2"}},
     case_msaa},
    {L"msaa_refused", L"full", false, {{L"TERVANE_GFX_MSAA", L"4"}, {L"FAKE_D3D9_REFUSE_MSAA", L"1"}},
     case_msaa_refused},
    {L"msaa_unsupported", L"full", false,
     {{L"TERVANE_GFX_MSAA", L"2"}, {L"FAKE_D3D9_MAX_SAMPLES", L"0"}, {L"FAKE_D3D9_NO_DISPLAY_MODE", L"1"}},
     case_msaa_unsupported},
    {L"sampler_states", L"full", false, {{L"TERVANE_GFX_ANISO", L"16"}, {L"TERVANE_GFX_LODBIAS", L"-0.3"}},
     case_sampler_states},
    {L"second_vtable", L"full", false, {{L"TERVANE_GFX_MSAA", L"2"}, {L"FAKE_D3D9_EX_SECOND_CLASS", L"1"}},
     case_second_vtable},
};

std::wstring expand(std::wstring value) {
  // Replaces each "{dir}" (5 characters) by the folder, which already ends in a backslash, so
  // {dir}missing.dll becomes a full path.
  for (std::size_t at; (at = value.find(L"{dir}")) != std::wstring::npos;) value.replace(at, 5, here);
  return value;
}

// --- the child: one case -------------------------------------------------------------------------

int run_case(const Case& c) {
  // Has to happen before the layer's first export call, as the settings are read once. The call
  // changes the process environment, which the fakes read too; the C run-time's own copy does not
  // follow it.
  for (const auto& [name, value] : c.env) SetEnvironmentVariableW(name.c_str(), expand(value).c_str());
  SetEnvironmentVariableW(L"TERVANE_GFX_LOG", log_path().c_str());
  const std::wstring layer_path = here + (c.beside_vulkan ? L"vk\\" : L"") + layer_file;
  // Loading does not yet run the set-up, so the case decides which export call comes first.
  layer = LoadLibraryW(layer_path.c_str());
  if (layer == nullptr) {
    check_failed(__LINE__, "cannot load " + narrow(layer_path));
    return 1;
  }
  c.run();
  return check_failures == 0 ? static_cast<int>(case_passed) : 1;
}

// --- the parent: every case, each in a child -----------------------------------------------------

// Puts the case's fake into the system folder as d3d9.dll (for a 32-bit process the system folder
// is wine's SysWOW64), or takes it away.
bool install_system_library(const std::wstring& which) {
  wchar_t system[MAX_PATH];
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  // A buffer that is too small is reported by the size needed, so a length of MAX_PATH or more
  // means there is no usable path.
  if (length == 0 || length >= MAX_PATH) return false;
  const std::wstring target = std::wstring(system) + L"\\d3d9.dll";
  // For a file that was already absent the goal is met, so that error counts as success;
  // GetLastError is read only when the deletion failed.
  if (which == L"none") return DeleteFileW(target.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
  const std::wstring source = here + (which == L"lean" ? L"fake_d3d9_lean.dll" : L"fake_d3d9.dll");
  // FALSE lets the copy replace the library left by the case before.
  return CopyFileW(source.c_str(), target.c_str(), FALSE) != 0;
}

DWORD run_child(const std::wstring& self, const Case& c) {
  std::wstring command = L"\"" + self + L"\" --case " + c.name;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // Inheritance needs both halves: the handles marked here and the TRUE passed to CreateProcessW.
  // Without them the child's check messages could not reach an output redirected to a file or
  // pipe.
  for (HANDLE handle : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
  PROCESS_INFORMATION process{};
  // The command goes in as a modifiable buffer, because CreateProcessW may write into it.
  if (!CreateProcessW(self.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
    std::printf("    cannot start the case (error %lu)\n", GetLastError());
    return 1;
  }
  // Stays 1, a failure, when the wait runs out: the real exit code is fetched only after the child
  // has ended by itself.
  DWORD code = 1;
  if (WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  } else {
    std::printf("    no end after 60 s: stopped\n");
    TerminateProcess(process.hProcess, 1);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

int run_all(const std::wstring& self) {
  CreateDirectoryW((here + L"logs").c_str(), nullptr);
  int passed = 0;
  int failed = 0;
  for (const Case& c : cases) {
    // The layer appends to its log, so lines from an earlier run would spoil the comparison; the
    // first case also expects that no file exists.
    DeleteFileW((here + L"logs\\" + c.name + L".log").c_str());
    const bool ready = install_system_library(c.system);
    // Without the right fake a child would test the wrong library, so the case is failed without
    // being started.
    const DWORD code = ready ? run_child(self, c) : 1;
    if (!ready) std::printf("    cannot put the %ls fake into the system folder\n", c.system);
    const bool ok = code == case_passed;
    std::printf("[%s] %d-bit %ls", ok ? "  ok  " : "FAILED", bits, c.name);
    if (!ok) std::printf(" (exit code 0x%lx)", code);
    std::printf("\n");
    // Parent and child write to the same output; flushing here keeps this line ahead of whatever
    // the next child prints.
    std::fflush(stdout);
    (ok ? passed : failed)++;
  }
  install_system_library(L"full");
  std::printf("%d-bit: %d passed, %d failed\n", bits, passed, failed);
  return failed == 0 ? 0 : 1;
}

}  // namespace

// Exit codes: the parent gives 0 when every case passed and 1 otherwise, the child case_passed or
// 1, and 2 stands for a start that could not be carried out, such as an unknown case name.
int wmain(int argc, wchar_t** argv) {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return 2;
  // The 1 keeps the backslash, so file names can be appended directly.
  here.assign(self, std::wcsrchr(self, L'\\') + 1);
  if (argc == 3 && std::wcscmp(argv[1], L"--case") == 0) {
    for (const Case& c : cases) {
      if (c.name == std::wstring(argv[2])) {
        // Set ahead of run_case, because log_path builds the log's name from it.
        case_name = c.name;
        return run_case(c);
      }
    }
    std::printf("no case %ls\n", argv[2]);
    return 2;
  }
  return run_all(self);
}
