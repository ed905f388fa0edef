/*
 * Sets up ReShade beside the game runner for one launch, or takes it out again.
 * prepare_reshade_for_launch chooses between the two, installs ReShade first if needed, and hands
 * over to put_in_place, which copies the DLL as d3d9.dll and writes ReShade.ini. The digest of an
 * existing d3d9.dll decides whether it is the launcher's; a foreign one is neither replaced nor
 * removed. Failures come back as a notice for the player, so the launch can go on without ReShade.
 */
#include <algorithm>
#include <system_error>
#include <vector>

#include "core/digest.hpp"
#include "core/file_write.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "launch/reshade.hpp"

namespace launch::reshade {
namespace {

namespace fs = std::filesystem;

constinit core::log::Target kReshadeLog{"gravlin::reshade"};

constexpr std::string_view kD3d9 = "d3d9.dll";

// The notices of the launch step, in English and Hebrew; {} takes the same value in both.
enum class Notice { not_dx9, install_failed, foreign_dll, copy_failed, ini_failed };

std::string notice(Notice n, bool hebrew, std::string_view value = {}) {
  switch (n) {
    case Notice::not_dx9:
      return hebrew ? "המראה של Tervane (ReShade) עובד רק עם DirectX 9, ולכן הוא כבוי בהפעלה הזו."
                    : "The Tervane look (ReShade) works with DirectX 9 only, so it is off for this launch.";
    case Notice::install_failed:
      return hebrew ? fmt::format("ההורדה של ReShade נכשלה, ולכן המשחק עולה בלי המראה של Tervane ({})", value)
                    : fmt::format("Could not download ReShade, so the game starts without the Tervane look ({})", value);
    case Notice::foreign_dll:
      return hebrew ? fmt::format("כבר יש קובץ d3d9.dll אחר ב-{}, ולכן המראה של Tervane מדולג כדי לא להחליף אותו.", value)
                    : fmt::format("Another d3d9.dll is already in {}; the Tervane look is skipped so it isn't replaced.",
                                  value);
    case Notice::copy_failed:
      return hebrew ? fmt::format("ההתקנה של ReShade נכשלה ({}), ולכן המשחק עולה בלי המראה של Tervane.", value)
                    : fmt::format("Could not set up ReShade ({}); the game starts without the Tervane look.", value);
    case Notice::ini_failed:
      return hebrew ? fmt::format("כתיבת ההגדרות של ReShade נכשלה ({}), ולכן המשחק עולה בלי המראה של Tervane.", value)
                    : fmt::format("Could not write ReShade's settings ({}); the game starts without the Tervane look.",
                                  value);
  }
  return {};
}

// Counts a dangling link as present, so put_in_place doesn't take its place for a free one.
bool exists_here(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// After the installation: the DLL for the runner's architecture beside it, and its settings.
std::optional<std::string> put_in_place(const fs::path& runner_dir, const LaunchInputs& in, const Folders& folders,
                                        const Source& source) {
  // Only logged, since presets from an earlier run may still serve.
  if (auto r = install_reshade_presets(folders, false); !r)
    kReshadeLog->warn("Could not update the ReShade preset: {}", r.error().message);

  const std::string_view dll = in.x64 ? kDll64 : kDll32;
  const fs::path from = folders.install_dir() / dll;
  const fs::path target = runner_dir / kD3d9;
  std::optional<std::string> target_digest;
  if (exists_here(target)) {
    // A file that can't be hashed is treated as foreign. The known digests cover both
    // architectures and two older files, so a 32-bit DLL from an earlier launch can be replaced by
    // the 64-bit one.
    auto d = core::file_sha256(target);
    if (!d || !source.is_known_d3d9(*d)) return notice(Notice::foreign_dll, in.hebrew, core::path_to_text(runner_dir));
    target_digest = *d;
  }
  // A source that can't be read, or that is not the installed DLL by its digest, is a failed
  // set-up, never a ready one: a replaced DLL put in place would be foreign from then on.
  auto data = core::read_file(from);
  if (!data) return notice(Notice::copy_failed, in.hebrew, data.error().message);
  const std::string source_digest = core::sha256_hex(*data);
  const std::string& expected = in.x64 ? source.dll64_sha256 : source.dll32_sha256;
  // The length check makes a missing or malformed pinned digest a refusal.
  if (expected.size() != 64 || source_digest != expected)
    return notice(Notice::copy_failed, in.hebrew,
                  fmt::format("{} has an unexpected checksum", core::path_to_text(from)));
  // An empty target_digest differs from any string, so a missing DLL is copied. An identical one
  // is not written again.
  if (source_digest != target_digest) {
    // Beside the old file first, then renamed over it: the runner never sees half a DLL.
    if (auto w = core::write_file_atomic(target, *data); !w)
      return notice(Notice::copy_failed, in.hebrew, w.error().message);
  }
  if (auto r = write_reshade_ini(runner_dir, in.depth, folders); !r) {
    // The DLL is already in place here, so it is taken out again; otherwise the runner would load
    // it although the notice says the game starts without it.
    remove_reshade(runner_dir, source);
    return notice(Notice::ini_failed, in.hebrew, r.error().message);
  }
  kReshadeLog->debug("ReShade {} ready for this launch ({}, depth effects {})", kInstallTag, dll, in.depth);
  return std::nullopt;
}

}  // namespace

core::Task<std::optional<std::string>> prepare_reshade_for_launch(const fs::path& runner_dir, const LaunchInputs& in,
                                                                  const Folders& folders, const Source& source) {
  // Taking the launcher's DLL out of the runner folder reads nothing of the installation, so it
  // never waits behind one.
  if (!in.enabled) {
    co_await core::on_blocking([&] { remove_reshade(runner_dir, source); });
    co_return std::nullopt;
  }
  if (!in.dx9) {
    // An earlier Direct3D 9 launch may have left the DLL here, so it is removed before the player
    // is told that the look is off.
    co_await core::on_blocking([&] { remove_reshade(runner_dir, source); });
    co_return notice(Notice::not_dx9, in.hebrew);
  }
  // Held to the end of the function, across the check, the installation and the copy. Two launches
  // can't both start installing, and the DLL isn't replaced while it is being read.
  auto serial = co_await install_mutex().lock();
  if (!is_reshade_installed(folders.reshade_dir)) {
    if (auto r = co_await install_reshade_files(folders, source); !r) {
      kReshadeLog->error("ReShade install failed: {}", r.error().message);
      // Takes out a DLL left by an earlier launch, so that the game really starts without ReShade,
      // as the notice says.
      co_await core::on_blocking([&] { remove_reshade(runner_dir, source); });
      co_return notice(Notice::install_failed, in.hebrew, r.error().message);
    }
  }
  co_return co_await core::on_blocking([&] { return put_in_place(runner_dir, in, folders, source); });
}

// Also used by the graphics layer on its resource folder. A missing or unreadable file gives no
// result, just like an unknown digest.
std::optional<fs::path> find_launcher_d3d9(const fs::path& folder, const Source& source) {
  const fs::path file = folder / kD3d9;
  auto digest = core::file_sha256(file);
  if (digest && source.is_known_d3d9(*digest)) return file;
  return std::nullopt;
}

void remove_reshade(const fs::path& folder, const Source& source) {
  const fs::path dll = folder / kD3d9;
  if (!exists_here(dll)) return;
  if (!find_launcher_d3d9(folder, source)) {
    kReshadeLog->debug("{} is not the launcher's ReShade; leaving it alone", core::path_to_text(dll));
    return;
  }
  std::error_code ec;
  fs::remove(dll, ec);
  // The DLL goes first. If it can't be deleted, its settings stay beside it and the folder remains
  // a working set.
  if (ec) {
    kReshadeLog->warn("Could not remove ReShade from {}: {}", core::path_to_text(folder), core::os_error_text(ec.value()));
    return;
  }
  // Reached only after the launcher's own DLL was removed, so the settings beside a foreign
  // d3d9.dll are kept. Errors here are ignored, as one of these files may not exist.
  fs::remove(folder / "ReShade.ini", ec);
  fs::remove(folder / "ReShade.log", ec);
  kReshadeLog->info("Removed ReShade from {}", core::path_to_text(folder));
}

core::Status write_reshade_ini(const fs::path& folder, bool depth, const Folders& folders) {
  const fs::path file = folder / "ReShade.ini";
  auto text = core::read_file(file);
  // Settings already in the folder are kept, apart from the four entries set below. The bundled
  // template is used when there is no file, or when it can't be read or isn't valid UTF-8.
  if (!text || !core::json::is_valid_utf8(*text)) {
    text = core::read_file(folders.resource_dir / "reshade" / "ReShade.ini");
    if (!text) return std::unexpected(text.error());
  }
  auto in_reshade_dir = [&](std::string_view name) { return core::path_to_text(folders.reshade_dir / name); };
  std::string ini = std::move(*text);
  // The ending \** makes ReShade search the folder with its subfolders.
  ini = set_ini_entry(ini, "GENERAL", "EffectSearchPaths", fmt::format("{}\\**", in_reshade_dir("Shaders")));
  ini = set_ini_entry(ini, "GENERAL", "TextureSearchPaths", fmt::format("{}\\**", in_reshade_dir("Textures")));
  // Set at each launch, so switching depth effects on or off changes the preset even in an
  // existing file.
  ini = set_ini_entry(ini, "GENERAL", "PresetPath", in_reshade_dir(depth ? kPresetDepth : kPresetPlain));
  ini = set_ini_entry(ini, "SCREENSHOT", "SavePath", in_reshade_dir("screenshots"));
  return core::write_file_atomic(file, ini);
}

// Splits the text into lines, replaces or inserts one entry, and joins them again. Setting B=2 in
// GENERAL turns the lines "[GENERAL]", "A=1", "", "[X]" into "[GENERAL]", "A=1", "B=2", "", "[X]".
std::string set_ini_entry(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value) {
  // A single CRLF anywhere makes the whole result use CRLF, so mixed line endings become uniform.
  const std::string_view eol = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
  std::vector<std::string> lines;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }

