#pragma once
// libcurl, loaded by the first HTTP client instead of at the program's start: with the 30-odd
// libraries it brings along it costs a process about ten milliseconds to load, which a program
// that never downloads (a check of a build's files) or does so only later need not pay up front.
#include <curl/curl.h>

#include <string>

namespace core::http::detail {

// The libcurl entry points the HTTP client uses, named after the functions without "curl_".
struct Curl {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* easy);
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  const char* (*easy_strerror)(CURLcode code);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM* multi);
  CURLMcode (*multi_setopt)(CURLM* multi, CURLMoption option, ...);
  CURLMcode (*multi_add_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_remove_handle)(CURLM* multi, CURL* easy);
  CURLMcode (*multi_perform)(CURLM* multi, int* running);
  CURLMcode (*multi_poll)(CURLM* multi, struct curl_waitfd extra[], unsigned int extra_count, int timeout_ms,
                          int* ready);
  CURLMcode (*multi_wakeup)(CURLM* multi);
  CURLMsg* (*multi_info_read)(CURLM* multi, int* left);
  const char* (*multi_strerror)(CURLMcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  CURLU* (*url)();
  void (*url_cleanup)(CURLU* url);
  CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* content, unsigned int flags);
  const char* (*url_strerror)(CURLUcode code);
};

// Loads libcurl and runs its global set-up, once for the process; nullptr when it can't be
// loaded, with the reason in *why.
const Curl* load_curl(std::string* why = nullptr);

}  // namespace core::http::detail
