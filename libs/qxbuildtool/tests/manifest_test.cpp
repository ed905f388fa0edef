/*
 * Pins down how a version manifest moves between JSON text, the Version record and disk: text is
 * parsed, the record is inspected, then written back and compared. Most JSON cases grow from one
 * shared open prefix, P, so a case states little beyond the members it is about. Refusals are
 * compared by their full message, which makes the wording and the reported position part of the
 * contract. Later tests take larger manifests from data files, go through real files in a
 * temporary folder, and check the helpers that build, copy and query a Version.
 */
#include "qxbuildtool/manifest.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/file_write.hpp"
#include "test_support/test_dir.hpp"

using namespace qxbuildtool;

namespace {

// Written in the hyphenated lower-case form that the writer produces, because the expected outputs
// are built from this same string. Its 36 characters also enter into the error columns expected
// below.
const std::string U = "3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2c";
// Digests as a manifest carries them.
const std::string H = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// Three distinct, well-formed digests let a case show which of two entries was kept.
const std::string H1(64, '1'), H2(64, '2'), H3(64, '3');
// A minimal manifest, left open for more members.
const std::string P = R"({"uuid":")" + U + R"(","asset_url":"a")";

// Returns "" after recording a failure, since a fatal assertion can't be used in a function that
// returns a value. Parsing the empty text then fails, which stops the calling test.
std::string data_file(const char* name) {
  auto text = core::read_file(std::filesystem::path(QXBUILDTOOL_TEST_DATA) / name);
  EXPECT_TRUE(text) << name;
  return text.value_or("");
}

// Absent members must stay unset instead of taking a default, because a member set to false or 0
// would be written out. The pretty form indents by two spaces and ends without a newline.
TEST(Manifest, MinimalManifestReadsAndWritesBackTheSameTwoKeys) {
  auto v = parse_version_manifest(P + "}");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->uuid.to_string(), U);
  EXPECT_EQ(v->asset_url, "a");
  EXPECT_FALSE(v->name || v->description || v->parent_uuid || v->hidden || v->main_file_url || v->main_file_info ||
               v->total_compressed_size || v->total_uncompressed_size);
  EXPECT_TRUE(v->bundles.empty());
  EXPECT_EQ(version_to_json(*v), P + "}");
  EXPECT_EQ(version_to_pretty_json(*v), "{\n  \"uuid\": \"" + U + "\",\n  \"asset_url\": \"a\"\n}");
}

struct Reads {
  std::string text;
  std::string written;  // compact form written back
};

