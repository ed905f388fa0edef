// devserver: a game server on this machine for trying the launcher and for the whole-program tests.
// One HTTPS port on 127.0.0.1 (plain HTTP on the same port for the presence image) serves the
// server's API and account service, the event feed over WSS, the launcher images, a generated
// build with its manifest and the launcher's release feed. It prints what it serves, one
// "NAME VALUE" line each, then "ready", and runs until SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json_writer.hpp"
#include "qxbuildtool/manifest.hpp"
#include "test_support/fake_game_server.hpp"
#include "test_support/generated_build.hpp"
#include "test_support/test_pki.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUsage =
    "usage: devserver --ca-dir DIR [options]\n"
    "  --ca-dir DIR        write the CA certificate the server's certificate is signed by to DIR/ca.pem\n"
    "  --ca CERT --ca-key KEY  sign with this CA instead of a throwaway one\n"
    "  --port N            listen on 127.0.0.1:N (default: a free port)\n"
    "  --bundles N         bundles in the generated build (default 4)\n"
    "  --bundle-size N     largest bundle in bytes (default 65536)\n"
    "  --account USER:PASSWORD[:EMAIL]  an account that exists from the start (repeatable)\n"
    "  --release-version V the version the release feed offers (default: this launcher's)\n"
    "  --secrets-file FILE on exit, write the login tokens, session tokens and cookies it handed out\n"
    "                      there as JSON (for tests that look for them where they must not be)\n";

// What the command line asks for. The defaults match those in kUsage, so change both together; 64
// * 1024 is the 65536 given there.
struct Options {
  std::optional<fs::path> ca_dir;
  std::optional<fs::path> ca_cert;
  std::optional<fs::path> ca_key;
  unsigned port = 0;
  std::size_t bundles = 4;
  std::size_t bundle_size = 64 * 1024;
  std::vector<test_support::FakeGameServer::Account> accounts;
  std::string release_version = DEVSERVER_LAUNCHER_VERSION;
  std::optional<fs::path> secrets_file;
};

// Exits with 2 for a bad command line, apart from the 1 that main returns when an exception ends
// the run.
[[noreturn]] void usage_error(std::string_view why) {
  std::fprintf(stderr, "devserver: %.*s\n%.*s", static_cast<int>(why.size()), why.data(),
               static_cast<int>(kUsage.size()), kUsage.data());
  std::exit(2);
}

unsigned long number(std::string_view option, const char* text, unsigned long max) {
  char* end = nullptr;
  unsigned long v = std::strtoul(text, &end, 10);
  // Empty text and trailing characters are refused: "12x" stops at the x, so *end is not zero. A
  // number too large for the type comes back as the largest unsigned long, which is above the
  // limits used here.
  if (!*text || *end || v > max) usage_error(std::string(option) + " needs a number up to " + std::to_string(max));
  return v;
}

Options parse_args(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // Steps i on to the option's value, so the loop's own increment then moves past it. An option
    // at the end of the line has no value and ends the program.
    auto value = [&]() -> const char* {
      if (++i == argc) usage_error(std::string(a) + " needs a value");
      return argv[i];
    };
    if (a == "--ca-dir") {
      o.ca_dir = value();
    } else if (a == "--ca") {
      o.ca_cert = value();
    } else if (a == "--ca-key") {
      o.ca_key = value();
    } else if (a == "--port") {
      o.port = static_cast<unsigned>(number(a, value(), 65535));
    } else if (a == "--bundles") {
      o.bundles = number(a, value(), 1000);
    } else if (a == "--bundle-size") {
      // The upper limit is 256 << 20, or 268435456 bytes; 0 is raised to 1.
      o.bundle_size = std::max(1ul, number(a, value(), 256ul << 20));
    } else if (a == "--account") {
      std::string_view v = value();
      // The first colon ends the name, which must not be empty, and the second ends the password.
      // "u:p:q:r" gives the password "p" and the email "q:r", so a password cannot contain a
      // colon. With no second colon the whole rest is the password and the email is empty.
      auto c1 = v.find(':');
      if (c1 == std::string_view::npos || c1 == 0) usage_error("--account needs USER:PASSWORD[:EMAIL]");
      auto rest = v.substr(c1 + 1);
      auto c2 = rest.find(':');
      o.accounts.push_back({std::string(v.substr(0, c1)), std::string(rest.substr(0, c2)),
                            c2 == std::string_view::npos ? "" : std::string(rest.substr(c2 + 1))});
    } else if (a == "--release-version") {
      o.release_version = value();
    } else if (a == "--secrets-file") {
      o.secrets_file = value();
    } else if (a == "--help" || a == "-h") {
      std::fwrite(kUsage.data(), 1, kUsage.size(), stdout);
      std::exit(0);
    } else {
      usage_error("unknown option " + std::string(a));
    }
  }
  // Checked after the loop because the options may come in any order. This one asks for some
  // source or target for the CA; the next refuses a certificate without its key, or a key without
  // its certificate.
  if (!o.ca_dir && !o.ca_cert) usage_error("give --ca-dir, or --ca with --ca-key");
  if (o.ca_cert.has_value() != o.ca_key.has_value()) usage_error("--ca and --ca-key go together");
  return o;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  // Ends the program with status 2 rather than throwing, so main's catch block does not see it.
  if (!in) usage_error("cannot read " + p.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Builds the release feed's JSON. Only the version varies; the date is fixed, and the empty
// platforms object means that a version is announced without any download for it.
std::string release_manifest(const std::string& version) {
  core::json::Writer w;
  w.begin_object();
  w.key("version");
  w.write_string(version);
  w.key("pub_date");
  w.write_string("2026-01-01T00:00:00Z");
  w.key("notes");
  w.write_string("Served by the development server; nothing to download.");
  w.key("platforms");
  w.begin_object();
  w.end_object();
  w.end_object();
  return w.take();
}

// Writes one JSON object with three arrays of strings. The values are read from the server when
// this is called, so it has to run while game still exists and after clients have finished.
void write_secrets(const fs::path& file, const test_support::FakeGameServer& game) {
  core::json::Writer w;
  w.begin_object();
  // Writes one key with its array; an empty list still appears, as an empty array.
  auto list = [&](std::string_view key, const std::vector<std::string>& values) {
    w.key(key);
    w.begin_array();
    for (const auto& v : values) w.write_string(v);
    w.end_array();
  };
  list("login_tokens", game.login_tokens());
  list("session_tokens", game.session_tokens());
  list("cookies", game.cookies());
  w.end_object();
  test_support::write_bytes(file, w.take());
}

void line(std::string_view name, std::string_view value) {
  std::printf("%.*s %.*s\n", static_cast<int>(name.size()), name.data(), static_cast<int>(value.size()), value.data());
}

}  // namespace

