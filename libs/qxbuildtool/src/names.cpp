/*
 * Makes names from a manifest usable as paths: sanitize_name rewrites any name into one folder
 * name, while check_entry_name changes nothing and refuses relative paths that could leave their
 * folder.
 */
#include "qxbuildtool/names.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace qxbuildtool {

std::string sanitize_name(std::string_view name) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(name.size());
  // Unsigned, so a byte above 0x7f still gives an index from 0 to 15. "My Bundle.v2" becomes
  // "my_20Bundle_2ev2"; "_" itself becomes "_5f".
  for (unsigned char c : name) {
    bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum) {
      out += static_cast<char>(c);
    } else {
      out += '_';
      out += hex[c >> 4];
      out += hex[c & 0xf];
    }
  }
  // Only the letters before the first escape are lower-cased.
  for (char& c : out) {
    if (c == '_') break;
    c = core::ascii_lower(c);
  }
  return out;
}

core::Status check_entry_name(std::string_view name, std::string_view what) {
  auto refuse = [&](std::string_view why) {
    return core::fail("Unsafe {} {:?} in the manifest: {}", what, core::to_valid_utf8(name), why);
  };
  if (name.empty()) return refuse("it is empty");
  if (name.find('\0') != std::string_view::npos) return refuse("it holds a NUL character");
  if (name.find('\\') != std::string_view::npos) return refuse("it holds a backslash");
  // OR with 0x20 folds ASCII capitals to lower case ('C' 0x43 becomes 'c' 0x63), so one range test
  // covers both.
  if (name.size() >= 2 && name[1] == ':' && ((name[0] | 0x20) >= 'a' && (name[0] | 0x20) <= 'z')) {
    return refuse("it begins with a drive letter");
  }
  if (name.front() == '/') return refuse("it is an absolute path");
  std::size_t start = 0;
  for (;;) {
    auto end = name.find('/', start);
    auto part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return refuse("it leads out of its folder");
    // A trailing slash lands here too: "a/" splits into "a" and an empty part.
    if (part.empty() || part == ".") return refuse("it has an empty or \".\" path component");
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace qxbuildtool