// Output follows the record's own member order, not the input's: a total_compressed_size given
// before hidden is written after it. The array form relies on that same order, with bundles last,
// which is why bundles is the one value that may be left out there.
TEST(Manifest, ReadsAndNormalises) {
  const std::vector<Reads> cases = {
      // An empty bundle map is not written again; null optional members are gone.
      {P + R"(,"bundles":{}})", P + "}"},
      {P + R"(,"name":null,"description":null,"parent_uuid":null,"hidden":null,"main_file_url":null,)"
             R"("main_file_info":null,"total_compressed_size":null,"total_uncompressed_size":null})",
       P + "}"},
      // Values that are set are written, false and 0 included.
      {P + R"(,"total_compressed_size":0,"hidden":false})", P + R"(,"hidden":false,"total_compressed_size":0})"},
      // Keys the record does not define are skipped whatever they hold.
      {P + R"(,"extra":{"a":[1,[2,{"b":null}]],"c":"d"},"more":[{}]})", P + "}"},
      // Every text form of a UUID, written back in the hyphenated lower-case form.
      {R"({"uuid":"3C5E7A90-1B2D-4F6A-8C0E-9D7B5A3F1E2C","asset_url":"a"})", P + "}"},
      {R"({"uuid":"{3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2c}","asset_url":"a"})", P + "}"},
      {R"({"uuid":"3c5e7a901b2d4f6a8c0e9d7b5a3f1e2c","asset_url":"a"})", P + "}"},
      {R"({"uuid":"URN:UUID:3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2c","asset_url":"a"})", P + "}"},
      // The largest size, and a bundle without unpacked files.
      {P + R"(,"main_file_info":{"hash":")" + H + R"(","size":18446744073709551615}})",
       P + R"(,"main_file_info":{"hash":")" + H + R"(","size":18446744073709551615}})"},
      {P + R"(,"bundles":{"b":{"compressed_info":{"hash":")" + H + R"(","size":1},"uncompressed_info":{}}}})",
       P + R"(,"bundles":{"b":{"compressed_info":{"hash":")" + H + R"(","size":1},"uncompressed_info":{}}}})"},
      // A bundle named twice keeps its later entry.
      {P + R"(,"bundles":{"b":{"compressed_info":{"hash":")" + H1 + R"(","size":1},"uncompressed_info":{}},)"
             R"("b":{"compressed_info":{"hash":")" + H2 + R"(","size":2},"uncompressed_info":{"f":{"hash":")" + H3 + R"(","size":3}}}}})",
       P + R"(,"bundles":{"b":{"compressed_info":{"hash":")" + H2 + R"(","size":2},"uncompressed_info":{"f":{"hash":")" + H3 + R"(","size":3}}}}})"},
      // Whitespace after the value.
      {P + "}\n\n\r\n\t ", P + "}"},
      // The array form: ten values read with no bundles, eleven with them.
      {"[\"" + U + R"(","a",null,null,null,null,null,null,null,null])", P + "}"},
      {"[\"" + U + R"(","a","n",null,null,true,null,{"hash":")" + H + R"(","size":1},null,7,{}])",
       P + R"(,"name":"n","hidden":true,"main_file_info":{"hash":")" + H + R"(","size":1},"total_uncompressed_size":7})"},
      {P + R"(,"main_file_info":[")" + H + R"(",5]})", P + R"(,"main_file_info":{"hash":")" + H + R"(","size":5}})"},
  };
  for (const auto& c : cases) {
    auto v = parse_version_manifest(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message;
    EXPECT_EQ(version_to_json(*v), c.written) << c.text;
  }
}

struct Fails {
  std::string text;
  std::string error;
};

// Columns are one-based. P is 62 bytes long, so `,"bundles":null` adds 15 and the fault is
// reported at 77, the end of the null. For a second value after the manifest, the closing brace is
// column 63, the space 64 and the offending character 65. A missing field is reported at the brace
// that closes its object. Changing P or U shifts nearly all of these numbers.
TEST(Manifest, FailuresNameTheFaultAndItsPosition) {
  // Sizes are unsigned 64-bit integers. The largest one is accepted in the test above; one more no
  // longer fits, is read as a floating point number and is refused for its type. 1e3 is refused
  // the same way although its value is whole. In the array form nine values are too few, while a
  // twelfth is reported as trailing characters.
  const std::vector<Fails> cases = {
      {P + R"(,"bundles":null})", "invalid type: null, expected a map at line 1 column 77"},
      {P + R"(,"uuid":")" + U + "\"}", "duplicate field `uuid` at line 1 column 69"},
      {P + R"(,"bundles":{"b":{"compressed_info":{"hash":"h","size":1}}}})",
       "missing field `uncompressed_info` at line 1 column 119"},
      {R"({"asset_url":"a"})", "missing field `uuid` at line 1 column 17"},
      {R"({"uuid":")" + U + "\"}", "missing field `asset_url` at line 1 column 47"},
      {P + R"(,"main_file_info":{"hash":"h","size":-1}})", "invalid value: integer `-1`, expected u64 at line 1 column 101"},
      {P + R"(,"main_file_info":{"hash":"h","size":1.5}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 102"},
      {P + R"(,"main_file_info":{"hash":"h","size":1e3}})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 102"},
      {P + R"(,"main_file_info":{"hash":"h","size":18446744073709551616}})",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 119"},
      {P + R"(,"hidden":"false"})", "invalid type: string \"false\", expected a boolean at line 1 column 79"},
      {P + R"(,"name":5})", "invalid type: integer `5`, expected a string at line 1 column 71"},
      {P + R"(,"total_compressed_size":"5"})", "invalid type: string \"5\", expected u64 at line 1 column 90"},
      {P + R"(,"parent_uuid":"zz"})",
       "UUID parsing failed: invalid length: expected 32 or 36 characters, found 2 at line 1 column 81"},
      {R"({"uuid":"3c5e7a90-1b2d-4f6a-8c0e-9d7b5a3f1e2","asset_url":"a"})",
       "UUID parsing failed: invalid length: expected 32 or 36 characters, found 35 at line 1 column 45"},
      {P + "} {}", "trailing characters at line 1 column 65"},
      {P + "}\nx", "trailing characters at line 2 column 1"},
      {"\xef\xbb\xbf" + P + "}", "expected value at line 1 column 1"},
      {"[\"" + U + R"(","a",null,null,null,null,null,null,null])",
       "invalid length 9, expected struct Version with 11 elements at line 1 column 79"},
      {"[\"" + U + R"(","a",null,null,null,null,null,null,null,null,{},null])",
       "trailing characters at line 1 column 88"},
      {P + R"(,"main_file_info":["h"]})", "invalid length 1, expected struct FileInfo with 2 elements at line 1 column 85"},
      {P + R"(,"bundles":{"b":[["h",1]]}})", "invalid length 1, expected struct BundleInfo with 2 elements at line 1 column 87"},
      {R"("a manifest")", "invalid type: string \"a manifest\", expected struct Version at line 1 column 12"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {P, "EOF while parsing an object at line 1 column 62"},
  };
  for (const auto& c : cases) {
    auto v = parse_version_manifest(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().message, c.error) << c.text;
  }
}

