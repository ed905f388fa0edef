/*
 * Opens libcurl at run time and fills a table of function pointers from it, so the rest of the
 * HTTP code calls curl only through that table. The first load_curl() does the work and its
 * result, good or bad, is kept for the whole process.
 */
#include "curl_library.hpp"

#include <dlfcn.h>

#include <optional>

namespace core::http::detail {
namespace {

// libcurl's name for its binary interface, the same since version 7.16.
constexpr const char* kLibrary = "libcurl.so.4";

// Either api is set and error is empty, or api is absent and error says why.
struct Loaded {
  std::optional<Curl> api;
  std::string error;
};

Loaded load() {
  void* lib = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = ::dlerror();
    return {std::nullopt, e ? e : "cannot load libcurl"};
  }
  Curl c{};
  std::string missing;
  // Looks up one symbol and gives it the type of the field it fills. Only the first missing name
  // is kept for the message; the table is refused as a whole if one is absent.
  const auto entry = [&](auto& fn, const char* name) {
    void* p = ::dlsym(lib, name);
    if (!p && missing.empty()) missing = name;
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(p);
  };
  entry(c.global_init, "curl_global_init");
  entry(c.easy_init, "curl_easy_init");
  entry(c.easy_cleanup, "curl_easy_cleanup");
  entry(c.easy_setopt, "curl_easy_setopt");
  entry(c.easy_getinfo, "curl_easy_getinfo");
  entry(c.easy_strerror, "curl_easy_strerror");
  entry(c.multi_init, "curl_multi_init");
  entry(c.multi_cleanup, "curl_multi_cleanup");
  entry(c.multi_setopt, "curl_multi_setopt");
  entry(c.multi_add_handle, "curl_multi_add_handle");
  entry(c.multi_remove_handle, "curl_multi_remove_handle");
  entry(c.multi_perform, "curl_multi_perform");
  entry(c.multi_poll, "curl_multi_poll");
  entry(c.multi_wakeup, "curl_multi_wakeup");
  entry(c.multi_info_read, "curl_multi_info_read");
  entry(c.multi_strerror, "curl_multi_strerror");
  entry(c.slist_append, "curl_slist_append");
  entry(c.slist_free_all, "curl_slist_free_all");
  entry(c.url, "curl_url");
  entry(c.url_cleanup, "curl_url_cleanup");
  entry(c.url_set, "curl_url_set");
  entry(c.url_strerror, "curl_url_strerror");
  // The library stays loaded for the life of the process, like a linked one.
  if (!missing.empty()) return {std::nullopt, std::string(kLibrary) + " has no " + missing};
  if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return {std::nullopt, "libcurl could not start"};
  return {c, {}};
}

}  // namespace

// The static's initialisation makes concurrent first calls wait for one load. A failure is not
// retried, and *why is written only on failure.
const Curl* load_curl(std::string* why) {
  static const Loaded loaded = load();
  if (!loaded.api) {
    if (why) *why = loaded.error;
    return nullptr;
  }
  return &*loaded.api;
}

}  // namespace core::http::detail
