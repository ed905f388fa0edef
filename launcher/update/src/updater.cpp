/*
 * Asks a release manifest for a newer version, keeps what was found under a number, and downloads
 * it. check_release gives an error, an empty optional when nothing newer is published, or a
 * PendingUpdate, which ResourceTable can hold under its mutex. download_update takes such an
 * update, reports its progress through events and returns the bytes only once verify_minisign has
 * accepted them. Both coroutines take their parameters by value, so these live on in the coroutine
 * frame across each co_await.
 */
#include "update/updater.hpp"

#include <chrono>

#include "api/client.hpp"
#include "core/http.hpp"
#include "core/json_record.hpp"
#include "core/json_writer.hpp"
#include "update/feed.hpp"
#include "update/semver.hpp"
#include "update/signature.hpp"

template <>
struct core::json::Codec<update::PlatformRelease> : core::json::RecordCodec<update::PlatformRelease> {
  static const Record<update::PlatformRelease>& record() {
    // A missing signature becomes an empty string, so the manifest still parses and a check can
    // succeed; download_update is what refuses it.
    static const auto r = Record<update::PlatformRelease>("PlatformRelease")
                              .required("url", &update::PlatformRelease::url)
                              .defaulted("signature", &update::PlatformRelease::signature, std::string());
    return r;
  }
};

template <>
struct core::json::Codec<update::ReleaseManifest> : core::json::RecordCodec<update::ReleaseManifest> {
  static const Record<update::ReleaseManifest>& record() {
    static const auto r = Record<update::ReleaseManifest>("ReleaseManifest")
                              .required("version", &update::ReleaseManifest::version)
                              .optional("notes", &update::ReleaseManifest::notes)
                              .required("platforms", &update::ReleaseManifest::platforms);
    return r;
  }
};

