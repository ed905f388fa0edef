// The owner of the asset proxies' listener and connection tasks.
#include "launch/proxy_tasks.hpp"
#include "pelrox/tcp.hpp"

namespace launch {

ProxyTasks::~ProxyTasks() {
  // Tasks hold references into this owner: whoever owns it waits with stop_all() first.
  std::lock_guard lock(m_);
  for (auto& l : listeners_) l->cancel();
}

std::shared_ptr<core::TaskGroup> ProxyTasks::start(boost::asio::ip::tcp::acceptor listener, pelrox::ProxyConfig config) {
  auto group = std::make_shared<core::TaskGroup>(ex_);
  auto where = listener.get_executor();
  Listeners::iterator it;
  {
    std::lock_guard lock(m_);
    it = listeners_.insert(listeners_.end(), group);
  }
  group->spawn(pelrox::run_proxy_listener(std::move(listener), std::move(config), connections_), std::move(where));
  reapers_.spawn(release_when_ended(it));
  return group;
}

core::Task<void> ProxyTasks::release_when_ended(Listeners::iterator it) {
  // Holds the group itself until its task has finished, whoever else lets go of it first.
  std::shared_ptr<core::TaskGroup> group;
  {
    std::lock_guard lock(m_);
    group = *it;
  }
  co_await group->wait();
  std::lock_guard lock(m_);
  listeners_.erase(it);
}

core::Task<void> ProxyTasks::stop_all() {
  std::vector<std::shared_ptr<core::TaskGroup>> groups;
  {
    std::lock_guard lock(m_);
    groups.assign(listeners_.begin(), listeners_.end());
  }
  for (auto& g : groups) {
    g->cancel();
    co_await g->wait();
  }
  // Each listener's end lets its group go.
  co_await reapers_.wait();
  connections_.cancel();
  co_await connections_.wait();
}

std::size_t ProxyTasks::listener_count() const {
  std::lock_guard lock(m_);
  return listeners_.size();
}

}  // namespace launch
