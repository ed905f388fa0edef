#pragma once
// A cache job's progress: the channel from the library's callback to the job's emitter, and the
// emitter that sends the whole picture to the front-end as `cache_progress` every 250 ms, the last
// event with `done` set.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/error.hpp"
#include "core/events.hpp"
#include "core/uuid.hpp"
#include "qxbuildtool/job_records.hpp"
#include "qxbuildtool/validation.hpp"

namespace builds {

inline constexpr std::chrono::milliseconds kProgressPeriod{250};

// One job's messages: unbounded, first in first out, any number of senders, one receiver. A send
// fails only once the receiver is gone.
class ProgressChannel {
 public:
  core::Status send(std::string item, qxbuildtool::CacheProgressItem state);
  core::Status send_end();

  // The receiver: applies every waiting message to the map, without waiting for more. True once
  // the end marker has been taken (now or before).
  bool drain(std::map<std::string, qxbuildtool::CacheProgressItem>& items);
  // The receiver is gone: later sends fail.
  void close();

 private:
  struct Message {
    std::string item;
    qxbuildtool::CacheProgressItem state;
  };
  std::mutex m_;
  std::vector<Message> queue_;
  bool end_sent_ = false;
  bool end_taken_ = false;
  bool closed_ = false;
};

// What one library event becomes: Passed and Failed an item with its state; the rest nothing. A
// failed send is logged ("Failed to send cache progress event: {}") and the item dropped.
void send_cache_progress(ProgressChannel& channel, std::string_view item, const qxbuildtool::ValidationEvent& event);

// The callback handed to the library; it holds a sending end of the channel.
qxbuildtool::ValidationCallback progress_callback(std::shared_ptr<ProgressChannel> channel);

// The emitter's state between ticks: every item seen so far with its latest state.
class ProgressEmitter {
 public:
  ProgressEmitter(core::Uuid version, bool offline, std::shared_ptr<ProgressChannel> channel)
      : channel_(std::move(channel)) {
    progress_.uuid = version;
    progress_.offline = offline;
  }
  ~ProgressEmitter() { channel_->close(); }
  ProgressEmitter(const ProgressEmitter&) = delete;
  ProgressEmitter& operator=(const ProgressEmitter&) = delete;

  // One tick: takes what waits in the channel and emits the whole map. True once the event with
  // `done` set has gone out. A failed emission is logged ("Failed to emit cache progress event: {}").
  // With `last`, the event is marked done whether the end marker came or not.
  bool tick(core::EventSink& sink, bool last = false);
  const qxbuildtool::CacheProgress& progress() const { return progress_; }

 private:
  std::shared_ptr<ProgressChannel> channel_;
  qxbuildtool::CacheProgress progress_;
};

// Ticks every period on a timer of the caller's executor until the end marker has been passed on.
// Should it be cancelled first, it still sends one last event with `done` set.
core::Task<void> run_cache_progress_emitter(bool offline, core::EventSink& sink, std::shared_ptr<ProgressChannel> channel,
                                            core::Uuid version, std::chrono::milliseconds period = kProgressPeriod);

}  // namespace builds
