#include "shell/deep_links.hpp"

#include <QString>
#include <QUrl>

#include "core/log.hpp"

namespace shell {
namespace {

std::optional<QUrl> parse_url(const std::string& text) {
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  return url;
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

void handle_activation_urls(AppHandle&, const std::vector<std::string>& urls) {
  for (const auto& text : urls) {
    auto url = parse_url(text);
    if (!url) continue;
    const std::string normalised = url->toString(QUrl::FullyEncoded).toStdString();
    core::log::get("gravlin")->debug("Handling deep link: {}", normalised);
    // The protocol activation of the link (parse, queue, tell the pages with
    // `activation_pending`) is called here with the normalised text once it is built.
  }
}

void on_open_url(AppHandle& app, const std::vector<std::string>& urls) {
  for (const auto& u : urls)
    if (!parse_url(u)) return;
  app.show_all_windows();
  handle_activation_urls(app, urls);
}

}  // namespace shell
