#pragma once
// ZIP archives for tests, written with minizip's own writer (not the reader under test).
#include <minizip/zip.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/file_write.hpp"
#include "test_support/test_dir.hpp"

namespace zip_fixture {

struct File {
  std::string name;
  std::string content;
  bool stored = false;  // true: no compression, so the bytes can be found and patched
};

inline std::string make_zip(const std::vector<File>& files) {
  TestDir dir;
  const auto path = dir.path() / "fixture.zip";
  zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  for (const auto& f : files) {
    zip_fileinfo info{};
    zipOpenNewFileInZip64(zf, f.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, f.stored ? 0 : Z_DEFLATED,
                          f.stored ? 0 : 6, 0);
    zipWriteInFileInZip(zf, f.content.data(), static_cast<unsigned>(f.content.size()));
    zipCloseFileInZip(zf);
  }
  zipClose(zf, nullptr);
  return *core::read_file(path);
}

// Replaces the first occurrence of `from` in the archive's bytes.
inline std::string patched(std::string bytes, const std::string& from, const std::string& to) {
  auto at = bytes.find(from);
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

}  // namespace zip_fixture
