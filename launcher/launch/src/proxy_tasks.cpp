// The owner of the asset proxies' listener and connection tasks.
#include "launch/prepare.hpp"
#include "pelrox/tcp.hpp"

namespace launch {

ProxyTasks::~ProxyTasks() {
  // Tasks hold references into this owner: whoever owns it waits with stop_all() first.
  std::lock_guard lock(m_);
  for (auto& l : listeners_) l->cancel();
}

std::shared_ptr<core::TaskGroup> ProxyTasks::start(boost::asio::ip::tcp::acceptor listener, pelrox::ProxyConfig config) {
  auto group = std::make_unique<core::TaskGroup>(ex_);
  auto where = listener.get_executor();
  group->spawn(pelrox::run_proxy_listener(std::move(listener), std::move(config), connections_), std::move(where));
  std::lock_guard lock(m_);
  listeners_.push_back(std::move(group));
  // A handle that does not own: the group stays here until the owner goes.
  return std::shared_ptr<core::TaskGroup>(listeners_.back().get(), [](core::TaskGroup*) {});
}

core::Task<void> ProxyTasks::stop_all() {
  std::vector<core::TaskGroup*> groups;
  {
    std::lock_guard lock(m_);
    for (auto& l : listeners_) groups.push_back(l.get());
  }
  for (auto* g : groups) {
    g->cancel();
    co_await g->wait();
  }
  connections_.cancel();
  co_await connections_.wait();
}

}  // namespace launch
