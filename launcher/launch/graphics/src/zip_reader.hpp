#pragma once
// Reads ZIP archives held in memory, also when other bytes stand in front of the archive (an
// installer with an archive appended). Every entry read is checked against its declared size and
// its CRC-32.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace launch::zip {

struct Entry {
  std::string name;  // as stored
  std::uint64_t size = 0;
  std::uint64_t compressed_size = 0;
  std::uint32_t crc = 0;
  int method = 0;
  bool encrypted = false;
  std::uint64_t index = 0;
  std::uint64_t directory_offset = 0;  // of its central directory record, to go back to it directly
};

class Archive {
 public:
  // data must outlive the archive.
  static core::Result<Archive> open(std::string_view data);
  ~Archive();
  Archive(Archive&&) noexcept;
  Archive& operator=(Archive&&) noexcept;

  const std::vector<Entry>& entries() const { return entries_; }
  // The entry stored under exactly this name: "specified file not found in archive" otherwise.
  core::Result<const Entry*> find(std::string_view name) const;
  // The whole content, refused above `limit` bytes ("Invalid checksum", "File is larger than its
  // declared uncompressed size").
  core::Result<std::string> read(const Entry& entry, std::uint64_t limit);
  // Bytes of the archive read so far (the directory and entries), for judging what reading costs.
  std::uint64_t bytes_read() const;

  struct Impl;

 private:
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::vector<Entry> entries_;
};

// The parts of an entry's name when it is safe to write on Linux and on Windows alike: "/" and "\"
// separate parts, empty and "." parts are dropped; a "..", a leading separator, a drive letter, a
// NUL, a character Windows refuses, a reserved device name or a trailing dot or blank make the
// name unsafe (nothing).
std::optional<std::vector<std::string>> safe_parts(std::string_view name);

}  // namespace launch::zip
