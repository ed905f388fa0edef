/*
 * Follows server lists from JSON text to typed entries and back. Loading turns each flat record
 * into an entry of the Endpoint or the Simple kind, ensure_official_server then edits the loaded
 * lists in place, and flat_servers_from_entries produces the form that is written out. File cases
 * write a servers.json into a temporary directory, load it and compare whole entries, so a change
 * in one field shows up. The other tests work on vectors in memory: updating, adding and replacing
 * version names by identifiers.
 */
#include "state/servers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "test_support/log_capture.hpp"
#include "test_support/test_dir.hpp"

namespace fs = std::filesystem;
namespace json = core::json;
using namespace state;

namespace {

// The tests stand in for the build setting with a loopback address.
constexpr std::string_view test_address = "127.0.0.1:8443";
// Kept in lower case, because these texts are also compared with printed identifiers and pasted
// into expected JSON and error messages.
constexpr const char* official = "d2026df2-2a6c-4bd0-aa4f-bc9530684cf3";
constexpr const char* other_a = "6f1c0f4e-2d0b-4f5a-9d3e-0c2a8b1e7f10";
constexpr const char* other_b = "a8c3e2d1-5b4f-4e6a-8c7d-9e0f1a2b3c4d";

// Dereferences the parse result unchecked, so it must only be given valid identifiers.
core::Uuid uuid(const char* text) { return *core::Uuid::parse(text); }

// Binary mode keeps line endings as they are, which the byte-for-byte golden comparison relies on.
// A file that cannot be opened gives an empty string instead of an error.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces earlier content, and the temporary stream is closed on return, so a load right after it
// sees the full text.
void write_bytes(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

ServerEntry endpoint_entry(const char* id, std::optional<std::string> version, std::string endpoint,
                           std::optional<std::string> description, bool trusted) {
  return ServerEntry{uuid(id), std::move(description), trusted, ServerEntry::Endpoint{std::move(version), std::move(endpoint)}};
}

// Description and trust are fixed, since the tests using this helper vary only the identifier,
// address and version.
ServerEntry simple_entry(const char* id, std::string ip, std::string version) {
  return ServerEntry{uuid(id), "plain", false, ServerEntry::Simple{std::move(ip), std::move(version)}};
}

// The form the rule is expected to force on the official entry. Only the version is a parameter,
// because it is the one field that can survive from the file.
ServerEntry official_required(std::optional<std::string> version) {
  return endpoint_entry(official, std::move(version), std::string(test_address), "Tervane", true);
}

// Loads a servers file and applies the official-server rule, as the state loader does.
struct Loaded {
  ServerLists lists;
  // Tells an entry that was added from one that was rewritten, which the resulting lists alone
  // cannot show.
  std::size_t adding_records = 0;
};

Loaded load_and_ensure(const std::string& text) {
  TestDir dir;
  write_bytes(dir.path() / "servers.json", text);
  // Opened before the load and the rule, so it sees what either of them logs.
  test_support::LogCapture log("gravlin::state");
  auto lists = load_servers(dir.path() / "servers.json");
  EXPECT_TRUE(lists) << text << ": " << lists.error().message;
  // ASSERT macros return without a value and cannot be used in this function, so a failed load is
  // reported above and an empty result goes back to the caller.
  if (!lists) return {};
  ensure_official_server(lists->servers, lists->favorites, test_address);
  return {std::move(*lists), log.count(spdlog::level::info, "Adding the official Tervane server")};
}

}  // namespace

TEST(Servers, OfficialServerConstants) {
  EXPECT_EQ(official_server_uuid().to_string(), official);
  EXPECT_EQ(official_server_name, "Tervane");
  // Only checked for being set, because the address comes from the build; the other tests pass
  // their own.
  EXPECT_FALSE(default_server_address().empty());
}

TEST(Servers, OfficialServerRuleOnServersFiles) {
  struct Case {
    const char* name;
    std::string text;
    // The lists expected after the rule has run, not as the file gives them.
    std::vector<ServerEntry> servers;
    std::vector<core::Uuid> favorites;
    std::size_t adding_records;
  };
  // The official record sits between two others, so the expected single entry shows that records
  // on both sides are removed. Its version "v7" stays, while description, endpoint and trust are
  // overwritten. The favorites shrink from three to the one that still names a listed server.
  const std::string three = std::string(R"({"servers": [
      {"uuid": ")") + other_a + R"(", "description": "A", "ip": "10.0.0.1", "version": "1.0"},
      {"uuid": ")" + official + R"(", "description": "Old name", "endpoint": "192.0.2.1", "version": "v7", "trusted": false},
      {"uuid": ")" + other_b + R"(", "endpoint": "example.invalid"}],
    "favorites": [")" + other_a + R"(", ")" + official + R"(", ")" + other_b + R"("]})";
  // The added count is 1 only where the file has no record with the official identifier. A version
  // carries over from an endpoint record ("V" stays "V") but not from a plain one, where "v1" is
  // dropped and the version ends up empty. Repeated favorites are kept as they are, and a second
  // official record stays in the list with its own description and plain form.
  const Case cases[] = {
      {"three servers, one official", three, {official_required("v7")}, {uuid(official)}, 0},
      {"no official server",
       std::string(R"({"servers": [{"uuid": ")") + other_a + R"(", "ip": "10.0.0.1", "version": "1.0"}], "favorites": [")" +
           other_a + R"("]})",
       {official_required(std::nullopt)},
       {},
       1},
      {"empty lists", R"({"servers": [], "favorites": []})", {official_required(std::nullopt)}, {}, 1},
      {"official stored as a plain server",
       std::string(R"({"servers": [{"uuid": ")") + official +
           R"(", "description": "Tervane", "ip": "10.0.0.9:7000", "version": "v1", "trusted": true}], "favorites": []})",
       {official_required(std::nullopt)},
       {},
       0},
      {"official with another endpoint",
       std::string(R"({"servers": [{"uuid": ")") + official +
           R"(", "endpoint": "198.51.100.4:443", "version": "V"}], "favorites": []})",
       {official_required("V")},
       {},
       0},
      {"official already in its required form",
       std::string(R"({"servers": [{"uuid": ")") + official + R"(", "description": "Tervane", "endpoint": ")" +
           std::string(test_address) + R"(", "version": "V", "trusted": true}], "favorites": [")" + official + "\", \"" +
           official + R"("]})",
       {official_required("V")},
       {uuid(official), uuid(official)},
       0},
      {"official listed twice: only the first is forced",
       std::string(R"({"servers": [{"uuid": ")") + official + R"(", "ip": "10.0.0.1", "version": "v1"},)" +
           R"({"uuid": ")" + other_a + R"(", "endpoint": "x"},)" + R"({"uuid": ")" + official +
           R"(", "description": "Second", "ip": "10.0.0.2", "version": "v2"}], "favorites": []})",
       {official_required(std::nullopt),
        ServerEntry{uuid(official), "Second", false, ServerEntry::Simple{"10.0.0.2", "v2"}}},
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded got = load_and_ensure(c.text);
    EXPECT_EQ(got.lists.servers, c.servers);
    EXPECT_EQ(got.lists.favorites, c.favorites);
    EXPECT_EQ(got.adding_records, c.adding_records);
  }
}

