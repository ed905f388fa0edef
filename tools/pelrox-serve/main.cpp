// pelrox-serve --listen 127.0.0.1:PORT [--user NAME:HASH]... [--trust-ca FILE] [--base-url URL] [--quiet]
//              [--threads N]
// Runs one proxy until SIGINT or SIGTERM. --trust-ca adds a CA to the upstream trust (tools and
// tests only); --base-url sets the prefix of origin-form requests, as the launcher does;
// --quiet keeps only warnings and errors in the log; --threads sets the runtime's thread count.
#include <boost/asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>
#include <string>

#include "core/log.hpp"
#include "core/open_files.hpp"
#include "core/task_group.hpp"
#include "pelrox/config.hpp"
#include "pelrox/tcp.hpp"
#include "pelrox/tls.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Returns the exit status for a usage error, so main can report and leave in one statement.
int usage(const std::string& why) {
  std::cerr << "pelrox-serve: " << why << "\n"
            << "usage: pelrox-serve --listen IP:PORT [--user NAME:HASH]... [--trust-ca FILE] [--base-url URL] [--quiet] [--threads N]\n";
  return 2;
}

// Splits at the last colon, because an IPv6 address has colons of its own: "[::1]:8080" gives the
// host "[::1]", which loses its brackets, and port 8080. Only IP literals pass, since make_address
// does no name lookup.
std::optional<tcp::endpoint> parse_endpoint(const std::string& text) {
  auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  try {
    std::size_t used = 0;
    unsigned long port = std::stoul(text.substr(colon + 1), &used);
    // `used` must reach the end of the text, so "80x" is refused although stoul reads 80 from it.
    // The range test comes before the cast, which would turn 70000 into 4464. Port 0 passes and
    // leaves the choice to the system.
    if (used != text.size() - colon - 1 || port > 65535) return std::nullopt;
    return tcp::endpoint(address, static_cast<unsigned short>(port));
  } catch (...) {
    // stoul throws both when there are no digits and when the number is too big; either way the
    // caller sees a bad endpoint.
    return std::nullopt;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Each connection takes two descriptors: the proxy's own connection limit should come first.
  core::raise_open_files_limit();
  std::optional<tcp::endpoint> listen;
  pelrox::UserTable users;
  std::vector<std::string> cas;
  std::optional<std::string> base_url;
  bool quiet = false;
  std::size_t threads = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Moves the loop's own `i` forward, so the option's value is not read again as an argument.
    // Nothing is consumed when the option stands last.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--listen") {
      auto v = value();
      // The assignment inside the test both stores the endpoint and checks it.
      if (!v || !(listen = parse_endpoint(*v))) return usage("--listen needs IP:PORT");
    } else if (arg == "--user") {
      auto v = value();
      // A missing value and a value without a colon both end as npos, so one test refuses both;
      // position 0 would be an empty name. Only the first colon splits: "ann:a:b" gives the name
      // "ann" and the hash "a:b".
      auto colon = v ? v->find(':') : std::string::npos;
      if (colon == std::string::npos || colon == 0) return usage("--user needs NAME:HASH");
      users[v->substr(0, colon)] = v->substr(colon + 1);
    } else if (arg == "--trust-ca") {
      auto v = value();
      if (!v) return usage("--trust-ca needs a file");
      cas.push_back(*v);
    } else if (arg == "--base-url") {
      auto v = value();
      if (!v) return usage("--base-url needs a URL");
      base_url = *v;
    } else if (arg == "--threads") {
      auto v = value();
      if (!v) return usage("--threads needs a number");
      threads = static_cast<std::size_t>(std::stoul(*v));
    } else if (arg == "--quiet") {
      quiet = true;
    } else {
      return usage("unknown argument " + arg);
    }
  }
  // Checked after the loop, so the options can come in any order.
  if (!listen) return usage("--listen is required");

  if (quiet) {
    for (auto t : {"pelrox::proxy::tcp", "pelrox::proxy::socks5", "pelrox::proxy::http", "pelrox::proxy::forward"})
      core::log::get(t)->set_level(spdlog::level::warn);
  }
  for (auto& file : cas) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream pem;
    pem << in.rdbuf();
    // `in` is false here if the file could not be opened; otherwise its whole content goes to the
    // PEM loader, which decides whether it holds a certificate.
    if (!in || !pelrox::testing::trust_extra_ca_pem(pem.str())) {
      std::cerr << "pelrox-serve: no certificate in " << file << "\n";
      return 1;
    }
  }

  auto config = pelrox::new_proxy_config();
  if (!users.empty()) config.users = pelrox::make_user_table(std::move(users));
  if (base_url) pelrox::set_base_url(config, *base_url);

  // Declared before the acceptor, the task groups and the signal set, so it is destroyed after all
  // of them.
  core::Runtime runtime(threads);
  // The listener, too, on one thread of its own: an accepted client costs no hand-off inside the pool.
  auto listener_executor = runtime.pinned_executor();
  tcp::acceptor acceptor(listener_executor);
  boost::system::error_code ec;
  acceptor.open(listen->protocol(), ec);
  // From here each step runs only if `ec` is still clear, so the message below names the first
  // failure. The reuse option has to be set before bind to have an effect on it.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(*listen, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::cerr << "pelrox-serve: cannot listen on " << pelrox::endpoint_text(*listen) << ": " << ec.message() << "\n";
    return 1;
  }
  // Asks the acceptor rather than `listen`, so with port 0 the line shows the port the system
  // picked. It is printed once the socket listens, and flushed because stdout is buffered when it
  // goes to a pipe; a parent process can wait for this line and then connect.
  std::printf("listening on %s\n", pelrox::endpoint_text(acceptor.local_endpoint()).c_str());
  std::fflush(stdout);

  core::TaskGroup listeners(runtime.executor());
  // Each connection on one thread of the runtime, round its threads.
  core::TaskGroup connections(runtime.executor(), [&runtime] { return runtime.pinned_executor(); });
  // The acceptor moves into the listener's coroutine, so main cannot use it after this call.
  listeners.spawn(pelrox::run_proxy_listener(std::move(acceptor), config, connections), listener_executor);

  core::OneTimeEvent stop;
  asio::signal_set signals(runtime.executor(), SIGINT, SIGTERM);
  // The handler runs on the runtime while main blocks below, which keeps the captured `stop`
  // alive. As long as `signals` exists, a second Ctrl-C does not end the process by default
  // action.
  signals.async_wait([&](const boost::system::error_code&, int) { stop.set(); });
  stop.wait_blocking();

  // The listener goes first, as it is the source of new connections; the coroutine below waits for
  // the two groups in the same order.
  listeners.cancel();
  connections.cancel();
  std::promise<void> done;
  // Bridges the coroutine waits to this ordinary thread. The completion handler also runs if the
  // coroutine throws, so the promise is set in that case too.
  asio::co_spawn(runtime.executor(),
                 [&]() -> core::Task<void> {
                   co_await listeners.wait();
                   co_await connections.wait();
                 },
                 [&](std::exception_ptr) { done.set_value(); });
  // Bounds the shutdown: a connection that does not end within ten seconds no longer holds up the
  // exit, and the status is 0 either way.
  done.get_future().wait_for(std::chrono::seconds(10));
  return 0;
}
