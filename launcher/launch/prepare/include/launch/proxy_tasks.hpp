#pragma once
// The owner of the local asset proxies' listener and connection tasks.
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>

#include "core/async.hpp"
#include "core/task_group.hpp"
#include "pelrox/config.hpp"

namespace launch {

// Owns the local asset proxies' tasks for as long as they run: each listener, and every accepted
// connection (which runs on after its listener stopped). One per application. `place`, when given,
// puts each listener and connection on an executor that runs one handler at a time (a runtime's
// pinned executors: a connection then never hands a completion to another thread); without it
// each gets a strand of `ex`.
class ProxyTasks {
 public:
  explicit ProxyTasks(core::Executor ex, std::function<core::Executor()> place = {})
      : ex_(ex), connections_(ex, std::move(place)), reapers_(ex) {}
  ~ProxyTasks();
  ProxyTasks(const ProxyTasks&) = delete;
  ProxyTasks& operator=(const ProxyTasks&) = delete;

  // Where to make the next listener's socket; start() runs the listener there.
  core::Executor listener_executor() { return connections_.next_executor(); }
  // Runs the listener, made on listener_executor(); cancelling the returned group stops it. This
  // owner keeps the group until its listener has ended, so dropping the handle never frees it
  // under a task that is still ending; then it lets go of it.
  std::shared_ptr<core::TaskGroup> start(boost::asio::ip::tcp::acceptor listener, pelrox::ProxyConfig config);
  // Stops every listener and connection and waits for them.
  core::Task<void> stop_all();
  // The listeners' groups still held: those of running listeners, and of ended ones for the moment
  // it takes to let them go.
  std::size_t listener_count() const;

 private:
  using Listeners = std::list<std::shared_ptr<core::TaskGroup>>;
  core::Task<void> release_when_ended(Listeners::iterator it);

  core::Executor ex_;
  core::TaskGroup connections_;
  // One per listener: waits for it to end, then drops its group.
  core::TaskGroup reapers_;
  mutable std::mutex m_;
  Listeners listeners_;
};

}  // namespace launch
