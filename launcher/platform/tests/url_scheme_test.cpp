/*
 * Checks how the launcher registers itself as the handler of its URL scheme. The text builders for
 * the desktop entry and for mimeapps.list are compared with exact strings first; then registration
 * runs on temporary folders and its files are compared with what those builders give. Both halves
 * share one sample registration.
 */
#include "platform/url_scheme.hpp"

#include <gtest/gtest.h>

#include "core/file_write.hpp"
#include "test_support/test_dir.hpp"

namespace {

// The scheme and the desktop file name given here reappear literally in the expected texts below,
// so they change together.
platform::SchemeRegistration reg(std::filesystem::path exe = "/opt/tervane/tervane_launcher") {
  return {"tervane-launcher.desktop", "Tervane Launcher", std::move(exe), {"tervane"}};
}

}  // namespace

// Only an unset value, exactly "0" or invalid text leaves registration on. The match is on the
// text and not on a number, so "00" and even "" turn it off.
TEST(UrlScheme, RegistrationSwitch) {
  struct Case {
    std::optional<std::string> value;
    bool registers;
  } cases[] = {
      {std::nullopt, true}, {"0", true}, {"\xff\xfe", true},  // not valid text counts as unset
      {"1", false},         {"true", false}, {"", false},     {"00", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::registration_enabled(c.value), c.registers) << (c.value ? *c.value : "<unset>");
}

TEST(UrlScheme, DesktopEntryQuotesTheProgram) {
  // The path holds a space, '$', quotes and '%' to exercise the separate rules: the space needs
  // only the surrounding quotes, while 100% becomes 100%% because a single '%' starts a field code
  // such as the %u at the end.
  auto text = platform::desktop_entry_text(reg("/home/a b/$x/\"q\"/100%/tervane_launcher"));
  EXPECT_NE(text.find("MimeType=x-scheme-handler/tervane;\n"), std::string::npos) << text;
  // Inside the quotes '$' and '"' are escaped with a backslash, which the entry's own escaping doubles.
  EXPECT_NE(text.find("Exec=\"/home/a b/\\\\$x/\\\\\"q\\\\\"/100%%/tervane_launcher\" %u\n"), std::string::npos) << text;
  // rfind with position 0 matches only at the very start, so this demands that the group header
  // comes first.
  EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
}

// The new line goes directly under the [Default Applications] header and an older default for the
// same scheme is dropped: old.desktop vanishes, while other.desktop under [Added Associations]
// stays. A missing section is appended after a blank line.
TEST(UrlScheme, MimeappsKeepsEverythingElse) {
  struct Case {
    std::string before, after;
  } cases[] = {
      {"", "[Default Applications]\nx-scheme-handler/tervane=tervane-launcher.desktop\n"},
      {"[Added Associations]\ntext/plain=gedit.desktop\n",
       "[Added Associations]\ntext/plain=gedit.desktop\n\n[Default Applications]\n"
       "x-scheme-handler/tervane=tervane-launcher.desktop\n"},
      {"[Default Applications]\ntext/html=firefox.desktop\nx-scheme-handler/tervane=old.desktop\n"
       "[Added Associations]\nx-scheme-handler/tervane=other.desktop\n",
       "[Default Applications]\nx-scheme-handler/tervane=tervane-launcher.desktop\ntext/html=firefox.desktop\n"
       "[Added Associations]\nx-scheme-handler/tervane=other.desktop\n"},
      // Other schemes that begin with ours are not touched.
      {"[Default Applications]\nx-scheme-handler/tervane-x = a.desktop\n",
       "[Default Applications]\nx-scheme-handler/tervane=tervane-launcher.desktop\n"
       "x-scheme-handler/tervane-x = a.desktop\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::updated_mimeapps(c.before, reg()), c.after) << c.before;
}

TEST(UrlScheme, RegisterWritesBothFiles) {
  TestDir dir;
  // The data folder is not created beforehand, so registration has to make it along with
  // "applications".
  platform::KnownFolders folders{dir.path() / "config", dir.path() / "data"};
  std::filesystem::create_directories(dir.path() / "config");
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "config" / "mimeapps.list", "[Default Applications]\na=b.desktop\n"));
  ASSERT_TRUE(platform::register_url_schemes(reg(), folders));
  auto entry = core::read_file(dir.path() / "data" / "applications" / "tervane-launcher.desktop");
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, platform::desktop_entry_text(reg()));
  auto list = core::read_file(dir.path() / "config" / "mimeapps.list");
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, "[Default Applications]\nx-scheme-handler/tervane=tervane-launcher.desktop\na=b.desktop\n");
  // A second registration changes nothing.
  ASSERT_TRUE(platform::register_url_schemes(reg(), folders));
  // Running it again must neither duplicate the handler line nor move it.
  EXPECT_EQ(*core::read_file(dir.path() / "config" / "mimeapps.list"), *list);
}

TEST(UrlScheme, RegisterReportsAFolderThatCannotBeMade) {
  TestDir dir;
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "file", "x"));
  // The data folder is a regular file here, so no "applications" folder can be made below it.
  platform::KnownFolders folders{dir.path() / "config", dir.path() / "file"};
  auto r = platform::register_url_schemes(reg(), folders);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("cannot create"), std::string::npos) << r.error().message;
}
