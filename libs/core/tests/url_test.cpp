/*
 * Parses one URL per table row and compares the serialised text, host and port with the row, or
 * expects the parse to fail. A successful result is then serialised and parsed again, which must
 * give the same text, so an output that reads back as a different URL is caught even if it looks
 * plausible. The rows cover ports, dot segments, percent encoding, IPv4 and IPv6 hosts,
 * international names, file URLs with drive letters, and schemes without special rules.
 */
#include <gtest/gtest.h>

#include "core/url.hpp"

namespace {

using namespace std::string_view_literals;

// One row of the table. A row for a failing parse gives just the input and nullptr, since host and
// port are not looked at then; a row for a URL with no explicit port can leave the port out.
struct Case {
  // A view rather than a C string, because some inputs contain a NUL byte. Those rows need the sv
  // suffix: without it the length would be taken up to the first NUL and the rest of the input
  // would be lost untested.
  std::string_view input;
  const char* serialized;  // nullptr: the parse fails
  const char* host = "";
  // -1 stands for a URL that holds no port, a value no real port can have. A scheme's default port
  // counts as none: http with :80 expects -1 and loses the :80 in its text, while http with :8080
  // expects 8080.
  int port = -1;
};

// Carries no state of its own; it exists so that the table can be bound to the test body by name.
class UrlParse : public ::testing::TestWithParam<Case> {};

// Runs once for each row, so a failing row doesn't stop the others from being checked.
TEST_P(UrlParse, MatchesTheUrlStandard) {
  const auto& c = GetParam();
  auto url = core::parse_url(c.input);
  if (!c.serialized) {
    // The message is built only when the expectation fails, which is when url does hold a value,
    // so reading through it here is valid. The text shows what the parser made of an input it had
    // to refuse.
    EXPECT_FALSE(url.has_value()) << url->serialize();
    // A refused input has nothing to compare, and the checks below would read a value that isn't
    // there.
    return;
  }
  // ASSERT rather than EXPECT, because the lines below dereference url and must not run after a
  // failed parse.
  ASSERT_TRUE(url.has_value()) << url.error();
  // Dot segments are resolved by now, also when written as %2e: in /a/%2e%2E/c/.. the first pair
  // removes a, the second removes c, and / is left. A user name and password in an http URL do not
  // appear in this text.
  EXPECT_EQ(url->serialize(), c.serialized);
  EXPECT_EQ(url->host, c.host);
  // The port is optional, and an absent one is mapped to -1 to match the row's default.
  EXPECT_EQ(url->port ? int(*url->port) : -1, c.port);
  // The serialised form reads back as the same URL.
  auto again = core::parse_url(url->serialize());
  // For example, foo:/a/..//b resolves to the path //b. Written directly after foo: it would read
  // back as the host b, so the serialised form is foo:/.//b, which keeps the host empty.
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->serialize(), c.serialized);
}

