/*
 * Tests how ReShade.ini is edited: first set_ini_entry as a pure function on text, then
 * write_reshade_ini on real files in a temporary folder. The second part shows which entries are
 * set, in what order, and when the template takes the place of the runner's own file.
 */
#include <gtest/gtest.h>

#include "core/file_write.hpp"
#include "launch/reshade.hpp"
#include "test_support/test_dir.hpp"

namespace {

namespace fs = std::filesystem;
using launch::reshade::set_ini_entry;

TEST(ReShadeIni, EntryRuleGoldenTable) {
  // The cases pin one rule in three steps: replace the first matching key of the section, else
  // insert after that section's last non-empty line, else append the section. The output ends in a
  // line break even where the input did not, as with "K=1" in the fourth case.
  struct Case {
    const char* what;
    std::string in, section, key, value, out;
  } cases[] = {
      {"empty text gets the section", "", "GENERAL", "PresetPath", "p", "[GENERAL]\nPresetPath=p\n"},
      {"key replaced in place", "[GENERAL]\nA=1\nPresetPath=old\nB=2\n", "GENERAL", "PresetPath", "new",
       "[GENERAL]\nA=1\nPresetPath=new\nB=2\n"},
      {"inserted after the section's last non-empty line", "[GENERAL]\nA=1\n\n[INPUT]\nK=1\n", "GENERAL", "X", "v",
       "[GENERAL]\nA=1\nX=v\n\n[INPUT]\nK=1\n"},
      {"right after a header with nothing under it", "[GENERAL]\n[INPUT]\nK=1", "GENERAL", "X", "v",
       "[GENERAL]\nX=v\n[INPUT]\nK=1\n"},
      {"a comment counts as a line", "[GENERAL]\nA=1\n; note\n\n", "GENERAL", "X", "v",
       "[GENERAL]\nA=1\n; note\nX=v\n\n"},
      {"appended with one empty line before", "[INPUT]\nK=1\n", "SCREENSHOT", "SavePath", "s",
       "[INPUT]\nK=1\n\n[SCREENSHOT]\nSavePath=s\n"},
      {"no extra empty line after a blank last line", "[INPUT]\nK=1\n\n", "SCREENSHOT", "SavePath", "s",
       "[INPUT]\nK=1\n\n[SCREENSHOT]\nSavePath=s\n"},
      {"CRLF kept on every line", "[GENERAL]\r\nA=1\r\n", "GENERAL", "X", "v", "[GENERAL]\r\nA=1\r\nX=v\r\n"},
      {"one CRLF anywhere makes all CRLF", "[GENERAL]\nA=1\r\nB=2", "GENERAL", "B", "3",
       "[GENERAL]\r\nA=1\r\nB=3\r\n"},
      {"case and blanks in header and key", "[ general ]\n  presetpath  =  old \n", "GENERAL", "PresetPath", "new",
       "[ general ]\nPresetPath=new\n"},
      {"only the first of two keys", "[GENERAL]\nPresetPath=a\nPresetPath=b\n", "GENERAL", "PresetPath", "c",
       "[GENERAL]\nPresetPath=c\nPresetPath=b\n"},
      {"same key in another section untouched", "[INPUT]\nPresetPath=a\n", "GENERAL", "PresetPath", "c",
       "[INPUT]\nPresetPath=a\n\n[GENERAL]\nPresetPath=c\n"},
      {"lines before any header stay", "top=1\n[GENERAL]\nA=1\n", "GENERAL", "top", "2",
       "top=1\n[GENERAL]\nA=1\ntop=2\n"},
      {"the last of two sections of that name takes the insert", "[GENERAL]\nA=1\n[X]\n[GENERAL]\nB=1\n", "GENERAL",
       "C", "3", "[GENERAL]\nA=1\n[X]\n[GENERAL]\nB=1\nC=3\n"},
      {"a key within a value is no key", "[GENERAL]\nA=PresetPath=x\n", "GENERAL", "PresetPath", "p",
       "[GENERAL]\nA=PresetPath=x\nPresetPath=p\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(set_ini_entry(c.in, c.section, c.key, c.value), c.out) << c.what;
}

class ReShadeIniFile : public ::testing::Test {
 protected:
  TestDir dir;
  // Uses dir, so it must stay below it.
  launch::reshade::Folders folders{dir.path() / "reshade", dir.path() / "res"};
  fs::path runner = dir.path() / "runner";
  void SetUp() override {
    fs::create_directories(runner);
    fs::create_directories(folders.resource_dir / "reshade");
  }
  std::string p(std::string_view name) { return (folders.reshade_dir / name).string(); }
  // Dereferences the result unchecked, so call it only after the file was written.
  std::string ini() { return *core::read_file(runner / "ReShade.ini"); }
};

TEST_F(ReShadeIniFile, ThePresetLineIsReplacedAndTheRestInserted) {
  ASSERT_TRUE(core::write_file_atomic(runner / "ReShade.ini", "[GENERAL]\nPresetPath=C:\\old.ini\n"));
  ASSERT_TRUE(launch::reshade::write_reshade_ini(runner, true, folders));
  // PresetPath keeps its place at the top because it was already there, while the other entries
  // are inserted after it. Each search path ends in a backslash and two asterisks.
  EXPECT_EQ(ini(), "[GENERAL]\nPresetPath=" + p("Tervane-Depth.ini") + "\nEffectSearchPaths=" + p("Shaders") +
                       "\\**\nTextureSearchPaths=" + p("Textures") + "\\**\n\n[SCREENSHOT]\nSavePath=" +
                       p("screenshots") + "\n");
}

TEST_F(ReShadeIniFile, MissingOrBrokenFilesStartFromTheTemplate) {
  ASSERT_TRUE(core::write_file_atomic(folders.resource_dir / "reshade" / "ReShade.ini", "[GENERAL]\nKeep=1\n"));
  // Here no PresetPath exists beforehand, so the order shows how the entries are written: effects,
  // textures, then preset. Passing false selects Tervane.ini where true gave Tervane-Depth.ini.
  const std::string want = "[GENERAL]\nKeep=1\nEffectSearchPaths=" + p("Shaders") + "\\**\nTextureSearchPaths=" +
                           p("Textures") + "\\**\nPresetPath=" + p("Tervane.ini") + "\n\n[SCREENSHOT]\nSavePath=" +
                           p("screenshots") + "\n";
  ASSERT_TRUE(launch::reshade::write_reshade_ini(runner, false, folders));
  EXPECT_EQ(ini(), want);
  // The bytes ff fe are not valid UTF-8, so the file counts as broken: it is replaced as a whole
  // from the template and the Bad line is gone.
  ASSERT_TRUE(core::write_file_atomic(runner / "ReShade.ini", "[GENERAL]\nBad=\xff\xfe\n"));
  ASSERT_TRUE(launch::reshade::write_reshade_ini(runner, false, folders));
  EXPECT_EQ(ini(), want);
  // Without the template too: the template's read error, nothing written.
  fs::remove(runner / "ReShade.ini");
  fs::remove(folders.resource_dir / "reshade" / "ReShade.ini");
  auto r = launch::reshade::write_reshade_ini(runner, false, folders);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(runner / "ReShade.ini"));
}

}  // namespace
