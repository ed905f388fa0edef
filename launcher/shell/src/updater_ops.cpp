/*
 * Answers the page's operations on a pending update, found by its resource id in the window's
 * table. Closing is answered at once; a download runs as a task in downloads_ and replies when it
 * ends. Bad arguments, an unknown id or an impossible install are refused before a task starts.
 */
#include "shell/updater_ops.hpp"

#include <memory>

#include "shell/command_args.hpp"

namespace shell {
namespace {

// Parameters are taken by value, so the coroutine owns them after its caller has returned.
core::Task<Reply> download(std::shared_ptr<const update::PendingUpdate> pending, UpdaterOps ops, std::string channel,
                           bool install) {
  // Named, not a temporary of the co_await: g++ 12 would destroy that twice.
  update::DownloadEvents on_event = [emit = ops.emit, channel](const update::DownloadEvent& e) {
    // With no channel given, the download still runs but reports no progress.
    if (emit && !channel.empty()) emit(channel, update::download_event_json(e));
  };
  auto bytes = co_await update::download_update(std::move(pending), ops.public_key, std::move(on_event));
  if (!bytes) co_return std::unexpected(bytes.error());
  // A verified file is installed only by a build that can run it; no build here can.
  if (install) co_return std::unexpected(update::install_unsupported());
  co_return std::string("null");
}

}  // namespace

// Cancels the downloads still running and waits for them, within the limit, before the members go.
UpdaterOperations::~UpdaterOperations() { downloads_.cancel_and_wait(tasks_end_limit); }

void UpdaterOperations::run_updater_operation(std::string_view key, std::string_view args_json, UpdaterOps ops,
                                              ReplyFn reply) {
  auto args = CommandArgs::parse(key, args_json);
  if (!args) return reply(std::unexpected(args.error()));
  auto rid = args->get<std::uint32_t>("rid");
  if (!rid) return reply(std::unexpected(rid.error()));
  // A missing table gives the same error as an unknown id.
  if (!ops.table) return reply(core::fail("No pending update with resource id {}", *rid));
  if (key == "resources|close") {
    if (!ops.table->close(*rid)) return reply(core::fail("No pending update with resource id {}", *rid));
    return reply(std::string("null"));
  }
  auto channel = args->optional_text("onEvent");
  if (!channel) return reply(std::unexpected(channel.error()));
  auto pending = ops.table->find(*rid);
  if (!pending) return reply(core::fail("No pending update with resource id {}", *rid));
  // Any key other than this one and "resources|close" is treated as a plain download.
  const bool install = key == "updater|download_and_install";
  // Nothing is fetched for an install that could never run.
  if (install && !update::install_supported(ops.installer_package)) return reply(std::unexpected(update::install_unsupported()));
  // The task shares ownership of the pending update, so closing its id during the download does
  // not free it. An absent channel becomes "", which silences the events.
  downloads_.spawn(reply_when_done(download(std::move(pending), std::move(ops), channel->value_or(""), install),
                                   std::move(reply),
                                   [](std::exception_ptr) -> Reply { return core::fail("the update download failed"); }));
}

}  // namespace shell