TEST(Servers, RecordsReadAsTheFileGivesThem) {
  TestDir dir;
  // Covers tolerant reading: keys in any order, unknown keys at both levels, identifiers in braces
  // or with a urn prefix, and description given as null or left out. A record without "trusted"
  // reads as not trusted.
  write_bytes(dir.path() / "servers.json", std::string(R"({"favorites": [], "extra": {"a": [1]}, "servers": [
    {"trusted": true, "uuid": "{6F1C0F4E-2D0B-4F5A-9D3E-0C2A8B1E7F10}", "ip": "10.0.0.1", "endpoint": "api.example.invalid", "color": "red"},
    {"uuid": "urn:uuid:A8C3E2D1-5B4F-4E6A-8C7D-9E0F1A2B3C4D", "description": null, "ip": "10.0.0.2:9000", "version": "1.2"}]})"));
  auto lists = load_servers(dir.path() / "servers.json");
  ASSERT_TRUE(lists) << lists.error().message;
  // Fatal on a wrong size, since the next checks index into the vector.
  ASSERT_EQ(lists->servers.size(), 2u);
  // ip and endpoint both given: the endpoint wins and the ip is gone.
  EXPECT_EQ(lists->servers[0], endpoint_entry(other_a, std::nullopt, "api.example.invalid", std::nullopt, true));
  // The outer parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(lists->servers[1], (ServerEntry{uuid(other_b), std::nullopt, false, ServerEntry::Simple{"10.0.0.2:9000", "1.2"}}));
  // Written back: upper-case identifiers in lower case, the dropped ip as null, every key present.
  EXPECT_EQ(json::to_compact(flat_servers_from_entries(lists->servers, {uuid(other_a)})),
            std::string(R"({"servers":[{"uuid":")") + other_a +
                R"(","description":null,"ip":null,"version":null,"endpoint":"api.example.invalid","trusted":true},)" +
                R"({"uuid":")" + other_b +
                R"(","description":null,"ip":"10.0.0.2:9000","version":"1.2","endpoint":null,"trusted":false}],)" +
                R"("favorites":[")" + other_a + R"("]})");
}

