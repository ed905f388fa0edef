/*
 * Picks activation links out of the program's arguments or an open-URL request and passes them,
 * normalised, to the state module, whose work runs in activations_ until the destructor cancels
 * it.
 */
#include "shell/deep_links.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "shell/dispatcher.hpp"
#include "state/activation.hpp"

namespace shell {
namespace {

constinit core::log::Target kGravlinLog{"gravlin"};

// A link that isn't a URL is dropped, with a record of it.
std::optional<std::string> read_link(const std::string& text) {
  auto link = state::normalise_link(text);
  if (!link) kGravlinLog->warn("Deep link is not a valid URL: {}", core::debug_quoted(text));
  return link;
}

}  // namespace

std::vector<std::string> links_from_arguments(const std::vector<std::string>& args,
                                              const std::vector<std::string>& schemes) {
  // Only a program name plus one link counts. The scheme is compared on the normalised link, but
  // the text is returned as it came.
  if (args.size() != 2) return {};
  auto link = state::normalise_link(args[1]);
  if (!link) return {};
  const std::string scheme = link->substr(0, link->find(':'));
  for (const auto& s : schemes)
    if (scheme == s) return {args[1]};
  return {};
}

DeepLinks::~DeepLinks() { activations_.cancel_and_wait(tasks_end_limit); }

void DeepLinks::handle_activation_urls(const std::vector<std::string>& urls) {
  for (const auto& text : urls) {
    auto link = read_link(text);
    if (!link) continue;
    kGravlinLog->debug("Handling deep link: {}", *link);
    state::handle_protocol_activation(app_.state(), app_, activations_, *link);
  }
}

void DeepLinks::on_open_url(const std::vector<std::string>& urls) {
  bool all_links = true;
  // read_link stands before && so that each bad link is logged, even after an earlier one failed;
  // one bad link drops the whole request.
  for (const auto& u : urls) all_links = read_link(u).has_value() && all_links;
  if (!all_links) return;
  app_.show_all_windows();
  handle_activation_urls(urls);
}

}  // namespace shell