  const std::string entry = fmt::format("{}={}", key, value);
  std::optional<std::string> current;
  bool found = false, replaced = false;
  // Where a new entry would go: after the section's last line that isn't blank, or right after its
  // header if there is none. When the section appears twice, the later one decides.
  std::size_t insert_at = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view t = core::trim_ascii(lines[i]);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']') {
      current = std::string(core::trim_ascii(t.substr(1, t.size() - 2)));
      if (core::ascii_iequals(*current, section)) {
        found = true;
        insert_at = i + 1;
      }
      continue;
    }
    // Lines before the first header belong to no section and are left alone.
    if (!current || !core::ascii_iequals(*current, section)) continue;
    // Only the text before the first "=" is compared, ignoring case and outer spaces. A commented
    // line ";PresetPath=x" has the name ";PresetPath" and doesn't match.
    if (auto eq = t.find('='); eq != std::string_view::npos && core::ascii_iequals(core::trim_ascii(t.substr(0, eq)), key)) {
      lines[i] = entry;
      replaced = true;
      // Only the first match is replaced; later duplicates stay as they were.
      break;
    }
    if (!t.empty()) insert_at = i + 1;
  }
  if (!replaced) {
    if (found) {
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insert_at), entry);
    } else {
      // A blank line separates the new section from the text before it, unless the text is empty
      // or already ends with a blank line.
      if (!lines.empty() && !core::trim_ascii(lines.back()).empty()) lines.emplace_back();
      lines.push_back(fmt::format("[{}]", section));
      lines.push_back(entry);
    }
  }
  std::string out;
  // Every line gets an ending, so the result closes with one even if the input didn't.
  for (const auto& l : lines) {
    out += l;
    out += eol;
  }
  return out;
}

}  // namespace launch::reshade