TEST(Servers, UnreadableFilesGiveNothingAndSayWhetherTheFileIsThere) {
  struct Case {
    const char* name;
    // Written to servers.json unchanged, so the columns in the expected messages count characters
    // of this text.
    std::string text;
    std::string error;
  };
  // A position marks where reading stopped. The first text is 15 characters long and the missing
  // field is noticed at its closing brace, hence column 15; the duplicate key is reported at
  // column 25, where the second "servers" ends. The record without a version is valid JSON and
  // fails only in the conversion to an entry, so its message has no position. One invalid byte
  // rejects the whole file, even inside a key that would otherwise be ignored.
  const Case cases[] = {
      {"no favorites", R"({"servers": []})", "missing field `favorites` at line 1 column 15"},
      {"no uuid", R"({"servers": [{"ip": "a", "version": "b"}], "favorites": []})",
       "missing field `uuid` at line 1 column 40"},
      {"bad uuid", R"({"servers": [], "favorites": ["d2026df2"]})",
       "UUID parsing failed: invalid length: expected 32 or 36 characters, found 8 at line 1 column 40"},
      {"trusted as text", R"({"servers": [{"uuid": "d2026df2-2a6c-4bd0-aa4f-bc9530684cf3", "trusted": "yes"}], "favorites": []})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 78"},
      {"duplicate key", R"({"servers": [], "servers": [], "favorites": []})", "duplicate field `servers` at line 1 column 25"},
      {"trailing characters", R"({"servers": [], "favorites": []} [])", "trailing characters at line 1 column 34"},
      {"plain server without a version",
       R"({"servers": [{"uuid": "d2026df2-2a6c-4bd0-aa4f-bc9530684cf3", "ip": "10.0.0.1"}], "favorites": []})",
       "Server d2026df2-2a6c-4bd0-aa4f-bc9530684cf3 has no endpoint and needs both an address and a version"},
      {"not UTF-8", "{\"servers\": [], \"favorites\": [], \"x\": \"\xff\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestDir dir;
    write_bytes(dir.path() / "servers.json", c.text);
    auto lists = load_servers(dir.path() / "servers.json");
    ASSERT_FALSE(lists);
    EXPECT_EQ(lists.error().message, c.error);
    // Content errors must still report the file as present, so that a caller can tell a damaged
    // file from an absent one.
    EXPECT_TRUE(lists.error().file_exists);
  }

  // A fresh directory with nothing written to it, so the path does not exist.
  TestDir dir;
  auto missing = load_servers(dir.path() / "servers.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(missing.error().file_exists);

  // A folder under the expected name cannot be read as a file but does exist. Its message is left
  // unchecked; only the flag matters.
  fs::create_directory(dir.path() / "folder.json");
  auto folder = load_servers(dir.path() / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_TRUE(folder.error().file_exists);
}

TEST(Servers, ShippedDefaultFileHoldsTheOfficialServer) {
  // The macro is a folder path supplied by the build, so this reads the real default file and not
  // a copy made by the test.
  auto lists = load_servers(fs::path(STATE_TEST_DEFAULTS) / "servers.json");
  ASSERT_TRUE(lists) << lists.error().message;
  ASSERT_EQ(lists->servers.size(), 1u);
  EXPECT_EQ(lists->servers[0].uuid, official_server_uuid());
  ensure_official_server(lists->servers, lists->favorites, test_address);
  // The expected version is empty, so the shipped record must not carry an endpoint version, which
  // the rule would keep.
  EXPECT_EQ(lists->servers, std::vector<ServerEntry>{official_required(std::nullopt)});
}

TEST(Servers, WrittenFileMatchesTheGoldenFile) {
  // Chosen to cover both kinds, a version present and absent, characters that JSON must escape,
  // and an IPv6 address with a port. The identifier-shaped versions are plain text to the writer.
  std::vector<ServerEntry> servers = {
      official_required("0f8fad5b-d9cb-469f-a165-70867728950e"),
      simple_entry(other_a, "10.0.0.1:7000", "a8c3e2d1-5b4f-4e6a-8c7d-9e0f1a2b3c4d"),
      ServerEntry{uuid(other_b), "Quote \" and \\ backslash", false, ServerEntry::Endpoint{std::nullopt, "[::1]:9000"}},
  };
  std::vector<core::Uuid> favorites = {uuid(official), uuid(other_b)};
  const std::string golden = read_bytes(fs::path(STATE_TEST_GOLDEN) / "servers.json");
  // An unreadable golden file would come back as an empty string, so this stops with a clear
  // failure before the comparison.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(json::to_pretty(flat_servers_from_entries(servers, favorites)), golden);

  TestDir dir;
  // Loads the golden text, not the text produced above, so reading and writing are each held to
  // the same file.
  write_bytes(dir.path() / "servers.json", golden);
  auto back = load_servers(dir.path() / "servers.json");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->servers, servers);
  EXPECT_EQ(back->favorites, favorites);

  // Empty lists must print as [] on the line of their key, and both keys appear even with nothing
  // to store.
  EXPECT_EQ(json::to_pretty(FlatServers{}), "{\n  \"servers\": [],\n  \"favorites\": []\n}");
}

TEST(Servers, ConversionsBetweenForms) {
  // Without an endpoint, address and version make a plain entry, and converting back gives an
  // equal record: nothing is lost.
  FlatServer plain{uuid(other_a), "P", "10.0.0.1", "1.0", std::nullopt, true};
  auto entry = server_entry_from_flat(plain);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, (ServerEntry{uuid(other_a), "P", true, ServerEntry::Simple{"10.0.0.1", "1.0"}}));
  EXPECT_EQ(flat_server_from_entry(*entry), plain);

  // With an endpoint, the version may be absent and the address is dropped. This direction loses
  // data, so the way back yields a record without an ip.
  FlatServer both{uuid(other_a), std::nullopt, "10.0.0.1", std::nullopt, "api:443", false};
  entry = server_entry_from_flat(both);
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, endpoint_entry(other_a, std::nullopt, "api:443", std::nullopt, false));
  FlatServer back = flat_server_from_entry(*entry);
  EXPECT_FALSE(back.ip);
  EXPECT_EQ(back.endpoint, "api:443");

  // Each record lacks one half of the required pair, the version in the first and the address in
  // the second. Either gap gives the same error, which names the server.
  for (FlatServer incomplete : {FlatServer{uuid(other_a), "x", "10.0.0.1", std::nullopt, std::nullopt, false},
                                FlatServer{uuid(other_a), "x", std::nullopt, "1.0", std::nullopt, false}}) {
    auto bad = server_entry_from_flat(incomplete);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, std::string("Server ") + other_a +
                                       " has no endpoint and needs both an address and a version");
  }
}

