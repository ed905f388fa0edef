// Where the game loads its files from: the offline cache when it is ready (and sound, when
// checked), else the remote host, its HTTPS form or a local asset proxy in front of it; then the
// main file's URL.
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>

#include "api/client.hpp"
#include "core/file_write.hpp"
#include "core/url.hpp"
#include "builds/ready_markers.hpp"
#include "launch/launch_urls.hpp"
#include "pelrox/config.hpp"
#include "prep/context.hpp"
#include "qxbuildtool/build.hpp"
#include "state/network.hpp"

namespace launch::prep {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constinit core::log::Target kStateLog{"gravlin::state"};

// Whether the offline cache serves this launch; false keeps the remote URLs.
core::Task<bool> offline_cache_usable(Context& ctx, const fs::path& folder) {
  if (!ctx.state->config.launcher.verify_offline_caches) co_return true;
  auto damaged = co_await qxbuildtool::validate_compressed(qxbuildtool::clone_version(*ctx.version), folder, {},
                                                           /*repair=*/false, /*stop_at_first_failure=*/true);
  if (!damaged) {
    auto text = fmt::format("Failed to validate offline cache for version {}: {}", ctx.version_label,
                            damaged.error().message);
    kGravlinLog->error("{}", text);
    ctx.alert(core::AlertVariant::error, std::move(text));
    co_return false;
  }
  if (!damaged->empty()) {
    auto text = fmt::format("Offline cache for version {} is corrupt. Not using.", ctx.version_label);
    kGravlinLog->warn("{}", text);
    ctx.alert(core::AlertVariant::warning, std::move(text));
    ctx.delay = 3;
    co_return false;
  }
  co_return true;
}

// The proxy's listener on a loopback port the system picks.
core::Result<tcp::acceptor> bind_loopback(const core::Executor& ex) {
  boost::system::error_code ec;
  tcp::resolver resolver(ex);
  auto found = resolver.resolve("127.0.0.1", "0", asio::ip::resolver_base::numeric_host |
                                                      asio::ip::resolver_base::numeric_service, ec);
  if (ec) return core::fail(core::os_error_text(ec.value()));
  boost::system::error_code last = make_error_code(boost::system::errc::address_not_available);
  for (const auto& e : found) {
    tcp::acceptor acceptor(ex);
    acceptor.open(e.endpoint().protocol(), ec);
    if (!ec) acceptor.bind(e.endpoint(), ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) return acceptor;
    last = ec;
  }
  return core::fail(core::os_error_text(last.value()));
}

// The local proxy for the asset URL: reused with one more user, or started with one.
core::Task<core::Result<std::string>> local_proxy_url(Context& ctx) {
  auto& proxies = ctx.state->proxies;
  if (auto it = proxies.find(ctx.asset_url); it != proxies.end()) {
    ++it->second.users;
    ctx.proxy_user = true;
    co_return it->second.proxy_url;
  }
  kStateLog->debug("Starting new proxy for {}", ctx.asset_url);
  auto config = pelrox::new_proxy_config();
  pelrox::set_base_url(config, ctx.asset_url);
  auto listener = bind_loopback(ctx.host.proxies.listener_executor());
  if (!listener) co_return std::unexpected(listener.error());
  boost::system::error_code ec;
  const auto local = listener->local_endpoint(ec);
  if (ec) co_return core::fail(core::os_error_text(ec.value()));
  std::string url = fmt::format("http://{}:{}", local.address().to_string(), local.port());
  auto task = ctx.host.proxies.start(std::move(*listener), std::move(config));
  proxies.emplace(ctx.asset_url, state::ProxyEntry{url, std::move(task), 1});
  ctx.proxy_user = true;
  co_return url;
}

// The remote host: not touched when it is on this machine or a private network; else its HTTPS
// form when that answers (64-bit runner only), else a local proxy when asked for.
Step route_remote_assets(Context& ctx) {
  const bool local = ctx.options.is_local ? ctx.options.is_local(ctx.asset_url) : is_local_url(ctx.asset_url);
  if (local) {
    kGravlinLog->debug("Local asset host, not proxied: {}", ctx.asset_url);
    co_return core::Status{};
  }
  if (ctx.asset_url.starts_with("http://") && ctx.x64) {
    if (auto probe = core::parse_url(upgrade_http_url(ctx.asset_url))) {
      probe->scheme = "https";
      probe->path = "/";
      probe->query.reset();
      probe->fragment.reset();
      core::http::Request head(core::http::Method::head, probe->serialize());
      head.status_only = true;
      // Any answer at all shows the host speaks HTTPS, whatever the status.
      if (auto answered = co_await api::http_client().send(std::move(head)); answered)
        ctx.asset_url = upgrade_http_url(ctx.asset_url);
    }
  }
  if (ctx.asset_url.starts_with("http://") && ctx.state->config.launcher.proxy_asset_downloads) {
    auto url = co_await local_proxy_url(ctx);
    if (!url) co_return std::unexpected(url.error());
    ctx.asset_url = std::move(*url);
  }
  co_return core::Status{};
}

Step check_main_file(Context& ctx) {
  if (!ctx.main_url.starts_with("http://")) co_return core::Status{};
  const std::string https = upgrade_http_url(ctx.main_url);
  if (co_await state::web_file_exists(https)) {
    ctx.main_url = https;
    co_return core::Status{};
  }
  if (co_await state::web_file_exists(ctx.main_url)) co_return core::Status{};
  co_return core::fail("Main file not found: {}", ctx.main_url);
}

}  // namespace

Step choose_asset_source(Context& ctx) {
  const auto& launcher = ctx.state->config.launcher;
  const fs::path offline = fs::path(launcher.offline_cache_path) / ctx.version_uuid.to_string();
  if (launcher.use_offline_caches && builds::is_version_ready(offline, ctx.version_uuid)) {
    if (co_await offline_cache_usable(ctx, offline)) {
      auto text = fmt::format("Using offline cache for version {}", ctx.version_label);
      kGravlinLog->info("{}", text);
      ctx.alert(core::AlertVariant::success, std::move(text));
      ctx.asset_url = offline_folder_url(offline);
      ctx.main_url = offline_main_file(offline).string();
    }
  } else if (auto routed = co_await route_remote_assets(ctx); !routed) {
    co_return routed;
  }
  co_return co_await check_main_file(ctx);
}

}  // namespace launch::prep