// The tests are named by position, case0 for the first row, because URLs contain characters a test
// name can't have; a row added in the middle renames those after it. In IPv4 hosts the last part
// fills the bytes that remain, so 0x7f.1 is 127 followed by 0.0.1, and 2130706433 is 127 *
// 16777216 + 1, the same address. In IPv6 hosts the first of two equally long runs of zeros is
// shortened, and a single zero is not.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlParse,
    ::testing::Values(
        Case{"http://Example.COM/a/b?x=1#frag", "http://example.com/a/b?x=1#frag", "example.com"},
        Case{"HTTP://example.com:80/", "http://example.com/", "example.com"},
        Case{"http://example.com:8080", "http://example.com:8080/", "example.com", 8080},
        Case{"https://example.com:443/x", "https://example.com/x", "example.com"},
        Case{"http://example.com:65536/", nullptr},
        Case{"http://example.com:8a/", nullptr},
        Case{"http://example.com/a/./b/../c", "http://example.com/a/c", "example.com"},
        Case{"http://example.com/a/%2e%2E/c/..", "http://example.com/", "example.com"},
        Case{"http:\\\\example.com\\a\\b", "http://example.com/a/b", "example.com"},
        Case{"http:example.com/x", "http://example.com/x", "example.com"},
        Case{"http://user:pw@example.com/", "http://example.com/", "example.com"},
        Case{"http://ex ample.com/", nullptr},
        Case{"http:///x", "http://x/", "x"},
        Case{"http://example.com/a b<>\"{}`^", "http://example.com/a%20b%3C%3E%22%7B%7D%60%5E", "example.com"},
        Case{"http://example.com/?q= '\"", "http://example.com/?q=%20%27%22", "example.com"},
        Case{"http://example.com/\xC3\xA9", "http://example.com/%C3%A9", "example.com"},
        Case{"  http://example.com/\t\n  ", "http://example.com/", "example.com"},
        // hosts: IPv4 forms, IPv6 text, IDNA
        Case{"http://127.0.0.1:8000/", "http://127.0.0.1:8000/", "127.0.0.1", 8000},
        Case{"http://0x7f.1/", "http://127.0.0.1/", "127.0.0.1"},
        Case{"http://2130706433/", "http://127.0.0.1/", "127.0.0.1"},
        Case{"http://0177.0.0.01/", "http://127.0.0.1/", "127.0.0.1"},
        Case{"http://1.2.3.256/", nullptr},
        Case{"http://1.2.3.4.5/", nullptr},
        Case{"http://example.1/", nullptr},
        Case{"http://[::1]:8443/", "http://[::1]:8443/", "[::1]", 8443},
        Case{"http://[0:0:0:0:0:0:0:1]/", "http://[::1]/", "[::1]"},
        Case{"http://[2001:db8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "[2001:db8::1:0:0:1]"},
        Case{"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/", "[::ffff:102:304]"},
        Case{"http://[1:2:3:4:5:6:7:0]/", "http://[1:2:3:4:5:6:7:0]/", "[1:2:3:4:5:6:7:0]"},
        Case{"http://[::1/", nullptr},
        Case{"http://[1::2::3]/", nullptr},
        Case{"http://b\xC3\xBC" "cher.example/", "http://xn--bcher-kva.example/", "xn--bcher-kva.example"},
        Case{"http://B\xC3\x9C" "CHER.example/", "http://xn--bcher-kva.example/", "xn--bcher-kva.example"},
        Case{"http://ex%41mple.com/", "http://example.com/", "example.com"},
        Case{"http://exa%25mple.com/", nullptr},
        // a host that percent-decodes to non-ASCII goes through the same IDNA conversion, which
        // allows what the URL rules allow (symbols, hyphens anywhere, long labels)
        Case{"https://%e2%98%83", "https://xn--n3h/", "xn--n3h"},
        Case{"https://%E2%98%83:8443/x", "https://xn--n3h:8443/x", "xn--n3h", 8443},
        Case{"HTTP://%e2%98%83.Example/", "http://xn--n3h.example/", "xn--n3h.example"},
        Case{"https://\xE2\x98\x83/", "https://xn--n3h/", "xn--n3h"},
        Case{"ws://%C3%BC:80/", "ws://xn--tda/", "xn--tda"},
        Case{"http://%C3%9C-/", "http://xn----dha/", "xn----dha"},
        Case{"foo://%e2%98%83/", "foo://%e2%98%83/", "%e2%98%83"},
        Case{"http://%ff/", nullptr},
        Case{"http://%ef%bf%bd/", nullptr},
        Case{"http://%C2%AD/", nullptr},
        // an ASCII host is only lower-cased, even with a label that is not valid punycode; a host
        // with non-ASCII in it still has each "xn--" label checked
        Case{"http://xn--/", "http://xn--/", "xn--"},
        Case{"https://XN--:444/", "https://xn--:444/", "xn--", 444},
        Case{"http://a.b.c.xn--pokxncvks", "http://a.b.c.xn--pokxncvks/", "a.b.c.xn--pokxncvks"},
        Case{"http://a.b.c.XN--pokxncvks", "http://a.b.c.xn--pokxncvks/", "a.b.c.xn--pokxncvks"},
        Case{"http://a.b.c.Xn--pokxncvks:81/", "http://a.b.c.xn--pokxncvks:81/", "a.b.c.xn--pokxncvks", 81},
        Case{"http://10.0.0.xn--pokxncvks/", "http://10.0.0.xn--pokxncvks/", "10.0.0.xn--pokxncvks"},
        Case{"wss://10.0.0.XN--pokxncvks:443/", "wss://10.0.0.xn--pokxncvks/", "10.0.0.xn--pokxncvks"},
        Case{"foo://a.b.c.XN--pokxncvks/", "foo://a.b.c.XN--pokxncvks/", "a.b.c.XN--pokxncvks"},
        Case{"http://xn--pokxncvks.1/", nullptr},
        Case{"http://xn--pokxncvks.\xC3\xBC/", nullptr},
        Case{"http://XN--.\xC3\xBC/", nullptr},
        Case{"http://xn--xn---3ra.\xC3\xBC/", nullptr},
        Case{"http://xn--zca.\xC3\x9F/", "http://xn--zca.xn--zca/", "xn--zca.xn--zca"},
        // file: the local host is the empty host however it is written; a domain may hold no NUL
        Case{"file:///C:/a b", "file:///C:/a%20b", ""},
        Case{"file://localhost/x", "file:///x", ""},
        Case{"file://LOCALHOST/x", "file:///x", ""},
        Case{"file://localhos%74/x", "file:///x", ""},
        Case{"file://Server/share", "file://server/share", "server"},
        Case{"file:x/../y", "file:///y", ""},
        Case{"file://localhost/\x01\x7F\x00\x9C"sv, "file:///%01%7F%00%9C", ""},
        Case{"file://localhost\x00\x9C"sv, nullptr},
        Case{"file://h:21/", nullptr},
        Case{"file://u@h/", nullptr},
        // file: a drive letter written "C|" becomes "C:" where it begins the path, also when it
        // stands where the host would; ".." stops at the drive
        Case{"file:///w|/m", "file:///w:/m", ""},
        Case{"file:///W|/m", "file:///W:/m", ""},
        Case{"file:C|/m/", "file:///C:/m/", ""},
        Case{"file:/C|/", "file:///C:/", ""},
        Case{"file://C|/", "file:///C:/", ""},
        Case{"FILE://c:/x", "file:///c:/x", ""},
        Case{"file://C|", "file:///C:", ""},
        Case{"file://C|?q#f", "file:///C:?q#f", ""},
        Case{"file:\\\\C|\\x", "file:///C:/x", ""},
        Case{"file://host/C|/", "file://host/C:/", "host"},
        Case{"file://localhost/c|/x", "file:///c:/x", ""},
        Case{"file:///../C|/", "file:///C:/", ""},
        Case{"file:///C|/..", "file:///C:/", ""},
        Case{"file:///C:/../../x", "file:///C:/x", ""},
        Case{"file:///a/C|/", "file:///a/C|/", ""},
        Case{"file:///a/C:/..", "file:///a/", ""},
        Case{"file:///C%7C/", "file:///C%7C/", ""},
        Case{"file:///C%3A/..", "file:///", ""},
        Case{"file:///CD|/", "file:///CD|/", ""},
        Case{"file:///1|/", "file:///1|/", ""},
        Case{"file://C|:80/", nullptr},
        Case{"file://%43|/", nullptr},
        Case{"http://C|/", nullptr},
        Case{"https://C:/x", "https://c/x", "c"},
        Case{"foo:///C|/", "foo:///C|/", ""},
        Case{"foo://C|/", nullptr},
        // non-special schemes
        Case{"foo://Host:99/p", "foo://Host:99/p", "Host", 99},
        Case{"mailto:someone@example.com", "mailto:someone@example.com", ""},
        Case{"foo:/a/..//b", "foo:/.//b", ""},
        // an opaque path keeps its spaces, but for the last one before a query or fragment
        Case{"non-special:opaque  ?hi", "non-special:opaque %20?hi", ""},
        Case{"non-special:opaque \t\n ?hi", "non-special:opaque %20?hi", ""},
        Case{"non-special:opaque \r?hi", "non-special:opaque%20?hi", ""},
        Case{"NON-SPECIAL:opaque  #f", "non-special:opaque %20#f", ""},
        Case{"non-special:opaque ?hi #f ", "non-special:opaque%20?hi%20#f", ""},
        Case{"non-special:opaque %20?hi", "non-special:opaque %20?hi", ""},
        Case{"non-special:opaque  ", "non-special:opaque", ""},
        Case{"a: ?x", "a:%20?x", ""},
        Case{"mailto:a b", "mailto:a b", ""},
        Case{"foo:/a ?q", "foo:/a%20?q", ""},
        Case{"http://h/a ?q", "http://h/a%20?q", "h"},
        Case{"ws://example.com:80/", "ws://example.com/", "example.com"},
        Case{"/relative", nullptr},
        Case{"", nullptr}),
    [](const auto& i) { return "case" + std::to_string(i.index); });

}  // namespace
