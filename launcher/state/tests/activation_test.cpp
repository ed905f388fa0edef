/*
 * Tests the way of an activation link from raw text to a queued activation. The first tests call
 * the pure steps directly: cleaning the text, splitting off command and query, turning parameters
 * into server details and matching these with saved servers. The later ones use Links to run the
 * whole handler on a real runtime, and check the queue, the events sent to the front-end and the
 * log. There the ready event stands for the first reload, and when a test sets it decides whether
 * a link waits.
 */
#include "state/activation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support/log_capture.hpp"
#include "test_support/recording_sink.hpp"
#include "test_support/run_task.hpp"

using state::ActivationLink;
using Params = std::map<std::string, std::string>;

namespace {

// The expected JSON is built from this same text, so it has to be in the form the UUID is printed
// in.
const std::string official = "d2026df2-2a6c-4bd0-aa4f-bc9530684cf3";

state::ServerEntry endpoint_server(const std::string& uuid, std::string endpoint, bool trusted,
                                   std::optional<std::string> version = std::nullopt) {
  // value() throws on a malformed UUID, so a typing error in a test's data shows up at once.
  return {core::Uuid::parse(uuid).value(), "e", trusted, state::ServerEntry::Endpoint{std::move(version), std::move(endpoint)}};
}

state::ServerEntry simple_server(const std::string& uuid, std::string ip, std::string version, bool trusted) {
  return {core::Uuid::parse(uuid).value(), "s", trusted, state::ServerEntry::Simple{std::move(ip), std::move(version)}};
}

// A state with saved servers, a recording front-end, a one-thread runtime (tasks run in the order
// they are started) and the owner of the links' tasks. The runtime goes right after the owner, so a
// link's task that is still ending never reaches the sink or the state after they are gone.
struct Links {
  // Members are built from top to bottom and destroyed the other way round, so moving one changes
  // which objects a running task can still reach.
  test_support::RecordingSink sink;
  state::SharedState shared;
  core::OneTimeEvent ready;
  core::Runtime rt{1};
  // Needs the runtime's executor when it is built, so it has to come after rt.
  core::TaskGroup activations{rt.executor()};

  // Fills the servers through the blocking lock, which is fine here because the test's own thread
  // waits and not the runtime's single worker.
  explicit Links(std::vector<state::ServerEntry> servers = {}) { shared.lock_blocking()->servers = std::move(servers); }
  void handle(std::string_view link) { state::handle_protocol_activation(shared, sink, activations, link, ready); }
  // The temporary lock lives until the end of the full expression, so the JSON is made while the
  // queue is still locked.
  std::string queued() { return state::activations_to_json(shared.lock_blocking()->pending_activations); }
  // Runs a task behind everything started so far.
  std::string queued_after_started_tasks() {
    // With a single worker this task gets its turn after the earlier ones have run as far as they
    // can. That makes an empty queue a real result and not just a matter of looking too early.
    return test_support::run_task(rt.executor(), queued_in_task(shared));
  }
  static core::Task<std::string> queued_in_task(state::SharedState& shared) {
    auto s = co_await shared.lock();
    co_return state::activations_to_json(s->pending_activations);
  }
};

}  // namespace

