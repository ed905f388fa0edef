/*
 * Serves one SOCKS5 client from its greeting to the end of the tunnel. handle_socks5 agrees on an
 * authentication method, checks the user if that method asks for it, reads the request, connects
 * to the target, replies and then relays both ways. Every step reads from the same
 * ClientConnection, so the reads must keep the order of the fields on the wire. Until the request
 * phase a failure is told to the client only by the method selection or the authentication status;
 * from then on a failed request or connect is answered with a reply code.
 */
#include "pelrox/socks5.hpp"

#include "common/loggers.hpp"
#include "core/log.hpp"
#include "pelrox/auth.hpp"
#include "pelrox/forward.hpp"

namespace pelrox {
namespace {

using Err = Socks5Error;
using K = Socks5Error::Kind;

std::unexpected<Err> io_fail(IoError e) { return std::unexpected(Err{K::Io, 0, std::move(e)}); }
// The byte is the offending value from the client, such as the wrong version, and stays 0 where no
// single byte is to blame.
std::unexpected<Err> fail_with(K kind, std::uint8_t byte = 0) { return std::unexpected(Err{kind, byte, {}}); }

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Request {
  std::string target;
};

// Reads the request after the method negotiation. A failure carries the reply code to send.
core::Task<std::expected<Request, std::pair<Err, std::uint8_t>>> read_request(ClientConnection& c) {
  using R = std::expected<Request, std::pair<Err, std::uint8_t>>;
  // A read that fails partway through the request still gets a reply attempt, with the general
  // failure code.
  auto io = [](IoError e) { return R(std::unexpect, Err{K::Io, 0, std::move(e)}, socks5::general_failure); };
  auto head = co_await c.read_exact_bytes(4);
  if (!head) co_return io(head.error());
  // The byte at index 2 is reserved in the protocol; it is read with the others and not looked at.
  std::uint8_t ver = (*head)[0], cmd = (*head)[1], atyp = (*head)[3];
  if (ver != socks5::version) co_return R(std::unexpect, Err{K::InvalidVersion, ver, {}}, socks5::general_failure);
  // 0x01 is CONNECT, the only command served. The address that follows is left unread, since the
  // session ends after the reply.
  if (cmd != 0x01) co_return R(std::unexpect, Err{K::UnsupportedCommand, cmd, {}}, socks5::command_not_supported);
  // This lambda is a coroutine that reaches c through its own closure, so the closure must outlive
  // each call. It does, as it sits in this frame and each call is awaited at once.
  auto read_port = [&c]() -> core::Task<IoResult<std::uint16_t>> {
    auto p = co_await c.read_exact_bytes(2);
    if (!p) co_return std::unexpected(p.error());
    // The port comes high byte first: 0x01 0xBB is 1 * 256 + 187 = 443.
    co_return static_cast<std::uint16_t>((*p)[0] << 8 | (*p)[1]);
  };
  switch (atyp) {
    case 0x01: {
      auto addr = co_await c.read_exact_bytes(4);
      if (!addr) co_return io(addr.error());
      auto port = co_await read_port();
      if (!port) co_return io(port.error());
      co_return Request{socks5::ipv4_target(std::span<const std::uint8_t, 4>(addr->data(), 4), *port)};
    }
    case 0x03: {
      auto len = co_await c.read_exact_bytes(1);
      if (!len) co_return io(len.error());
      // One length byte limits the name to 255 bytes. Length zero gives an empty name and a target
      // such as ":80", which connect_target refuses as an empty host name.
      auto name = co_await c.read_exact_bytes((*len)[0]);
      if (!name) co_return io(name.error());
      // The name goes into the target text and from there into the log, so bytes that aren't UTF-8
      // stop here.
      if (!is_utf8(*name)) co_return R(std::unexpect, Err{K::InvalidUtf8, 0, {}}, socks5::general_failure);
      auto port = co_await read_port();
      if (!port) co_return io(port.error());
      co_return Request{fmt::format("{}:{}", as_text(*name), *port)};
    }
    case 0x04: {
      auto addr = co_await c.read_exact_bytes(16);
      if (!addr) co_return io(addr.error());
      auto port = co_await read_port();
      if (!port) co_return io(port.error());
      co_return Request{socks5::ipv6_target(std::span<const std::uint8_t, 16>(addr->data(), 16), *port)};
    }
    default:
      co_return R(std::unexpect, Err{K::InvalidAddressType, atyp, {}}, socks5::address_type_not_supported);
  }
}

}  // namespace

// The reply bytes live in this coroutine's frame, so the write is awaited here rather than handed
// back as a task that would outlast them.
core::Task<IoResult<void>> send_socks5_reply(ClientConnection& client, std::uint8_t rep) {
  auto bytes = socks5::reply_bytes(rep);
  co_return co_await client.write_all(bytes);
}

// The client is held by reference and must outlive the task, while config is a copy in the
// coroutine's frame and stays valid across every suspension.
core::Task<std::expected<void, Socks5Error>> handle_socks5(ClientConnection& client, ProxyConfig config) {
  detail::kSocks5Log->info("Handling SOCKS5 connection");

  auto greeting = co_await client.read_exact_bytes(2);
  if (!greeting) co_return io_fail(greeting.error());
  if ((*greeting)[0] != socks5::version) co_return fail_with(K::InvalidVersion, (*greeting)[0]);
  // The second greeting byte counts the methods that follow. With a count of zero the list is
  // empty and choose_method finds nothing acceptable.
  auto methods = co_await client.read_exact_bytes((*greeting)[1]);
  if (!methods) co_return io_fail(methods.error());

  // A missing table and an empty one both mean that no users are configured.
  const bool have_users = config.users && !config.users->empty();
  std::uint8_t method = socks5::choose_method(have_users, *methods);
  const std::uint8_t selection[2] = {socks5::version, method};
  // The refusal is written before the session fails, so the client learns why the connection ends.
  if (method == socks5::method_unacceptable) {
    auto w = co_await client.write_all(selection);
    if (!w) co_return io_fail(w.error());
    co_return fail_with(K::NoSupportedAuthMethod);
  }
  if (method == socks5::method_none) detail::kSocks5Log->info("Selected no authentication");
  else if (have_users) detail::kSocks5Log->info("Selected username/password authentication");
  else detail::kSocks5Log->info("Selected username/password authentication (no auth required, client will pass)");
  if (auto w = co_await client.write_all(selection); !w) co_return io_fail(w.error());

  if (method == socks5::method_userpass) {
    auto head = co_await client.read_exact_bytes(2);
    if (!head) co_return io_fail(head.error());
    // This exchange has its own version number, 1, separate from the 5 of the protocol around it.
    if ((*head)[0] != 0x01) co_return fail_with(K::InvalidAuthVersion, (*head)[0]);
    auto name = co_await client.read_exact_bytes((*head)[1]);
    if (!name) co_return io_fail(name.error());
    if (!is_utf8(*name)) co_return fail_with(K::InvalidUtf8);
    auto plen = co_await client.read_exact_bytes(1);
    if (!plen) co_return io_fail(plen.error());
    auto password = co_await client.read_exact_bytes((*plen)[0]);
    if (!password) co_return io_fail(password.error());
    if (!is_utf8(*password)) co_return fail_with(K::InvalidUtf8);
    std::string user = as_text(*name);
    auto ok = co_await verify_user(config.users, user, as_text(*password));
    // An error from the check, such as a stored hash that isn't bcrypt, counts as a refusal: only
    // a definite yes lets the client in.
    const bool accepted = ok && *ok;
    const std::uint8_t status[2] = {0x01, static_cast<std::uint8_t>(accepted ? 0x00 : 0x01)};
    // The status goes out before the result is acted on, so a refused client still receives its
    // answer.
    if (auto w = co_await client.write_all(status); !w) co_return io_fail(w.error());
    if (!accepted) co_return fail_with(K::AuthFailed);
    detail::kSocks5Log->info("User '{}' authenticated", user);
  }

  auto request = co_await read_request(client);
  // The outcome of sending this reply is ignored, because the request's own error is the one worth
  // reporting.
  if (!request) {
    (void)co_await send_socks5_reply(client, request.error().second);
    co_return std::unexpected(request.error().first);
  }
  // The handshake is over: from here the relay's idle limit applies.
  client.set_read_deadline(std::nullopt);

  // config.timeout is handed to the connect here; the read deadline lifted above covered only what
  // the client sends.
  auto target = co_await connect_target(request->target, config.timeout);
  if (!target) {
    (void)co_await send_socks5_reply(client, socks5::reply_for(target.error()));
    co_return std::unexpected(Err{K::Connection, 0, {}, target.error()});
  }
  detail::kSocks5Log->info("Connected to target: {}", request->target);
  // This must be written before the relay starts, or the target's first bytes could reach the
  // client ahead of the reply.
  if (auto w = co_await send_socks5_reply(client, socks5::succeeded); !w) co_return io_fail(w.error());

  // Data the client sent along with its request may already be buffered in client, so the relay is
  // given that connection object and not a bare socket.
  TargetConnection upstream(std::move(*target), config.buffer_size);
  // On a failure both sockets close normally: the client keeps every byte relayed before it.
  auto relayed = co_await relay_bidirectional(client, upstream, config.idle_timeout);
  if (!relayed) co_return io_fail(relayed.error());
  co_return std::expected<void, Socks5Error>{};
}

}  // namespace pelrox
