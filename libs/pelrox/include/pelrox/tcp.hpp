#pragma once
// The listener and the per-connection dispatch by the client's first byte.
#include "core/task_group.hpp"
#include "pelrox/config.hpp"
#include "pelrox/conn.hpp"

namespace pelrox {

// Serves the listener until this task is cancelled (it never returns on its own). Each accepted
// client runs as a task of `connections`, which must outlive every connection: cancelling the
// listener stops accepting and closes the listening socket, and accepted connections run on.
// Each client's socket and task go where `connections` places its next task: a group that places
// round a runtime's pinned executors keeps every connection, both relay directions included, on
// one thread for its whole life.
core::Task<void> run_proxy_listener(tcp::acceptor listener, ProxyConfig config, core::TaskGroup& connections);

core::Task<void> handle_proxy_connection(tcp::socket socket, tcp::endpoint client, ProxyConfig config,
                                         core::FifoSemaphore::Permit permit);

core::Task<std::expected<void, DispatchError>> dispatch_proxy_protocol(tcp::socket socket, tcp::endpoint client,
                                                                       ProxyConfig config);

// "IP:port", IPv6 in brackets.
std::string endpoint_text(const tcp::endpoint& ep);

}  // namespace pelrox