int main(int argc, char** argv) {
  Options o = parse_args(argc, argv);
  // Signals are taken by sigwait below, not by a handler, so every thread must block them first.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // New threads inherit the mask of the thread that starts them, so this comes before the game
  // server is created. In a thread without the mask, SIGTERM would end the process at once and the
  // secrets file would not be written.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    // Must come before the first test_pki call below, after which set_test_pki throws.
    if (o.ca_cert) test_support::set_test_pki(test_support::issue_pki(read_file(*o.ca_cert), read_file(*o.ca_key)));
    const auto& pki = test_support::test_pki();
    // With --ca the given file is the one reported and nothing is written, even if --ca-dir is
    // present too.
    fs::path ca_file = o.ca_cert ? *o.ca_cert : *o.ca_dir / "ca.pem";
    if (!o.ca_cert) {
      fs::create_directories(*o.ca_dir);
      test_support::write_bytes(ca_file, pki.ca_cert_pem);
    }

    // Port 0 leaves the choice to the system, so the addresses printed below are asked from game
    // and not built from o.port.
    test_support::FakeGameServer game({.tls = true, .port = static_cast<std::uint16_t>(o.port), .plain_too = true});
    auto files = test_support::BuildFiles::generate(o.bundles, o.bundle_size);
    // The order matters twice: the manifest needs the server's URL, so game exists first, and it
    // is made from files before they are moved into serve_build.
    auto manifest = test_support::make_manifest(files, game.url("/build/"), "Development build");
    // The whole manifest a real build carries, so the pages can show its sizes.
    std::uint64_t compressed = 0, uncompressed = 0;
    // Each bundle counts once for the compressed total and each file inside it for the
    // uncompressed one. A bundle of 100 bytes that holds files of 150 and 50 adds 100 and 200.
    for (const auto& [name, bundle] : manifest.bundles) {
      compressed += bundle.compressed_info.size;
      for (const auto& [file, info] : bundle.uncompressed_info) uncompressed += info.size;
    }
    // The totals have to be in place before the manifest is turned into JSON for add_manifest.
    manifest.total_compressed_size = compressed;
    manifest.total_uncompressed_size = uncompressed;
    // The manifest's uuid serves as the build's name in three places that must agree: the stored
    // manifest, the server's game_versions and the "build" line.
    std::string build = manifest.uuid.to_string();
    game.add_manifest(build, qxbuildtool::version_to_pretty_json(manifest));
    game.serve_build("/build/", std::move(files));
    game.set_info({.server_name = "Tervane Dev Server", .game_versions = {build}});
    game.set_announcements(
        "# Welcome\n\nThis is the **development server** on your own machine. Accounts live only as long as "
        "it runs.\n");
    game.set_player_count(3);
    // Each event is JSON text: the first is a bare string, the second an object with one key.
    game.set_feed_events({R"("Started")", R"({"PlayerEntered":"In the lobby"})"});
    game.serve_launcher_images();
    game.set_release_feed(release_manifest(o.release_version), release_manifest(o.release_version));
    for (auto& a : o.accounts) game.add_account(a.username, a.password, a.email);

    // Printing starts only after everything above is set up, so a reader can use each address as
    // soon as it appears.
    line("ca", fs::absolute(ca_file).string());
    line("endpoint", game.endpoint());
    line("api", game.url("/"));
    line("feed", "wss://" + game.endpoint() + "/feed");
    line("assets", game.url("/build/"));
    line("build", build);
    line("release-feed", game.url("/releases/launcher"));
    line("presence-image", game.http().plain_url("/launcher/discord.png"));
    std::printf("ready\n");
    // Output to a pipe is buffered and the program now blocks, so without the flush a waiting
    // parent would not see "ready".
    std::fflush(stdout);

    int sig = 0;
    // Takes either signal. One that arrived during the setup has stayed pending and is returned at
    // once.
    sigwait(&stop_signals, &sig);
    // Reached only after a stop signal; a run that ends in an exception leaves no secrets file.
    if (o.secrets_file) write_secrets(*o.secrets_file, game);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "devserver: %s\n", e.what());
    return 1;
  }
  return 0;
}
