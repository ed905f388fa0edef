/*
 * Builds the texts of a desktop entry and of mimeapps.list from one SchemeRegistration, then
 * writes them in that order. The text builders touch no files; register_url_schemes does the
 * reading and writing and stops at the first failure. Registering again with the same values gives
 * the same texts, since old lines for our schemes are dropped before new ones go in.
 */
#include "platform/url_scheme.hpp"

#include <sstream>
#include <system_error>

#include "core/file_write.hpp"
#include "core/text.hpp"

namespace platform {
namespace fs = std::filesystem;

bool registration_enabled(const std::optional<std::string>& no_registration) {
  if (!no_registration) return true;
  if (*no_registration == "0") return true;
  // Text such as "1" comes back unchanged, so the comparison is false and registration is skipped.
  return core::to_valid_utf8(*no_registration) != *no_registration;
}

namespace {

// Exec arguments: inside double quotes, '"', '`', '$' and '\' are escaped with '\'; then the whole
// value gets the desktop-entry string escaping, which doubles every '\'. '%' is a field code and
// is written '%%'.
std::string exec_quoted(const std::string& path) {
  // First pass, the quoting: /opt/a$b becomes "/opt/a\$b".
  std::string arg = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') arg += '\\';
    if (c == '%') arg += '%';
    arg += c;
  }
  arg += '"';
  // Second pass, the string escaping: that \$ becomes \\$, and a backslash in the path ends up as
  // four. The order matters, as a reader undoes the string escaping first.
  std::string value;
  for (char c : arg) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

// A line break in a value would end its key and let the rest be read as further lines of the
// entry.
std::string one_line(std::string_view s) {
  std::string out;
  for (char c : s) out += (c == '\n' || c == '\r') ? ' ' : c;
  return out;
}

}  // namespace

std::string desktop_entry_text(const SchemeRegistration& reg) {
  std::string mime;
  for (const auto& s : reg.schemes) mime += "x-scheme-handler/" + s + ";";
  // %u stays outside the quotes, because field codes are not to be used inside a quoted argument.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + one_line(reg.name) + "\n"
         "Exec=" + exec_quoted(one_line(core::path_to_text(reg.executable))) + " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" + mime + "\n";
}

std::string updated_mimeapps(std::string_view current, const SchemeRegistration& reg) {
  std::vector<std::string> lines;
  {
    std::string text(current);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
  }
  // Used for comparing only; lines are kept untrimmed. Stripping '\r' lets files with CRLF endings
  // match too.
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
  };
  std::vector<std::string> keys;
  for (const auto& s : reg.schemes) keys.push_back("x-scheme-handler/" + s);

  // Drop our keys from the defaults section, then put them first in it.
  std::vector<std::string> out;
  bool in_defaults = false, found = false;
  // Index just after the first defaults header. Later lines are only appended behind it, so it
  // stays valid: with that header as the first line it is 1.
  std::size_t insert_at = 0;
  for (const auto& line : lines) {
    std::string_view t = trim(line);
    if (!t.empty() && t.front() == '[') {
      in_defaults = t == "[Default Applications]";
      out.push_back(line);
      if (in_defaults && !found) {
        found = true;
        insert_at = out.size();
      }
      continue;
    }
    // Our keys are dropped from every defaults section, should the file repeat it, but put back
    // only in the first. The same keys in other sections, such as added associations, stay.
    if (in_defaults) {
      auto eq = t.find('=');
      std::string_view key = eq == std::string_view::npos ? t : trim(t.substr(0, eq));
      bool ours = false;
      for (const auto& k : keys) ours = ours || key == k;
      if (ours) continue;
    }
    out.push_back(line);
  }
  std::vector<std::string> ours;
  for (const auto& k : keys) ours.push_back(k + "=" + reg.desktop_id);
  if (found) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(insert_at), ours.begin(), ours.end());
  } else {
    // A blank line separates the new section from existing text; an empty file gets none.
    if (!out.empty() && !trim(out.back()).empty()) out.push_back("");
    out.push_back("[Default Applications]");
    out.insert(out.end(), ours.begin(), ours.end());
  }
  std::string text;
  // Every line gets a newline, so a last line that lacked one gains it.
  for (const auto& l : out) text += l + "\n";
  return text;
}

core::Status register_url_schemes(const SchemeRegistration& reg, const KnownFolders& folders) {
  std::error_code ec;
  const fs::path apps = folders.local_app_data / "applications";
  fs::create_directories(apps, ec);
  if (ec) return core::fail("cannot create {}: {}", core::path_to_text(apps), ec.message());
  // The entry is written before the list, so a failure here leaves the defaults untouched rather
  // than naming an entry that was never written.
  if (auto w = core::write_file_atomic(apps / reg.desktop_id, desktop_entry_text(reg)); !w) return w;

  fs::create_directories(folders.roaming_app_data, ec);
  if (ec) return core::fail("cannot create {}: {}", core::path_to_text(folders.roaming_app_data), ec.message());
  const fs::path list = folders.roaming_app_data / "mimeapps.list";
  std::string current;
  if (fs::exists(list, ec)) {
    auto read = core::read_file(list);
    // Going on with empty text after a failed read would replace the user's other defaults with
    // ours alone.
    if (!read) return std::unexpected(read.error());
    current = std::move(*read);
  }
  return core::write_file_atomic(list, updated_mimeapps(current, reg));
}

}  // namespace platform
