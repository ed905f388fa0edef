#include "shell/deep_links.hpp"

#include <QString>
#include <QUrl>

#include "core/log.hpp"
#include "state/activation.hpp"

namespace shell {
namespace {

std::optional<QUrl> parse_url(const std::string& text) {
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return url;
}

// The link as the activation reads it: the scheme as the parser folded it (lower case), the rest
// as given. The parser would also fold the host, which is the link's case-sensitive command.
std::string activation_text(const QUrl& url, const std::string& text) {
  const auto colon = text.find(':');
  return url.scheme().toStdString() + text.substr(colon);
}

}  // namespace

std::vector<std::string> links_from_arguments(const std::vector<std::string>& args,
                                              const std::vector<std::string>& schemes) {
  if (args.size() != 2) return {};
  auto url = parse_url(args[1]);
  if (!url) return {};
  for (const auto& s : schemes)
    if (url->scheme().toStdString() == s) return {args[1]};
  return {};
}

void handle_activation_urls(AppHandle& app, const std::vector<std::string>& urls) {
  for (const auto& text : urls) {
    auto url = parse_url(text);
    if (!url) continue;
    const std::string link = activation_text(*url, text);
    core::log::get("gravlin")->debug("Handling deep link: {}", link);
    state::handle_protocol_activation(app.state(), app, app.executor(), link);
  }
}

void on_open_url(AppHandle& app, const std::vector<std::string>& urls) {
  for (const auto& u : urls)
    if (!parse_url(u)) return;
  app.show_all_windows();
  handle_activation_urls(app, urls);
}

}  // namespace shell
