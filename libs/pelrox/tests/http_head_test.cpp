#include <gtest/gtest.h>

#include "pelrox/http.hpp"

namespace {

using namespace pelrox;
using namespace pelrox::http;

TEST(RequestLine, SplitsAtUnicodeWhiteSpaceAndNeedsThreeWords) {
  auto r = parse_request_line("GET  /a\xC2\xA0HTTP/1.1 extra");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->target, "/a");
  EXPECT_EQ(r->version, "HTTP/1.1");
  for (const char* bad : {"GET /", "", "   ", "GET\r/ HTTP/1.1", "GET / HTTP/1.1\n", "GET /\x01 HTTP/1.1",
                          "GET /\x7F HTTP/1.1"}) {
    auto e = parse_request_line(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().text(), "Invalid HTTP request: Invalid HTTP request line");
  }
}

TEST(HeaderLine, TrimsSplitsAtFirstColonAndRefusesControls) {
  auto h = parse_header_line("  X-Thing \t: a:b:c  ");
  ASSERT_TRUE(h && *h);
  EXPECT_EQ((*h)->name, "X-Thing");
  EXPECT_EQ((*h)->lower_name, "x-thing");
  EXPECT_EQ((*h)->value, "a:b:c");
  auto dropped = parse_header_line("no colon here");
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(*dropped);
  auto empty_name = parse_header_line(": v");
  ASSERT_TRUE(empty_name && *empty_name);
  EXPECT_EQ((*empty_name)->name, "");
  for (const std::string& bad : {std::string("X: a\rb"), std::string("X: a\nb"), std::string("X\0: a", 5),
                                 std::string("X: \x1B[31m")}) {
    auto e = parse_header_line(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().text(), "Invalid HTTP request: Invalid header line");
  }
  EXPECT_EQ(lower_case("Proxy-\xE2\x84\xAA"), "proxy-k");
}

TEST(ContentLength, AcceptsDigitsWithOnePlusSign) {
  EXPECT_EQ(parse_content_length("0").value(), 0u);
  EXPECT_EQ(parse_content_length("+12").value(), 12u);
  EXPECT_EQ(parse_content_length("18446744073709551615").value(), 18446744073709551615ull);
  for (const char* bad : {"", "+", "-1", "-", "12a", "++1", " 1", "18446744073709551616"}) {
    auto e = parse_content_length(bad);
    ASSERT_FALSE(e) << bad;
    EXPECT_EQ(e.error().text(), "Invalid HTTP request: Invalid Content-Length");
  }
}

TEST(Base64, CanonicalStandardAlphabetOnly) {
  auto ok = decode_base64("dXNlcjpwYXNz");
  ASSERT_TRUE(ok);
  EXPECT_EQ(std::string(ok->begin(), ok->end()), "user:pass");
  EXPECT_EQ(decode_base64("YQ==").value(), std::vector<std::uint8_t>{'a'});
  EXPECT_EQ(decode_base64("YWI=").value(), (std::vector<std::uint8_t>{'a', 'b'}));
  EXPECT_TRUE(decode_base64("").value().empty());
  for (const char* bad : {"YQ", "YQ=", "YR==", "YWJ=", "Y===", "dXNl cjpw", "dXNl-jpw", "YQ==YQ==", "=YQ="})
    EXPECT_FALSE(decode_base64(bad)) << bad;
}

TEST(BasicCredentials, RefusesOrFailsAsTheProxyMust) {
  auto ok = decode_basic_credentials("Basic dXNlcjpwOmFzcw==");  // user:p:ass
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->first, "user");
  EXPECT_EQ((*ok)->second, "p:ass");
  EXPECT_FALSE(decode_basic_credentials("basic dXNlcjpwYXNz").value());  // scheme is case-sensitive here
  EXPECT_FALSE(decode_basic_credentials("Bearer x").value());
  EXPECT_FALSE(decode_basic_credentials("Basic bm9jb2xvbg==").value());  // "nocolon"
  EXPECT_EQ(decode_basic_credentials("Basic !!!!").error().kind, ProxyError::Kind::InvalidBase64);
  EXPECT_EQ(decode_basic_credentials("Basic /w==").error().kind, ProxyError::Kind::InvalidUtf8);
}

