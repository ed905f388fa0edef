// Feeds arbitrary bytes through the request-head parser and the upstream request builder: whatever a
// client sends, the head sent upstream holds no CR or LF but the line ends.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "pelrox/http.hpp"

using namespace pelrox;

static void check_head(const std::string& head) {
  // Every CR is followed by LF and every LF preceded by CR; the head ends with one empty line.
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\r' && (i + 1 >= head.size() || head[i + 1] != '\n')) std::abort();
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) std::abort();
  }
  if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) std::abort();
  if (head.find("\r\n\r\n") != head.size() - 4) std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> rest(data, size);
  HttpRequest req;
  bool first = true;
  for (;;) {
    auto scan = scan_line(rest, max_request_line);
    if (scan.state != LineScan::State::line) return 0;
    std::string_view line(reinterpret_cast<const char*>(rest.data()), scan.length);
    rest = rest.subspan(scan.length + 2);
    if (first) {
      auto rl = http::parse_request_line(line);
      if (!rl) return 0;
      req.method = rl->method;
      req.target = rl->target;
      req.version = rl->version;
      first = false;
      continue;
    }
    if (line.empty()) break;
    auto h = http::parse_header_line(line);
    if (!h) return 0;
    if (*h) req.headers.push_back(**h);
  }
  if (auto cl = find_header(req, "content-length")) (void)http::parse_content_length(*cl);
  if (auto auth = find_header(req, "proxy-authorization")) (void)http::decode_basic_credentials(*auth);
  static const std::string base = "http://assets.example/base";
  for (const std::string* b : {&base, static_cast<const std::string*>(nullptr)}) {
    auto plan = http::plan_forward(req, b);
    if (plan) check_head(plan->head);
  }
  return 0;
}
