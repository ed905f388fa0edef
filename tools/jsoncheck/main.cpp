// jsoncheck FILE: exits 0 when FILE holds one valid JSON document; otherwise prints the reader's
// error text (with its position) on one line and exits 1. A usage error exits 2.
#include <cstdio>
#include <string>

#include "core/file_write.hpp"
#include "core/json.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: jsoncheck FILE\n");
    return 2;
  }
  auto text = core::read_file(argv[1]);
  if (!text) {
    std::printf("%s\n", text.error().message.c_str());
    return 1;
  }
  auto doc = core::json::Document::parse(*text);
  if (!doc) {
    std::printf("%s\n", doc.error().message.c_str());
    return 1;
  }
  return 0;
}