// A manifest whose every digest is `hash`, with the given bundles and unpacked files per bundle.
std::string with_bundles(std::size_t bundles, std::size_t files_each, const std::string& hash = H) {
  // The text begins with P and a comma, which lets a caller cut both off and splice the bundles
  // behind other members.
  std::string out = P + R"(,"bundles":{)";
  for (std::size_t b = 0; b < bundles; ++b) {
    if (b) out += ',';
    // Names are numbered to keep them distinct, because a bundle named twice keeps just its later
    // entry and would not add to the size of the map.
    out += "\"b" + std::to_string(b) + R"(":{"compressed_info":{"hash":")" + hash + R"(","size":1},"uncompressed_info":{)";
    for (std::size_t f = 0; f < files_each; ++f)
      out += (f ? ",\"f" : "\"f") + std::to_string(f) + R"(":{"hash":")" + hash + R"(","size":1})";
    out += "}}";
  }
  return out + "}}";
}

// Digests are turned to lower case while parsing. That matters later, because file_info_mismatch
// compares digest text exactly and would report an upper-case digest as a bad hash.
TEST(Manifest, ADigestMustBeSixtyFourHexDigitsAndUpperCaseIsTheSameDigest) {
  const std::string upper = "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855";
  // The substr drops P and the comma after it, leaving `"bundles":{...}}` to follow the main
  // file's member. One text thus covers all three places that hold a digest.
  auto v = parse_version_manifest(P + R"(,"main_file_info":{"hash":")" + upper + R"(","size":0},)" +
                                  with_bundles(1, 1, upper).substr(P.size() + 1));
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->main_file_info->hash, H);
  EXPECT_EQ(v->bundles.at("b0").compressed_info.hash, H);
  EXPECT_EQ(v->bundles.at("b0").uncompressed_info.at("f0").hash, H);

  const std::string main = P + R"(,"main_file_info":{"hash":"%","size":0}})";
  const std::string bundle = P + R"(,"bundles":{"lvl":{"compressed_info":{"hash":"%","size":0},"uncompressed_info":{}}}})";
  const std::string file = P + R"(,"bundles":{"lvl":{"compressed_info":{"hash":")" + H +
                           R"(","size":0},"uncompressed_info":{"data1":{"hash":"%","size":0}}}}})";
  // Takes the template by value, so it can be filled again for the next digest. Each template must
  // hold one '%', as replace throws when find comes back with npos.
  auto put = [](std::string text, const std::string& hash) { return text.replace(text.find('%'), 1, hash); };
  // Near misses: lengths 0, 1, 63 and 65, then texts of 64 bytes that hold something other than a
  // hex digit. The accented letter takes two bytes in UTF-8, so 62 + 2 makes 64 and a check of the
  // byte length alone would let it pass.
  const std::vector<std::string> bad = {"", "h", H.substr(1), H + "0", H.substr(1) + "g", H.substr(1) + " ",
                                         H.substr(2) + "\u00e9", std::string(64, 'z')};
  for (const auto& hash : bad) {
    for (const auto& [text, of] : {std::pair{main, std::string("the main file")}, std::pair{bundle, std::string("bundle `lvl`")},
                                   std::pair{file, std::string("`data1` in bundle `lvl`")}}) {
      auto r = parse_version_manifest(put(text, hash));
      ASSERT_FALSE(r) << hash << " in " << of;
      EXPECT_EQ(r.error().message, "Invalid hash of " + of + ": expected 64 hexadecimal digits") << hash;
    }
  }
}

