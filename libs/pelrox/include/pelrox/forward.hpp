#pragma once
// Connecting to a target and relaying bytes both ways.
#include <chrono>
#include <string_view>

#include "pelrox/conn.hpp"
#include "pelrox/errors.hpp"

namespace pelrox {

// target: "host:port", "a.b.c.d:port" or "[v6]:port". IP literals connect without a lookup;
// names are looked up off the runtime threads. Only the first address is tried.
core::Task<std::expected<tcp::socket, ConnectError>> connect_target(std::string_view target,
                                                                    std::chrono::nanoseconds timeout);

// Copies client->target and target->client until both directions have ended, half-closing each
// destination when its source ends. Socket to socket, the bytes go through a pipe with splice(2)
// and never through this process; without a pipe it copies through buffers. The first I/O error ends both at once; so does idle_timeout
// passing without a byte in either direction (a timed_out error).
core::Task<IoResult<void>> relay_bidirectional(ClientConnection& client, TargetConnection& target,
                                               std::chrono::nanoseconds idle_timeout = std::chrono::hours(24 * 365));

// One direction only, to the source's end of stream, with the same idle bound.
template <class Source>
core::Task<IoResult<std::uint64_t>> copy_to_end(BufferedConnection<Source>& from, ClientConnection& to,
                                                std::chrono::nanoseconds idle_timeout);

namespace testing {
// Off: relays copy through buffers, as when no pipe can be had.
void set_splice_relay(bool enabled);
}  // namespace testing

}  // namespace pelrox
