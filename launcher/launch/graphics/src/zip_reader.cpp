/*
 * Opens a ZIP archive that lies in memory and hands out entry contents once their size and CRC-32
 * match the directory. Archive::open gives minizip callbacks over a MemFile, walks the central
 * directory once and notes where each entry's record lies. Archive::read jumps back to that
 * record, takes the raw bytes through minizip and inflates them with zlib. Both work on the one
 * minizip handle and the one position in MemFile, so two reads of the same Archive must not
 * overlap. safe_parts stands apart: open and read keep names as stored, and a caller that writes
 * entries to disk has to run the names through it.
 */
#include "zip_reader.hpp"

#include <minizip/unzip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>

namespace launch::zip {
namespace {

// minizip reads through these callbacks; the archive lives in memory.
struct MemFile {
  const char* data = nullptr;
  std::uint64_t size = 0;
  std::uint64_t pos = 0;
  // Grows with what mem_read copies and is not lowered by a seek, so reading the same bytes twice
  // counts twice and the total can exceed size.
  std::uint64_t bytes_read = 0;
};

// The opaque pointer is the MemFile itself and doubles as the stream; nothing is allocated, so
// mem_close has nothing to free.
voidpf ZCALLBACK mem_open(voidpf opaque, const void*, int) { return opaque; }

uLong ZCALLBACK mem_read(voidpf, voidpf stream, void* buf, uLong size) {
  auto* f = static_cast<MemFile*>(stream);
  // Clamping pos to size first keeps the unsigned subtraction from wrapping. With size 100 and pos
  // 90, a request for 20 copies 10, and the short count tells minizip that the data ended.
  const std::uint64_t n = std::min<std::uint64_t>(size, f->size - std::min(f->pos, f->size));
  std::memcpy(buf, f->data + f->pos, n);
  f->pos += n;
  f->bytes_read += n;
  return static_cast<uLong>(n);
}

uLong ZCALLBACK mem_write(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK mem_tell(voidpf, voidpf stream) { return static_cast<MemFile*>(stream)->pos; }

long ZCALLBACK mem_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  auto* f = static_cast<MemFile*>(stream);
  std::uint64_t base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = f->pos; break;
    case ZLIB_FILEFUNC_SEEK_END: base = f->size; break;
    default: return -1;
  }
  // Testing offset alone first keeps the sum from wrapping, and also refuses a negative offset
  // that became a huge unsigned one. With size 100 and pos 90, a relative seek by 10 lands on the
  // end and is allowed; 11 is refused and pos stays.
  if (offset > f->size || base + offset > f->size) return -1;
  f->pos = base + offset;
  return 0;
}

int ZCALLBACK mem_close(voidpf, voidpf) { return 0; }
int ZCALLBACK mem_error(voidpf, voidpf) { return 0; }

std::string unz_text(int code) {
  switch (code) {
    case UNZ_BADZIPFILE: return "invalid Zip archive: bad archive structure";
    case UNZ_CRCERROR: return "Invalid checksum";
    case UNZ_ERRNO: return "I/O error while reading the archive";
    default: return "invalid Zip archive (error " + std::to_string(code) + ")";
  }
}

// Inflates raw deflate data into at most `size` + 1 bytes, so a longer stream is noticed.
core::Result<std::string> inflate_raw(std::string_view in, std::uint64_t size) {
  std::string out;
  out.resize(size + 1);
  z_stream z{};
  // Negative window bits select raw deflate without a zlib header or trailer, which is how ZIP
  // stores it.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return core::fail("Failed to start decompressing");
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  std::uint64_t room = out.size();
  int rc = Z_OK;
  // avail_out is 32-bit: feed the output in pieces.
  while (true) {
    const auto piece = static_cast<uInt>(std::min<std::uint64_t>(room, 1u << 30));
    z.avail_out = piece;
    rc = inflate(&z, Z_NO_FLUSH);
    // What inflate left unused is still room: a piece of 1000 with 300 left over lowers room by
    // 700.
    room -= piece - z.avail_out;
    if (rc == Z_STREAM_END || rc != Z_OK || room == 0) break;
    // All input is used and output space remains, so another call could make no progress. rc is
    // still Z_OK here, which reports the truncated stream as corrupt below.
    if (z.avail_in == 0 && z.avail_out != 0) break;
  }
  const std::uint64_t produced = out.size() - room;
  inflateEnd(&z);
  // Comes before the rc test because a full buffer can stop the loop with rc at Z_OK. For a
  // declared size of 10 the buffer holds 11, and an eleventh byte means too large. Fewer than 10
  // passes here and is caught by the caller's size check.
  if (produced > size) return core::fail("File is larger than its declared uncompressed size");
  if (rc != Z_STREAM_END) return core::fail("invalid Zip archive: corrupt deflate stream");
  out.resize(produced);
  return out;
}

// Blanks at the end of the stem are dropped and case is folded, so "con .txt" becomes "CON" and is
// refused, while "CONSOLE" matches nothing.
bool reserved_device_name(std::string_view part) {
  // The stem before the first dot decides: "con.txt" is as reserved as "CON".
  std::string stem(part.substr(0, part.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(), [](unsigned char c) { return std::toupper(c); });
  static constexpr std::array<std::string_view, 4> fixed = {"CON", "PRN", "AUX", "NUL"};
  if (std::find(fixed.begin(), fixed.end(), stem) != fixed.end()) return true;
  // Exactly four characters: "COM1" is reserved, "COM10" is not.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

// The part must not be empty, since back() is called on it; safe_parts skips empty parts first.
// Bytes from 128 up pass, so UTF-8 names are accepted.
bool valid_windows_part(std::string_view part) {
  for (unsigned char c : part) {
    if (c < 32 || std::strchr("<>:\"|?*", c)) return false;
  }
  if (part.back() == '.' || part.back() == ' ') return false;
  return !reserved_device_name(part);
}

}  // namespace

// Kept on the heap because minizip holds the address of file: moving an Archive moves only the
// pointer to Impl. The destructor closes the handle while file still exists.
struct Archive::Impl {
  MemFile file;
  unzFile unz = nullptr;
  ~Impl() {
    if (unz) unzClose(unz);
  }
};

Archive::Archive(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here and not in the header because destroying the unique_ptr needs the complete Impl.
Archive::~Archive() = default;
Archive::Archive(Archive&&) noexcept = default;
Archive& Archive::operator=(Archive&&) noexcept = default;

core::Result<Archive> Archive::open(std::string_view data) {
  auto impl = std::make_unique<Impl>();
  impl->file = {data.data(), data.size(), 0};
  zlib_filefunc64_def io{};
  io.zopen64_file = mem_open;
  io.zread_file = mem_read;
  io.zwrite_file = mem_write;
  io.ztell64_file = mem_tell;
  io.zseek64_file = mem_seek;
  io.zclose_file = mem_close;
  io.zerror_file = mem_error;
  io.opaque = &impl->file;
  impl->unz = unzOpen2_64("memory", &io);
  if (!impl->unz) return core::fail("invalid Zip archive: Could not find central directory end");
  // From here the Archive owns the handle, so each early return below closes it. One bad directory
  // record refuses the whole archive.
  Archive a(std::move(impl));
  std::uint64_t index = 0;
  for (int rc = unzGoToFirstFile(a.impl_->unz); rc != UNZ_END_OF_LIST_OF_FILE; rc = unzGoToNextFile(a.impl_->unz)) {
    if (rc != UNZ_OK) return core::fail(unz_text(rc));
    unz_file_info64 info{};
    // Asked twice: this call yields the name's length, the next one fills a buffer of just that
    // size. A NUL inside the name is kept, and safe_parts refuses it later.
    if (rc = unzGetCurrentFileInfo64(a.impl_->unz, &info, nullptr, 0, nullptr, 0, nullptr, 0); rc != UNZ_OK)
      return core::fail(unz_text(rc));
    Entry e;
    e.name.resize(info.size_filename);
    if (rc = unzGetCurrentFileInfo64(a.impl_->unz, &info, e.name.data(), info.size_filename, nullptr, 0,
                                     nullptr, 0);
        rc != UNZ_OK)
      return core::fail(unz_text(rc));
    e.size = info.uncompressed_size;
    e.compressed_size = info.compressed_size;
    e.crc = static_cast<std::uint32_t>(info.crc);
    e.method = static_cast<int>(info.compression_method);
    e.encrypted = (info.flag & 1u) != 0;
    e.index = index++;
    unz64_file_pos at{};
    if (rc = unzGetFilePos64(a.impl_->unz, &at); rc != UNZ_OK) return core::fail(unz_text(rc));
    e.directory_offset = at.pos_in_zip_directory;
    a.entries_.push_back(std::move(e));
  }
  return a;
}

// Linear and case-sensitive; of duplicate names the first in the directory wins. The pointer leads
// into entries_ and must not outlive them.
core::Result<const Entry*> Archive::find(std::string_view name) const {
  for (const auto& e : entries_)
    if (e.name == name) return &e;
  return core::fail("specified file not found in archive");
}

core::Result<std::string> Archive::read(const Entry& entry, std::uint64_t limit) {
  // The declared sizes come from the archive and may be any number, so they are bounded before
  // memory is reserved: the output by limit, the raw bytes by the archive's own size.
  if (entry.size > limit) return core::fail("{} is larger than {} bytes", entry.name, limit);
  if (entry.encrypted) return core::fail("Password required to decrypt file");
  if (entry.method != 0 && entry.method != Z_DEFLATED) return core::fail("Compression method not supported");
  if (entry.compressed_size > impl_->file.size) return core::fail("invalid Zip archive: entry larger than the archive");
  // Straight back to the entry's directory record (walking the directory again for every entry
  // would make reading them all quadratic); the raw (still compressed) bytes are read and
  // inflated here, so the declared size and the checksum are checked by us.
  unzFile unz = impl_->unz;
  const unz64_file_pos at{entry.directory_offset, entry.index};
  int rc = unzGoToFilePos64(unz, &at);
  if (rc != UNZ_OK) return core::fail(unz_text(rc));
  int method = 0, level = 0;
  // The final 1 asks for raw bytes. method and level are merely filled in; entry.method from the
  // directory decides what follows.
  if (rc = unzOpenCurrentFile2(unz, &method, &level, 1); rc != UNZ_OK) return core::fail(unz_text(rc));
  std::string raw(entry.compressed_size, '\0');
  std::uint64_t got = 0;
  while (got < raw.size()) {
    const auto want = static_cast<unsigned>(std::min<std::uint64_t>(raw.size() - got, 1u << 30));
    const int n = unzReadCurrentFile(unz, raw.data() + got, want);
    if (n < 0) {
      unzCloseCurrentFile(unz);
      return core::fail(unz_text(n));
    }
    // Without this an entry that ends early would loop forever; got then falls short and the entry
    // is refused below.
    if (n == 0) break;
    got += static_cast<std::uint64_t>(n);
  }
  unzCloseCurrentFile(unz);
  if (got != raw.size()) return core::fail("invalid Zip archive: entry cut short");

  std::string content;
  if (entry.method == 0) {
    if (raw.size() > entry.size) return core::fail("File is larger than its declared uncompressed size");
    if (raw.size() < entry.size) return core::fail("invalid Zip archive: entry cut short");
    content = std::move(raw);
  } else {
    auto inflated = inflate_raw(raw, entry.size);
    if (!inflated) return std::unexpected(inflated.error());
    content = std::move(*inflated);
  }
  // Catches a deflate stream that ends properly but early, such as 8 bytes where 10 were declared.
  if (content.size() != entry.size) return core::fail("invalid Zip archive: entry cut short");
  std::uint64_t crc = crc32_z(0L, Z_NULL, 0);
  // crc32_z takes a size_t length, so large content needs no splitting as it would with crc32's
  // 32-bit length.
  crc = crc32_z(crc, reinterpret_cast<const Bytef*>(content.data()), content.size());
  if (static_cast<std::uint32_t>(crc) != entry.crc) return core::fail("Invalid checksum");
  return content;
}

std::uint64_t Archive::bytes_read() const { return impl_->file.bytes_read; }

std::optional<std::vector<std::string>> safe_parts(std::string_view name) {
  if (name.empty() || name.find('\0') != std::string_view::npos) return std::nullopt;
  // Must be refused explicitly: the empty part before a leading separator would be dropped below,
  // turning "/etc" into the relative "etc".
  if (name.front() == '/' || name.front() == '\\') return std::nullopt;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':') return std::nullopt;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // start may equal the size after a trailing separator: "a/" gives "a", then an empty part that
  // is dropped. So a folder entry yields the same parts as a file of that name, and "a//./b\c"
  // yields a, b, c.
  while (start <= name.size()) {
    const std::size_t end = name.find_first_of("/\\", start);
    const std::string_view part = name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // Refused outright, not resolved: "a/../b" is unsafe even though it would stay inside the
    // target.
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") {
      if (!valid_windows_part(part)) return std::nullopt;
      parts.emplace_back(part);
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (parts.empty()) return std::nullopt;
  return parts;
}

}  // namespace launch::zip