// The scheme must match exactly and be followed by two slashes. Slashes at the end of the command
// are dropped but inner ones stay, and only the first question mark starts the query, so
// "a/b?c=d?e" gives "a/b" with c = "d?e". An empty command is still a link, unlike no result at
// all.
TEST(ActivationLink, SchemeCommandAndQuery) {
  struct Case {
    std::string link;
    std::optional<std::string> command;  // none: not a link of ours
    Params params;
  } cases[] = {
      {"tervane://server?ip=1.2.3.4&version=v", "server", {{"ip", "1.2.3.4"}, {"version", "v"}}},
      {"zrl://server?ip=1.2.3.4&version=v", "server", {{"ip", "1.2.3.4"}, {"version", "v"}}},
      {"tervane://server/?ip=1", "server", {{"ip", "1"}}},
      {"tervane://server///", "server", {}},
      {"tervane://server", "server", {}},
      {"tervane://server?", "server", {}},
      {"tervane://Server?ip=1", "Server", {{"ip", "1"}}},
      {"tervane://a/b?c=d?e", "a/b", {{"c", "d?e"}}},
      {"tervane://", "", {}},
      // fewer than two slashes, another scheme, other letter case: not ours
      {"tervane:server?ip=1", std::nullopt, {}},
      {"tervane:/server?ip=1", std::nullopt, {}},
      {"TERVANE://server?ip=1", std::nullopt, {}},
      {"zrl:server", std::nullopt, {}},
      {"https://server?ip=1", std::nullopt, {}},
      {"", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto got = state::parse_activation_link(c.link);
    // ASSERT and not EXPECT: it ends the test before the lines below could read an empty optional.
    ASSERT_EQ(got.has_value(), c.command.has_value()) << c.link;
    if (!got) continue;
    EXPECT_EQ(got->command, *c.command) << c.link;
    EXPECT_EQ(got->params, c.params) << c.link;
  }
}

// The query is split at "&" and at the first "=" before anything is decoded, so "k%3D+x=v%26w" is
// one pair, "k= x" with "v&w". A repeated name keeps its last value. Empty pieces between "&"
// signs vanish, while a name without "=" gets an empty value and "=x" an empty name.
TEST(ActivationLink, FormDecoding) {
  struct Case {
    std::string query;
    Params params;
  } cases[] = {
      {"ip=1.1.1.1&ip=2.2.2.2", {{"ip", "2.2.2.2"}}},
      {"description=My+server%20here", {{"description", "My server here"}}},
      {"description=a%2Bb", {{"description", "a+b"}}},
      {"k%3D+x=v%26w", {{"k= x", "v&w"}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"&&a&b=&=x&", {{"a", ""}, {"b", ""}, {"", "x"}}},
      {"n=%E2%9C%93", {{"n", "\xE2\x9C\x93"}}},
      {"n=%ff%fe", {{"n", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},  // not UTF-8: replacement characters
      {"n=%zz%4", {{"n", "%zz%4"}}},                      // not escapes: kept as they are
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(state::parse_form_query(c.query), c.params) << c.query;
}

// Here the text goes through normalise_link first, as links can arrive with characters a strict
// URL doesn't allow. Outer blanks go, and so do tabs and line breaks inside the text: "a\tb"
// becomes "ab". An upper-case scheme is accepted on this path, though parse_activation_link alone
// refuses it. A space in the host part means the text is no URL.
TEST(ActivationLink, CharactersOutsideTheUrlSyntaxStillGiveTheLink) {
  struct Case {
    std::string text;
    std::optional<Params> params;  // none: not a URL at all
  } cases[] = {
      {"tervane://server?ip=1.2.3.4&version=v&description=My Server", Params{{"ip", "1.2.3.4"}, {"version", "v"}, {"description", "My Server"}}},
      {"tervane://server?description=100%&ip=%zz", Params{{"description", "100%"}, {"ip", "%zz"}}},
      {"tervane://server?description=a|b&version=1|2", Params{{"description", "a|b"}, {"version", "1|2"}}},
      {"tervane://server?description=\"Quoted\" 'too'", Params{{"description", "\"Quoted\" 'too'"}}},
      {"tervane://server?description=<b>`x`{y}^", Params{{"description", "<b>`x`{y}^"}}},
      {"tervane://server?description=caf\xC3\xA9+%2B1", Params{{"description", "caf\xC3\xA9 +1"}}},
      {"tervane://server?description=bad\xFF", Params{{"description", "bad\xEF\xBF\xBD"}}},
      {"  zrl://server/?ip=1.2.3.4&description=a\tb\n ", Params{{"ip", "1.2.3.4"}, {"description", "ab"}}},
      {"TERVANE://server?ip=1", Params{{"ip", "1"}}},
      {"not a link", std::nullopt},
      {"tervane://ser ver?ip=1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto link = state::normalise_link(c.text);
    ASSERT_EQ(link.has_value(), c.params.has_value()) << c.text;
    if (!link) continue;
    auto parsed = state::parse_activation_link(*link);
    // What normalise_link returns must be in a form parse_activation_link accepts.
    ASSERT_TRUE(parsed) << *link;
    EXPECT_EQ(parsed->command, "server") << *link;
    EXPECT_EQ(parsed->params, *c.params) << *link;
  }
}

// The four values in the expected details are description, ip, version and endpoint, in that
// order. A missing description becomes empty text, whereas the other three stay unset. An ip that
// is present but empty is kept as empty, and an unknown name such as "other" is ignored.
TEST(ActivationLink, DetailsTakeTheFourKnownNames) {
  auto d = state::server_details_from_params({{"ip", ""}, {"other", "x"}, {"endpoint", "api.example"}});
  EXPECT_EQ(d, (state::NewServerDetails{"", "", std::nullopt, "api.example"}));
  EXPECT_EQ(state::server_details_from_params({{"description", "d"}, {"version", "v"}}),
            (state::NewServerDetails{"d", std::nullopt, "v", std::nullopt}));
}

// An endpoint, if given, decides alone; address and version aren't consulted even when they would
// match. Without one, address and version must both match. A match launches a trusted server and
// only shows an untrusted one, and no match offers the details as a new server.
TEST(Activation, MatchesTheSavedServers) {
  const std::string untrusted_api = "11111111-1111-4111-8111-111111111111", later_api = "22222222-2222-4222-8222-222222222222",
                    plain = "33333333-3333-4333-8333-333333333333", trusted_plain = "44444444-4444-4444-8444-444444444444";
  // The order matters: two entries share the endpoint "api.example", the untrusted one first. The
  // expected result is "show", which proves that the search stops at the first match and doesn't
  // go on to the trusted one.
  const std::vector<state::ServerEntry> servers = {
      endpoint_server(official, "127.0.0.1", true),
      simple_server(plain, "10.0.0.1:23000", "v1", false),
      endpoint_server(untrusted_api, "api.example", false, "x"),
      endpoint_server(later_api, "api.example", true),
      simple_server(trusted_plain, "10.0.0.2", "v2", true),
  };
  using D = state::NewServerDetails;
  // The expected text comes from activations_to_json itself, so these cases check which activation
  // is chosen and not its JSON form. The other two helpers spell the JSON out.
  const auto add = [](const D& d) { return state::activations_to_json({{state::ProtocolActivation::Type::add_server, d}}); };
  const auto launch = [](const std::string& u) { return R"([{"type":"launch_server","payload":")" + u + "\"}]"; };
  const auto show = [](const std::string& u) { return R"([{"type":"show_existing_server","payload":")" + u + "\"}]"; };
  struct Case {
    std::string name;
    D details;
    std::string expected;
  } cases[] = {
      {"the official endpoint, any version", D{"", std::nullopt, "whatever", "127.0.0.1"}, launch(official)},
      {"an untrusted endpoint, first match only", D{"x", std::nullopt, "other", "api.example"}, show(untrusted_api)},
      {"endpoint texts compare byte by byte", D{"", std::nullopt, std::nullopt, "API.example"},
       add(D{"", std::nullopt, std::nullopt, "API.example"})},
      {"an endpoint decides even with a matching address", D{"", "10.0.0.1:23000", "v1", "new.example"},
       add(D{"", "10.0.0.1:23000", "v1", "new.example"})},
      {"address and version", D{"", "10.0.0.1:23000", "v1", std::nullopt}, show(plain)},
      {"a trusted plain server", D{"", "10.0.0.2", "v2", std::nullopt}, launch(trusted_plain)},
      {"the version differs", D{"", "10.0.0.1:23000", "v9", std::nullopt}, add(D{"", "10.0.0.1:23000", "v9", std::nullopt})},
      {"an address alone is not looked up", D{"", "10.0.0.2", std::nullopt, std::nullopt},
       add(D{"", "10.0.0.2", std::nullopt, std::nullopt})},
      {"nothing at all", D{}, add(D{})},
  };
  // activation_for works on a plain list of servers, so no lock or runtime is needed here.
  for (const auto& c : cases)
    EXPECT_EQ(state::activations_to_json({state::activation_for(servers, c.details)}), c.expected) << c.name;
}

// Two links arrive before the ready signal. Neither may queue or send anything until it is set;
// then both must appear, with one event for each.
TEST(Activation, ALinkBeforeTheFirstReloadWaitsForIt) {
  Links l({endpoint_server(official, "127.0.0.1", true)});
  l.handle("tervane://server?endpoint=127.0.0.1&version=any");
  l.handle("zrl://server/?ip=1.1.1.1&ip=2.2.2.2&description=My+server&version=v");
  // By now both tasks have had their turn and are waiting for the signal.
  EXPECT_EQ(l.queued_after_started_tasks(), "[]");
  EXPECT_TRUE(l.sink.events().empty());

  // The reload: the saved servers are in, then the signal.
  l.ready.set();
  ASSERT_TRUE(l.sink.wait_for(2));
  EXPECT_EQ(l.sink.events_named("activation_pending").size(), 2u);
  // The event carries no data of its own; the activation is found in the queue.
  for (const auto& e : l.sink.events()) EXPECT_EQ(e.payload, "null");
  // Read straight after the second event, so this also relies on an activation being queued before
  // its event is sent.
  const std::string queued = l.queued();
  // Each link has its own task; both are there, whichever got the lock first.
  EXPECT_NE(queued.find(R"({"type":"launch_server","payload":")" + official + "\"}"), std::string::npos) << queued;
  // Of the two ip values in the link the second is kept, and "My+server" is decoded to "My
  // server".
  EXPECT_NE(queued.find(R"({"type":"add_server","payload":{"description":"My server","ip":"2.2.2.2","version":"v",)"
                        R"("endpoint":null}})"),
            std::string::npos)
      << queued;
}

// The owner cancels a link's task that still waits for the first reload: it stops at its next
// step and queues nothing.
TEST(Activation, ACancelledActivationQueuesNothing) {
  Links l;
  l.handle("tervane://server?ip=1.2.3.4");
  EXPECT_EQ(l.queued_after_started_tasks(), "[]");
  // The task must still be waiting at this point, or the cancel below would have nothing to stop.
  EXPECT_EQ(l.activations.size(), 1u);
  // Cancelled before the signal is set; the other way round, the task could finish its work first.
  l.activations.cancel();
  l.ready.set();
  // Waits until the group's task has ended, so the empty queue below is final.
  test_support::run_task(l.rt.executor(), l.activations.wait());
  EXPECT_EQ(l.queued(), "[]");
  EXPECT_TRUE(l.sink.events().empty());
}

TEST(Activation, AfterTheReloadALinkIsQueuedAtOnce) {
  Links l;
  l.ready.set();
  l.handle("tervane://server?ip=1.2.3.4");
  // The signal is already set, but the task still runs on the runtime's thread, so the test has to
  // wait for its event.
  ASSERT_TRUE(l.sink.wait_for(1));
  // Details missing from the link show up as null, apart from the description, which is empty
  // text.
  EXPECT_EQ(l.queued(),
            R"([{"type":"add_server","payload":{"description":"","ip":"1.2.3.4","version":null,"endpoint":null}}])");
}

// Sending the event may fail, for instance when there is no window. The failure is logged, and the
// activation stays in the queue where it can still be taken later.
TEST(Activation, AFailedEventLeavesTheActivationQueued) {
  // Created before Links, so it outlives the runtime and still captures what a task logs while
  // ending.
  test_support::LogCapture log("gravlin::util");
  Links l;
  l.ready.set();
  l.sink.fail_with("the window is gone");
  // Runs the task directly and not through a link, so when run_task returns the log and the queue
  // can be read without waiting for an event.
  test_support::run_task(l.rt.executor(),
                         state::notify_activation_pending(l.shared, l.sink, state::NewServerDetails{"d", std::nullopt, std::nullopt, std::nullopt}, l.ready));
  EXPECT_EQ(log.count(spdlog::level::err, "Failed to emit activation pending event: the window is gone"), 1u);
  EXPECT_EQ(l.queued(),
            R"([{"type":"add_server","payload":{"description":"d","ip":null,"version":null,"endpoint":null}}])");
}

// Two kinds of refusal: text that isn't an activation link leaves just a warning in the log, while
// a proper link with an unknown command also shows the user an alert. Commands are case-sensitive,
// so "Server" is unknown.
TEST(Activation, LinksThatAreNoServerLinks) {
  struct Case {
    std::string link;
    std::vector<std::pair<spdlog::level::level_enum, std::string>> records;  // at gravlin::util
    bool alert;
  } cases[] = {
      {"tervane:server?ip=1", {{spdlog::level::warn, "Invalid protocol activation URI: tervane:server?ip=1"}}, false},
      {"https://example.org/", {{spdlog::level::warn, "Invalid protocol activation URI: https://example.org/"}}, false},
      {"tervane://Server?ip=1",
       {{spdlog::level::debug, "Protocol activation command: Server"},
        {spdlog::level::debug, R"(Protocol activation params: {"ip": "1"})"},
        {spdlog::level::warn, "Unknown protocol activation command: Server"}},
       true},
      {"zrl://launch/?a=%22q%22&b",
       {{spdlog::level::debug, "Protocol activation command: launch"},
        {spdlog::level::debug, R"(Protocol activation params: {"a": "\"q\"", "b": ""})"},
        {spdlog::level::warn, "Unknown protocol activation command: launch"}},
       true},
  };
  for (const auto& c : cases) {
    // A new capture and new Links for each case keep records and events of one link out of the
    // next.
    test_support::LogCapture log("gravlin::util");
    Links l;
    l.ready.set();
    l.handle(c.link);
    std::vector<std::pair<spdlog::level::level_enum, std::string>> got;
    // Read right after handle returns, so these records have to be written during the call itself
    // and not later in a task. The comparison covers level, text and order, and an extra record
    // fails it too.
    for (const auto& r : log.records()) got.emplace_back(r.level, r.message);
    EXPECT_EQ(got, c.records) << c.link;
    // Nothing was started: a task behind would see no activation.
    EXPECT_EQ(l.queued_after_started_tasks(), "[]") << c.link;
    if (c.alert)
      EXPECT_EQ(l.sink.events(), (std::vector<test_support::RecordingSink::Event>{
                                     {"alert", R"({"variant":"error","message":"Invalid link"})"}}))
          << c.link;
    else
      EXPECT_TRUE(l.sink.events().empty()) << c.link;
  }
}

// The parameters are logged sorted by name and not in the order of the link: version comes first
// in the link but last in the record. Quotes inside a value are escaped.
TEST(Activation, AServerLinkIsLoggedAndQueued) {
  test_support::LogCapture log("gravlin::util");
  Links l;
  l.ready.set();
  l.handle("tervane://server?version=v&ip=1.2.3.4&description=a+%22b%22");
  ASSERT_TRUE(l.sink.wait_for(1));
  EXPECT_EQ(log.count(spdlog::level::debug, "Protocol activation command: server"), 1u);
  EXPECT_EQ(log.count(spdlog::level::debug,
                      R"(Protocol activation params: {"description": "a \"b\"", "ip": "1.2.3.4", "version": "v"})"),
            1u);
  // Together with the two counts above, this proves that nothing else was logged to this target.
  EXPECT_EQ(log.records().size(), 2u);
}
