/*
 * Holds a process's environment settings in a vector sorted by case-folded name, and owns the
 * descriptors its streams go to. Both set and find search with the same comparison, so the order
 * one keeps is what the other relies on. Copies of a Stdio share one File, and the last to go
 * closes the descriptor.
 */
#include "launch/process_command.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/file_write.hpp"

namespace launch {

namespace {

// Folding to upper case puts '_' (0x5F) after the letters; lower case would put it before them.
char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Case-insensitive three-way comparison of two names.
int compare_names(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Unsigned, so bytes from 0x80 up sort after ASCII.
    const auto ca = static_cast<unsigned char>(fold(a[i])), cb = static_cast<unsigned char>(fold(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

void EnvSettings::set(std::string name, std::string value) {
  auto it = std::lower_bound(list_.begin(), list_.end(), name,
                             [](const EnvSetting& s, const std::string& n) { return compare_names(s.name, n) < 0; });
  if (it != list_.end() && compare_names(it->name, name) == 0) {
    // The first spelling stays: b=1, then B=4, leaves b=4.
    it->value = std::move(value);
    return;
  }
  list_.insert(it, EnvSetting{std::move(name), std::move(value)});
}

const std::string* EnvSettings::find(std::string_view name) const {
  auto it = std::lower_bound(list_.begin(), list_.end(), name,
                             [](const EnvSetting& s, std::string_view n) { return compare_names(s.name, n) < 0; });
  if (it != list_.end() && compare_names(it->name, name) == 0) return &it->value;
  return nullptr;
}

struct Stdio::File {
  int fd;
  explicit File(int f) : fd(f) {}
  // A copy would close the descriptor twice.
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { ::close(fd); }
};

core::Result<Stdio> Stdio::create_file(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return core::fail(core::os_error_text(errno));
  return Stdio(Kind::file, std::make_shared<const File>(fd));
}

// Takes over fd: the caller must not close it.
Stdio Stdio::adopt(int fd) { return Stdio(Kind::file, std::make_shared<const File>(fd)); }

int Stdio::fd() const { return file_ ? file_->fd : -1; }

}  // namespace launch