TEST(Servers, UpdateReplacesInPlace) {
  std::vector<ServerEntry> servers = {simple_entry(other_a, "1", "v"), official_required(std::nullopt),
                                      simple_entry(other_b, "2", "v")};
  // Shares its identifier with the middle entry, so the checks on both neighbours show that order
  // and position are kept.
  ServerEntry changed = official_required("new");
  ASSERT_TRUE(update_server_entry(servers, changed));
  EXPECT_EQ(servers[1], changed);
  EXPECT_EQ(servers[0].uuid, uuid(other_a));
  EXPECT_EQ(servers[2].uuid, uuid(other_b));

  // Snapshot for the last check: an update with an unknown identifier must fail without touching
  // the vector.
  auto before = servers;
  ServerEntry unknown = simple_entry("0f8fad5b-d9cb-469f-a165-70867728950e", "3", "v");
  auto missing = update_server_entry(servers, unknown);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "Server with UUID 0f8fad5b-d9cb-469f-a165-70867728950e not found");
  EXPECT_EQ(servers, before);
}

TEST(Servers, AddFromDetails) {
  std::vector<ServerEntry> servers = {official_required(std::nullopt)};
  // Address and version are given along with an endpoint, and both are discarded: "v3" does not
  // become the endpoint's version. The returned identifier is that of the entry appended at the
  // end, which starts as not trusted.
  auto id = add_server_from_details(servers, NewServerDetails{"With API", "10.0.0.1", "v3", "api.example.invalid"});
  ASSERT_TRUE(id);
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[1], (ServerEntry{*id, "With API", false, ServerEntry::Endpoint{std::nullopt, "api.example.invalid"}}));
  EXPECT_NE(*id, official_server_uuid());

  id = add_server_from_details(servers, NewServerDetails{"Plain", "10.0.0.2", "v4", std::nullopt});
  ASSERT_TRUE(id);
  ASSERT_EQ(servers.size(), 3u);
  EXPECT_EQ(servers[2], (ServerEntry{*id, "Plain", false, ServerEntry::Simple{"10.0.0.2", "v4"}}));

  // Incomplete details are refused before anything is appended, so the size stays at 3 afterwards.
  // The error names no server, as none was created.
  for (NewServerDetails incomplete : {NewServerDetails{"", std::nullopt, "v", std::nullopt},
                                      NewServerDetails{"", "10.0.0.3", std::nullopt, std::nullopt}}) {
    auto bad = add_server_from_details(servers, incomplete);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "A server without an endpoint needs both an address and a version");
  }
  EXPECT_EQ(servers.size(), 3u);
}

