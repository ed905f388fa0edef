/*
 * Checks the ZIP reader on archives made by the fixture's separate writer, so an error shared by
 * writing and reading cannot hide. Archives are opened from bytes in memory, entries are found by
 * name and then read with a size limit. Damage to the directory shows when opening, damage to an
 * entry when reading it. The name check is tested apart from the archives, as a function from an
 * entry name to its path parts or to a refusal.
 */
#include "zip_reader.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "zip_fixture.hpp"

namespace {

using launch::zip::Archive;
using launch::zip::safe_parts;
using zip_fixture::File;
using zip_fixture::make_zip;

TEST(ZipReader, ReadsAnArchiveWithBytesInFrontOfIt) {
  const std::string zip = make_zip({{"a.txt", "alpha"}, {"dir/b.bin", std::string(100000, 'b')}, {"c", "gamma", true}});
  // Puts 4096 + 18 = 4114 bytes in front. Offsets inside the archive still count from its own
  // start, so the reader must work out this shift and add it.
  const std::string installer = std::string(4096, 'M') + "stub program bytes" + zip;
  auto a = Archive::open(installer);
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_EQ(a->entries().size(), 3u);
  EXPECT_EQ(a->entries()[1].name, "dir/b.bin");
  auto b = a->find("dir/b.bin");
  ASSERT_TRUE(b);
  // The limit of 1 << 20 lies well above the 100000 bytes. Further down the same entry is read
  // with a limit of 1000 and refused by name.
  EXPECT_EQ(*a->read(**b, 1 << 20), std::string(100000, 'b'));
  EXPECT_EQ(*a->read(**a->find("c"), 100), "gamma");
  EXPECT_EQ(*a->read(**a->find("a.txt"), 100), "alpha");
  EXPECT_EQ(a->find("A.TXT").error().message, "specified file not found in archive");
  EXPECT_EQ(a->read(**b, 1000).error().message, "dir/b.bin is larger than 1000 bytes");
}

TEST(ZipReader, ReadingEveryEntryReadsTheArchiveAboutOnce) {
  std::vector<File> files;
  // Stored and compressed entries take turns, so both ways of reading are covered.
  for (int i = 0; i < 3000; ++i) files.push_back({"dir/entry-" + std::to_string(i) + ".txt", "content " + std::to_string(i), i % 2 == 0});
  const std::string zip = make_zip(files);
  auto a = Archive::open(zip);
  ASSERT_TRUE(a) << a.error().message;
  ASSERT_EQ(a->entries().size(), files.size());
  // Backwards, so no entry is found by reading on from the one before.
  for (std::size_t i = files.size(); i-- > 0;) {
    auto content = a->read(a->entries()[i], 1000);
    ASSERT_TRUE(content) << i << ": " << content.error().message;
    ASSERT_EQ(*content, files[i].content);
  }
  // Walking the directory from its start for each entry would read it some 1500 times over.
  EXPECT_LT(a->bytes_read(), 4 * zip.size());
}

// Rewrites the first entry's uncompressed size in its local header and the central directory.
std::string declare_size(std::string zip, unsigned char size) {
  const auto local = zip.find("PK\x03\x04");
  const auto central = zip.find("PK\x01\x02");
  // In the ZIP format the uncompressed size is a four-byte little-endian field, 22 bytes into a
  // local header and 24 into a central one. Setting the lowest byte and clearing the other three
  // declares a size from 0 to 255.
  for (auto at : {local + 22, central + 24}) {
    zip[at] = static_cast<char>(size);
    zip[at + 1] = zip[at + 2] = zip[at + 3] = 0;
  }
  return zip;
}

TEST(ZipReader, DamagedEntriesAndArchivesAreRefused) {
  // A stored entry's bytes changed: the checksum no longer matches.
  const std::string good = make_zip({{"x.dll", "the real library bytes", true}});
  auto flipped = zip_fixture::patched(good, "the real library bytes", "the real library bytez");
  auto a = Archive::open(flipped);
  // Opening succeeds because contents are not checked until an entry is read.
  ASSERT_TRUE(a);
  EXPECT_EQ(a->read(a->entries()[0], 1000).error().message, "Invalid checksum");

  // Both headers declare a smaller size than the entry holds.
  std::string smaller = declare_size(good, 5);
  // The entry holds 22 bytes but declares 5. Reading has to stop with an error instead of
  // returning the first 5 or trusting the larger amount.
  a = Archive::open(smaller);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->read(a->entries()[0], 1000).error().message, "File is larger than its declared uncompressed size");

  EXPECT_FALSE(Archive::open("not an archive at all"));
  EXPECT_FALSE(Archive::open(""));
  // The closing record of an archive without a comment is 22 bytes long, so cutting 10 leaves it
  // incomplete and the directory cannot be located.
  EXPECT_FALSE(Archive::open(good.substr(0, good.size() - 10)));
}

TEST(ZipReader, SafeNamesOnLinuxAndWindowsAlike) {
  using V = std::vector<std::string>;
  // An empty parts value means the name is refused. Both slashes separate, and "." or empty parts
  // are dropped, but a name with nothing left, like "./.", is refused. Device names count without
  // their extension and in either case: "con.fx" is refused, "console.fx" is not. The name with a
  // zero byte is built with its length, 18, since a plain literal would end at that byte.
  struct Case {
    std::string name;
    std::optional<V> parts;
  } cases[] = {
      {"top/Shaders/a.fx", V{"top", "Shaders", "a.fx"}},
      {"top\\Textures\\deep\\b.png", V{"top", "Textures", "deep", "b.png"}},
      {"top/./Shaders//c.fxh", V{"top", "Shaders", "c.fxh"}},
      {"top/Shaders/../../etc/passwd", std::nullopt},
      {"top/..", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\Windows\\System32\\x.dll", std::nullopt},
      {"C:/Windows/x.dll", std::nullopt},
      {"c:x.dll", std::nullopt},
      {std::string("top/Shaders/a\0b.fx", 18), std::nullopt},
      {"top/Shaders/con.fx", std::nullopt},
      {"top/Shaders/COM1", std::nullopt},
      {"top/Shaders/LPT9.txt", std::nullopt},
      {"top/Shaders/console.fx", V{"top", "Shaders", "console.fx"}},
      {"top/Shaders/a:b.fx", std::nullopt},
      {"top/Shaders/what?.fx", std::nullopt},
      {"top/Shaders/trailing.", std::nullopt},
      {"top/Shaders/trailing ", std::nullopt},
      {"top/Shaders/tab\there", std::nullopt},
      {"", std::nullopt},
      {"./.", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(safe_parts(c.name), c.parts) << c.name;
}

}  // namespace