// Limits are inclusive: each pair of cases has one text exactly at a limit, which is accepted, and
// one beyond it.
TEST(Manifest, CountsAndSizePastTheirLimitsAreRefused) {
  struct Case {
    std::string text, error;
  };
  // Unpacked files are counted over all bundles together: 10 bundles of 10000 files make 100000
  // and pass, 11 make 110000. Those texts run to about 10 MB, below the byte limit, so the count
  // is what refuses them. In the last pair P, the brace and the spaces add up to exactly the byte
  // limit, then to one more. Trailing whitespace is legal JSON, so length is the sole fault.
  const std::vector<Case> cases = {
      {with_bundles(max_manifest_bundles, 0), ""},
      {with_bundles(max_manifest_bundles + 1, 0), "Manifest lists 20001 bundles, more than the limit of 20000"},
      {with_bundles(10, max_manifest_files / 10), ""},
      {with_bundles(11, max_manifest_files / 10), "Manifest lists 110000 unpacked files, more than the limit of 100000"},
      {P + "}" + std::string(max_manifest_bytes - P.size() - 1, ' '), ""},
      {P + "}" + std::string(max_manifest_bytes - P.size(), ' '), "Manifest is larger than the 16 MiB limit"},
  };
  for (const auto& c : cases) {
    auto v = parse_version_manifest(c.text);
    // An empty expected error stands for acceptance. The message gives the length because the text
    // itself can be megabytes long.
    EXPECT_EQ(v ? "" : v.error().message, c.error) << c.text.size() << " bytes";
  }

  // A file is judged by its size before it is read.
  TestDir dir;
  const auto path = dir.path() / "big.json";
  {
    // The inner scope closes the stream, so the full length is on disk before the file is loaded.
    std::ofstream out(path, std::ios::binary);
    out << P << "}";
    // Writing one byte at this offset makes the file one byte larger than the limit without having
    // to write what lies between.
    out.seekp(static_cast<std::streamoff>(max_manifest_bytes));
    out << ' ';
  }
  auto loaded = load_version_manifest(path);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message, "Manifest is larger than the 16 MiB limit");
}

// Reading the golden file and writing it again must change nothing. Its description mixes a
// non-ASCII character, quotes and a backslash, so the byte comparison covers unescaping as well as
// escaping.
TEST(Manifest, GoldenPrettyFileIsWrittenByteForByte) {
  const std::string golden = data_file("full_manifest.json");
  auto v = parse_version_manifest(golden);
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ(v->name, "Winter build");
  EXPECT_EQ(v->description, "Neige \xe2\x80\x94 \"hiver\" \\ 2");
  EXPECT_EQ(v->parent_uuid->to_string(), "0a1b2c3d-4e5f-4a6b-9c8d-7e6f5a4b3c2d");
  // The member is optional, and an unset optional does not equal false, so this also proves that
  // the value was present.
  EXPECT_EQ(v->hidden, false);
  EXPECT_EQ(v->main_file_info->size, 31457280u);
  ASSERT_EQ(v->bundles.size(), 2u);
  EXPECT_TRUE(v->bundles.at("empty").uncompressed_info.empty());
  EXPECT_EQ(v->bundles.at("level1").uncompressed_info.at("data2").size, 8388608u);
  EXPECT_EQ(version_to_pretty_json(*v), golden);

  // The same manifest with its keys shuffled, unknown keys, other UUID forms and escapes.
  auto messy = parse_version_manifest(data_file("messy_manifest.json"));
  ASSERT_TRUE(messy) << messy.error().message;
  // Equality of the records shows that reading normalises; the text comparison after it shows that
  // nothing of the messy layout survives into the output.
  EXPECT_EQ(*messy, *v);
  EXPECT_EQ(version_to_pretty_json(*messy), golden);
}