TEST(Servers, NewServerDetailsForms) {
  // The description must be present but may be empty, while a null version and an absent endpoint
  // both read as no value. Writing puts out each of the four keys in a fixed order, with null for
  // what is not set.
  auto d = json::from_text<NewServerDetails>(R"({"version": null, "ip": "10.0.0.1", "other": 1, "description": ""})");
  ASSERT_TRUE(d) << d.error().message;
  EXPECT_EQ(*d, (NewServerDetails{"", "10.0.0.1", std::nullopt, std::nullopt}));
  EXPECT_EQ(json::to_compact(*d), R"({"description":"","ip":"10.0.0.1","version":null,"endpoint":null})");
  // Column 18 is the closing brace, where the absent field is noticed.
  auto missing = json::from_text<NewServerDetails>(R"({"ip": "10.0.0.1"})");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "missing field `description` at line 1 column 18");
}

namespace {
// Declared here to show that the lookup needs nothing from a registry record beyond these two
// members.
struct RegistryVersion {  // the shape of a version registry record
  core::Uuid uuid;
  std::optional<std::string> name;
};
}  // namespace

TEST(Servers, VersionNamesResolveToTheFirstMatchInRegistryOrder) {
  const char* first = "11111111-1111-4111-8111-111111111111";
  const char* second = "22222222-2222-4222-8222-222222222222";
  // The unnamed record comes first and must be skipped. Two records share the name "Winter", so
  // the order decides between them, and "winter" differs in case only.
  std::vector<RegistryVersion> registry = {
      {uuid("33333333-3333-4333-8333-333333333333"), std::nullopt},
      {uuid(first), "Winter"},
      {uuid(second), "Winter"},
      {uuid("44444444-4444-4444-8444-444444444444"), "winter"},
  };
  std::vector<ServerEntry> servers = {
      simple_entry(other_a, "10.0.0.1", "Winter"),
      simple_entry(other_b, "10.0.0.2", "Summer"),
      endpoint_entry(official, "Winter", "api", "Tervane", true),
      simple_entry("0f8fad5b-d9cb-469f-a165-70867728950e", "10.0.0.3", "Winter "),
  };
  // Only plain entries with an exact name match change: the first entry's "Winter" becomes the
  // identifier text starting with 1111. "Summer" has no match, "Winter " has a trailing blank, and
  // the endpoint entry keeps its text although the name matches.
  resolve_version_names(servers, registry);
  EXPECT_EQ(std::get<ServerEntry::Simple>(servers[0].kind).version, first);
  EXPECT_EQ(std::get<ServerEntry::Simple>(servers[1].kind).version, "Summer");
  EXPECT_EQ(std::get<ServerEntry::Endpoint>(servers[2].kind).version, "Winter");
  EXPECT_EQ(std::get<ServerEntry::Simple>(servers[3].kind).version, "Winter ");

  // The light view directly.
  std::vector<ServerEntry> more = {simple_entry(other_a, "10.0.0.1", "Spring")};
  // Pairs of identifier and name are enough for a lookup, with no registry records behind them.
  const VersionName view[] = {{uuid(second), "Spring"}};
  resolve_version_names(more, std::span<const VersionName>(view));
  EXPECT_EQ(std::get<ServerEntry::Simple>(more[0].kind).version, second);
}
