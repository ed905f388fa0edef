/*
 * Carries the progress of a cache job from the code that checks files to the events the front-end
 * receives. Validation callbacks turn results into items and queue them on a channel; a timer
 * coroutine drains that channel once per period and emits the whole merged map as one event. The
 * job's end marker travels through the same channel, so the event that takes it is the one marked
 * done, and it ends the coroutine. Both sides meet at the channel's mutex.
 */
#include "builds/progress.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <variant>

#include "core/log.hpp"

namespace builds {
namespace {

constinit core::log::Target kUtilLog{"gravlin::util"};

constexpr const char* kReceiverGone = "the progress receiver is gone";

}  // namespace

core::Status ProgressChannel::send(std::string item, qxbuildtool::CacheProgressItem state) {
  std::lock_guard lock(m_);
  if (closed_) return core::fail(kReceiverGone);
  queue_.push_back({std::move(item), state});
  return {};
}

core::Status ProgressChannel::send_end() {
  std::lock_guard lock(m_);
  if (closed_) return core::fail(kReceiverGone);
  end_sent_ = true;
  return {};
}

bool ProgressChannel::drain(std::map<std::string, qxbuildtool::CacheProgressItem>& items) {
  std::vector<Message> taken;
  {
    std::lock_guard lock(m_);
    // Swapping empties the queue in one short step, so senders don't wait while the items are
    // merged below.
    taken.swap(queue_);
    // Items sent before the end marker are in `taken` already: the marker is taken with them.
    if (end_sent_) end_taken_ = true;
  }
  // Merged in sending order: an item sent as corrupt and then as passed ends up as passed.
  for (auto& m : taken) items.insert_or_assign(std::move(m.item), m.state);
  std::lock_guard lock(m_);
  return end_taken_;
}

void ProgressChannel::close() {
  std::lock_guard lock(m_);
  closed_ = true;
  queue_.clear();
}

void send_cache_progress(ProgressChannel& channel, std::string_view item, const qxbuildtool::ValidationEvent& event) {
  qxbuildtool::CacheProgressItem state;
  if (const auto* passed = std::get_if<qxbuildtool::Passed>(&event)) {
    state.item_size = passed->size;
  } else if (const auto* failed = std::get_if<qxbuildtool::Failed>(&event)) {
    state.item_size = failed->size;
    state.corrupt = true;
    // Missing is a special case of corrupt: a missing file sets both flags, a damaged one just the
    // first.
    state.missing = std::holds_alternative<qxbuildtool::ValidationError::Missing>(failed->error.kind);
  } else {
    return;  // downloads and checks in progress are not items
  }
  if (auto sent = channel.send(std::string(item), state); !sent)
    kUtilLog->error("Failed to send cache progress event: {}", sent.error().message);
}

qxbuildtool::ValidationCallback progress_callback(std::shared_ptr<ProgressChannel> channel) {
  return qxbuildtool::make_validation_callback(
      [channel = std::move(channel)](const core::Uuid&, std::string_view item, qxbuildtool::ValidationEvent event) {
        send_cache_progress(*channel, item, event);
      });
}

bool ProgressEmitter::tick(core::EventSink& sink, bool last) {
  // The drain stands before `last`, so the final tick still takes whatever is queued.
  progress_.done = channel_->drain(progress_.items) || last;
  if (auto emitted = sink.emit("cache_progress", qxbuildtool::cache_progress_to_json(progress_)); !emitted)
    kUtilLog->error("Failed to emit cache progress event: {}", emitted.error().message);
  return progress_.done;
}

core::Task<void> run_cache_progress_emitter(bool offline, core::EventSink& sink, std::shared_ptr<ProgressChannel> channel,
                                            core::Uuid version, std::chrono::milliseconds period) {
  ProgressEmitter emitter(version, offline, std::move(channel));
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  for (;;) {
    timer.expires_after(period);
    auto [ec] = co_await timer.async_wait(boost::asio::as_tuple(core::use_task));
    // With as_tuple a cancelled wait comes back as an error code instead of an exception, so the
    // closing tick after the loop is reached.
    if (ec) break;
    if (emitter.tick(sink)) co_return;
  }
  // Stopped before the job ended (the launcher is closing): the front-end still sees an end.
  (void)emitter.tick(sink, true);
}

}  // namespace builds