TEST(Manifest, ReadWriteReadRoundTrip) {
  auto v = parse_version_manifest(data_file("messy_manifest.json"));
  ASSERT_TRUE(v);
  // Both written forms have to lead back to the same record, so neither may drop a value that the
  // other keeps.
  for (const std::string& text : {version_to_pretty_json(*v), version_to_json(*v)}) {
    auto again = parse_version_manifest(text);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, *v);
  }
}

TEST(Manifest, SaveAndLoadFiles) {
  TestDir dir;
  auto path = dir.path() / "m.json";
  {
    std::ofstream old(path);
    old << std::string(5000, 'x');  // a longer old content is replaced whole
  }
  auto v = parse_version_manifest(data_file("full_manifest.json"));
  ASSERT_TRUE(v);
  ASSERT_TRUE(save_version_manifest(*v, path));
  auto text = core::read_file(path);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, data_file("full_manifest.json"));
  // The saved file ends at the closing brace, without a newline, just like the pretty text.
  EXPECT_EQ(text->back(), '}');
  auto loaded = load_version_manifest(path);
  ASSERT_TRUE(loaded) << loaded.error().message;
  EXPECT_EQ(*loaded, *v);

  auto missing = load_version_manifest(dir.path() / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  // A lone 0xE9 byte is not valid UTF-8. The JSON around it is well formed, so the refusal comes
  // from the encoding alone.
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "latin1.json", P + ",\"name\":\"caf\xe9\"}"));
  auto latin1 = load_version_manifest(dir.path() / "latin1.json");
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().message, "stream did not contain valid UTF-8");

  // The unknown key would be skipped, but its value must still be valid JSON. On the second line
  // `"size": ` fills eight columns, which puts the stray brace at column 9.
  ASSERT_TRUE(core::write_file_atomic(dir.path() / "broken.json", P + ",\n\"size\": }"));
  auto broken = load_version_manifest(dir.path() / "broken.json");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message, "expected value at line 2 column 9");

  auto no_folder = save_version_manifest(*v, dir.path() / "absent" / "m.json");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message, "No such file or directory (os error 2)");
  // A failed save must not leave a newly made folder behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "absent"));
}

// Just one slash is removed, so a doubled one keeps its first, and a lone "/" becomes empty. The
// stored asset_url is left as given; the slash goes when the value is asked for.
TEST(Manifest, AssetUrlLosesOneTrailingSlash) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {{"http://h/b/", "http://h/b"}, {"http://h/b//", "http://h/b/"}, {"http://h/b", "http://h/b"},
                        {"", ""},                     {"/", ""}};
  for (const auto& c : cases) {
    Version v;
    v.asset_url = c.url;
    EXPECT_EQ(get_asset_url(v), c.expected) << c.url;
  }
}

TEST(Manifest, NewVersionKeepsWhatItIsGiven) {
  Version a = new_version("http://h/b/", "Name");
  Version b = new_version("http://h/b/", std::nullopt);
  EXPECT_EQ(a.asset_url, "http://h/b/");
  EXPECT_EQ(get_asset_url(a), "http://h/b");
  EXPECT_EQ(a.name, "Name");
  EXPECT_FALSE(b.name);
  EXPECT_NE(a.uuid, b.uuid);
  // Index 14 is the first digit of the third group: eight digits, a hyphen, four digits and
  // another hyphen come before it.
  EXPECT_EQ(a.uuid.to_string()[14], '4');  // a random (version 4) identifier
  EXPECT_FALSE(a.description || a.parent_uuid || a.hidden || a.main_file_url || a.main_file_info ||
               a.total_compressed_size || a.total_uncompressed_size);
  EXPECT_TRUE(a.bundles.empty());

  EXPECT_FALSE(get_main_file_url(a));
  // The surrounding spaces show that the URL is stored without trimming.
  set_main_file_url(a, " http://m/main.unity3d ");
  EXPECT_EQ(get_main_file_url(a), " http://m/main.unity3d ");
  Version c = clone_version(a);
  EXPECT_EQ(c, a);
  // The clone has a bundle map of its own, so filling it must leave the source's map empty.
  c.bundles["x"] = {};
  EXPECT_TRUE(a.bundles.empty());
}

}  // namespace