namespace update {

core::Result<ReleaseManifest> parse_release_manifest(std::string_view text) {
  return core::json::from_text<ReleaseManifest>(text);
}

// The result is looked up as a key of the manifest's `platforms`, for example "linux-x86_64", so
// its spelling must match what the feed publishes.
std::string current_target() {
#if defined(_WIN32)
  std::string os = "windows";
#elif defined(__APPLE__)
  std::string os = "darwin";
#else
  std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
  return os + "-x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return os + "-aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return os + "-i686";
#else
  return os + "-unknown";
#endif
}

core::Task<core::Result<std::optional<PendingUpdate>>> check_release(std::string endpoint, UpdaterConfig config) {
  // Parsed before the request, so a bad running version fails without any traffic.
  auto current = parse_semver(config.current_version);
  if (!current) co_return std::unexpected(current.error());
  core::http::Request request(core::http::Method::get, endpoint);
  request.max_body_bytes = release_manifest_cap;
  auto response = co_await core::http::shared_client().send(std::move(request));
  if (!response) co_return std::unexpected(response.error());
  if (!response->ok())
    co_return core::fail("Could not fetch a valid release manifest from {}: {}", endpoint,
                         api::status_text(response->status));
  // The text is parsed twice: into the typed manifest, and into a Document that keeps the fields
  // the record doesn't name, such as pub_date.
  const std::string text = api::body_text(*response);
  auto manifest = parse_release_manifest(text);
  if (!manifest) co_return std::unexpected(manifest.error());
  auto doc = core::json::Document::parse(text);
  if (!doc) co_return std::unexpected(doc.error());
  const std::string version(strip_v_prefix(manifest->version));
  auto published = parse_semver(version);
  if (!published) co_return std::unexpected(published.error());
  // Equal and older versions are a success with nothing to offer. This comes before the platform
  // lookup, so a manifest without this target is an error only when its version is newer.
  if (!(*published > *current)) co_return std::optional<PendingUpdate>();

  auto entry = manifest->platforms.find(config.target);
  if (entry == manifest->platforms.end())
    co_return core::fail("The release manifest has no download for {}", config.target);

  PendingUpdate update;
  update.current_version = config.current_version;
  update.version = version;
  // Must run before `doc` is moved from below. The date is copied as it stands; a missing or
  // non-string pub_date leaves it unset.
  if (auto date = doc->root().find("pub_date"); date && date->kind() == core::json::Kind::string)
    update.date = std::string(date->string());
  update.body = manifest->notes;
  update.raw = std::make_shared<const core::json::Document>(std::move(*doc));
  update.download_url = entry->second.url;
  update.signature = entry->second.signature;
  co_return std::optional<PendingUpdate>(std::move(update));
}

// Neither close() nor clear() resets next_, so the number of a removed entry isn't given to the
// next one.
std::uint32_t ResourceTable::add(std::shared_ptr<const PendingUpdate> update) {
  std::lock_guard lock(m_);
  const std::uint32_t rid = next_++;
  entries_.emplace(rid, std::move(update));
  return rid;
}

// Hands out shared ownership: an update found here stays valid after close() or clear() drops the
// entry. An unknown number gives null.
std::shared_ptr<const PendingUpdate> ResourceTable::find(std::uint32_t rid) const {
  std::lock_guard lock(m_);
  auto it = entries_.find(rid);
  return it == entries_.end() ? nullptr : it->second;
}

// False when the number is unknown or was closed before.
bool ResourceTable::close(std::uint32_t rid) {
  std::lock_guard lock(m_);
  return entries_.erase(rid) > 0;
}

void ResourceTable::clear() {
  std::lock_guard lock(m_);
  entries_.clear();
}

std::size_t ResourceTable::size() const {
  std::lock_guard lock(m_);
  return entries_.size();
}

// Gives, for example, {"event":"Progress","data":{"chunkLength":1500}}. The finished event has no
// "data" key at all.
std::string download_event_json(const DownloadEvent& e) {
  core::json::Writer w;
  w.begin_object();
  w.key("event");
  switch (e.kind) {
    case DownloadEvent::Kind::started:
      w.write_string("Started");
      w.key("data");
      w.begin_object();
      w.key("contentLength");
      // The key is written even when the length is unknown, with null as its value.
      if (e.content_length) w.write_unsigned(*e.content_length);
      else w.write_null();
      w.end_object();
      break;
    case DownloadEvent::Kind::progress:
      w.write_string("Progress");
      w.key("data");
      w.begin_object();
      w.key("chunkLength");
      w.write_unsigned(e.chunk_length);
      w.end_object();
      break;
    case DownloadEvent::Kind::finished:
      w.write_string("Finished");
      break;
  }
  w.end_object();
  return w.take();
}

// Events come in the order started, progress, finished. A failure ends them early and shows in the
// returned result, not as an event. on_event may be empty.
core::Task<core::Result<std::string>> download_update(std::shared_ptr<const PendingUpdate> update,
                                                      std::string public_key, DownloadEvents on_event) {
  if (!update) co_return core::fail("No update to download");
  // Refuse before any traffic when the file could never be accepted.
  if (update->signature.empty()) co_return core::fail("The update has no signature");
  if (public_key.empty()) co_return core::fail("No public key is set for checking updates");

  // An installer may take longer than the shared client's total limit: a client of its own that
  // only gives up on a stall.
  core::http::ClientOptions options = core::http::shared_client().options();
  // With no total limit, a slow transfer may go on for as long as data keeps coming; 60 seconds of
  // stall end it.
  options.total_timeout.reset();
  options.stall_timeout = std::chrono::seconds(60);
  options.max_body_bytes = update_file_cap;
  auto client = core::http::Client::create(std::move(options));
  if (!client) co_return std::unexpected(client.error());

  // The callback holds these two by reference. They sit in the coroutine frame, which outlasts the
  // co_await on send().
  bool started = false;
  std::uint64_t reported = 0;
  core::http::Request request(core::http::Method::get, update->download_url);
  request.on_progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
    // The first call announces the download, so the started event comes before any progress.
    if (!started) {
      started = true;
      if (on_event) on_event({DownloadEvent::Kind::started, total, 0});
    }
    // `received` is a running total while listeners get steps: totals of 1000 and 2500 are sent as
    // 1000 and 1500. A repeated total sends nothing.
    if (received > reported && on_event) on_event({DownloadEvent::Kind::progress, {}, received - reported});
    reported = received;
  };
  auto response = co_await (*client)->send(std::move(request));
  if (!response) co_return std::unexpected(response.error());
  if (!response->ok())
    co_return core::fail("Download request failed with status: {}", api::status_text(response->status));
  // When no progress was ever reported, the started event is sent here, with the size of the body
  // that arrived as its length.
  if (!started && on_event) on_event({DownloadEvent::Kind::started, response->body_bytes, 0});

  std::string bytes = std::move(response->body);
  // Hashing a large file takes a while, so it goes through on_blocking. The references in the
  // lambda hold because this coroutine stays suspended until the result is back.
  auto verified = co_await core::on_blocking([&] { return verify_minisign(bytes, update->signature, public_key); });
  if (!verified) co_return std::unexpected(verified.error());
  // Sent after the signature check, so a listener that sees it knows the file was accepted.
  if (on_event) on_event({DownloadEvent::Kind::finished, {}, 0});
  co_return bytes;
}

// Running a downloaded installer is not built: on Linux there is no installer, and the Windows
// installer package is not made here. Every install answers install_unsupported().
bool install_supported(bool) { return false; }

core::Error install_unsupported() {
  return core::Error("This launcher can't install updates itself; download the new version from the website");
}

}  // namespace update