HttpRequest request(std::string method, std::string target, std::vector<std::pair<std::string, std::string>> headers) {
  HttpRequest r{std::move(method), std::move(target), "HTTP/1.1", {}, {}};
  for (auto& [n, v] : headers) r.headers.push_back(HttpHeader{n, lower_case(n), v});
  return r;
}

TEST(PlanForward, OriginFormGoesToTheBaseOverTls) {
  std::string base = "http://assets.example/game/v1";
  auto plan = plan_forward(request("GET", "/file.unity3d?x=1#frag", {{"Host", "127.0.0.1:5555"}, {"Accept", "*/*"}}), &base);
  ASSERT_TRUE(plan) << plan.error().text();
  EXPECT_TRUE(plan->tls);
  EXPECT_EQ(plan->connect_to, "assets.example:443");
  EXPECT_EQ(plan->server_name, "assets.example");
  EXPECT_EQ(plan->head,
            "GET /game/v1/file.unity3d?x=1 HTTP/1.1\r\nHost: assets.example\r\nAccept: */*\r\nConnection: close\r\n\r\n");
  auto doubled = plan_forward(request("GET", "/f", {}), &(base = "http://a.example/"));
  EXPECT_EQ(doubled->head.substr(0, 18), "GET //f HTTP/1.1\r\n");
  EXPECT_EQ(plan_forward(request("GET", "/f", {}), nullptr).error().text(),
            "Invalid HTTP request: Relative URL without base path configured");
}

TEST(PlanForward, HeaderRulesAndHostWithPort) {
  auto plan = plan_forward(request("POST", "http://h.example:8443/p?", {{"proxy-Authorization", "Basic x"},
                                                                          {"PROXY-CONNECTION", "keep-alive"},
                                                                          {"connection", "keep-alive"},
                                                                          {"HOST", "ignored"},
                                                                          {"Content-Length", "+0"},
                                                                          {"Transfer-Encoding", "chunked"},
                                                                          {"host", "second"}}),
                           nullptr);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->tls);
  EXPECT_EQ(plan->connect_to, "h.example:8443");
  EXPECT_EQ(plan->head,
            "POST /p? HTTP/1.1\r\nHost: h.example:8443\r\nContent-Length: +0\r\nTransfer-Encoding: chunked\r\n"
            "Host: h.example:8443\r\nConnection: close\r\n\r\n");
}

TEST(PlanForward, MissingHostIsAddedAndSchemesChooseTransport) {
  auto no_host = plan_forward(request("GET", "http://h.example/x", {{"Accept", "a"}}), nullptr);
  EXPECT_EQ(no_host->head, "GET /x HTTP/1.1\r\nHost: h.example\r\nAccept: a\r\nConnection: close\r\n\r\n");
  auto https = plan_forward(request("GET", "https://h.example/x", {}), nullptr);
  EXPECT_TRUE(https->tls);
  EXPECT_EQ(https->connect_to, "h.example:443");
  auto port80 = plan_forward(request("GET", "http://h.example:80/", {}), nullptr);
  EXPECT_EQ(port80->connect_to, "h.example:443");
  auto ws = plan_forward(request("GET", "ws://h.example/x", {}), nullptr);
  EXPECT_FALSE(ws->tls);
  EXPECT_EQ(ws->connect_to, "h.example:80");
  auto v6 = plan_forward(request("GET", "http://[::1]:9443/", {}), nullptr);
  EXPECT_EQ(v6->connect_to, "[::1]:9443");
  EXPECT_EQ(v6->server_name, "::1");
  EXPECT_EQ(plan_forward(request("GET", "foo://h/x", {}), nullptr).error().text(),
            "Invalid HTTP request: No port in URL");
  EXPECT_EQ(plan_forward(request("GET", "mailto:x@y", {}), nullptr).error().text(),
            "Invalid HTTP request: No host in URL");
  EXPECT_EQ(plan_forward(request("GET", "http://h:99999/", {}), nullptr).error().text(),
            "Invalid URL: invalid port number");
}

TEST(Methods, ExactCaseSensitiveList) {
  for (const char* m : {"GET", "PUT", "POST", "HEAD", "PATCH", "DELETE", "OPTIONS"}) EXPECT_TRUE(is_accepted_method(m));
  for (const char* m : {"get", "TRACE", "CONNECTX", "CONNECT", ""}) EXPECT_FALSE(is_accepted_method(m));
}

}  // namespace
