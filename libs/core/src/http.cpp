/*
 * Sends HTTP requests through libcurl, with one engine thread per client driving all its
 * transfers. Client::send checks the request and builds a Transfer, start_transfer ties it to the
 * awaiting task, and the engine's queue passes it to the engine thread. There curl's callbacks
 * collect headers and body, and done() or fail_with() settles the outcome. Both end in finish(),
 * which posts the result back to the task's executor. Other threads touch only the queues and the
 * stop flag, under the engine's mutex.
 */
#include "core/http.hpp"


#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/prefer.hpp>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "core/file_write.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "curl_library.hpp"

namespace core::http {
namespace {

constinit core::log::Target kEndpointLog{"gravlin::endpoint"};

using Clock = std::chrono::steady_clock;

// A body kept in memory beside a file download (an error page) is only for messages: cap it.
constexpr std::size_t kSideBodyLimit = 64 * 1024;

// The characters HTTP allows in a header name. Setting bit 0x20 folds upper-case letters onto
// lower-case ones, so one range check covers both.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A URL as it may appear in an error text or a log line: valid UTF-8, control characters escaped.
std::string display_url(std::string_view url) {
  std::string text = to_valid_utf8(url);
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    // A line feed becomes %0A, so a URL can't break a log line in two.
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("%{:02X}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// 1000 ms gives "1 second", 10000 ms "10 seconds" and 1500 ms "1500 ms".
std::string duration_text(std::chrono::milliseconds d) {
  if (d.count() % 1000 == 0) {
    auto s = d.count() / 1000;
    return fmt::format("{} second{}", s, s == 1 ? "" : "s");
  }
  return fmt::format("{} ms", d.count());
}

std::string too_large(std::uint64_t cap) { return fmt::format("the answer is larger than the {} limit", cap_text(cap)); }

// libcurl, once a client exists (Client::create has loaded it).
const detail::Curl& lib() { return *detail::load_curl(); }

// The scheme of an absolute URL ("scheme:" up front), lower-cased; empty when there is none.
std::string url_scheme(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  auto scheme = url.substr(0, colon);
  auto alpha = [](char c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; };
  if (!alpha(scheme.front())) return {};
  for (char c : scheme) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return ascii_lowered(scheme);
}

// Lets only http and https through, then parses the URL the way curl will.
Status check_url(const std::string& url) {
  std::string scheme = url_scheme(url);
  if (scheme.empty()) return fail("Invalid URL {}: no scheme", display_url(url));
  if (scheme != "http" && scheme != "https") {
    return fail("Unsupported URL scheme {}: only http and https URLs are allowed ({})", scheme, display_url(url));
  }
  CURLU* u = lib().url();
  if (!u) return fail("Out of memory");
  Status result;
  // The parse serves only as a check: its result is thrown away, and curl later gets the URL text
  // itself.
  if (auto rc = lib().url_set(u, CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    result = fail("Invalid URL {}: {}", display_url(url), lib().url_strerror(rc));
  }
  lib().url_cleanup(u);
  return result;
}

}  // namespace

// Names compare without regard to case; if a header occurs more than once, the first value is
// returned.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

Status check_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); })) {
    return fail("Invalid HTTP header name {:?}", to_valid_utf8(name));
  }
  // A line break in a value would start a header of its own in the request. The view has an
  // explicit length because the set contains NUL.
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return fail("Invalid value for HTTP header {}: line breaks and NUL are not allowed", name);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// One request in flight. Owned by the engine; touched only on the engine's thread once submitted.

namespace {

// curl keeps raw pointers to this object, its error buffer, its header list and its request body,
// so it stays at one heap address, held by a unique_ptr, until the easy handle is gone.
struct Transfer {
  std::uint64_t id = 0;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  Request req;
  std::string shown_url;
  Response resp;
  std::FILE* file = nullptr;
  // True only for a file that on_body opened by path; it decides whether a failure deletes the
  // file.
  bool file_opened = false;
  bool writing_to_file = false;
  bool body_started = false;
  bool stopped_after_head = false;  // a status-only request ended itself once the head was in
  // Why a callback broke the transfer off. curl itself reports only a write error, so done()
  // prefers this text.
  std::string write_error;
  char errbuf[CURL_ERROR_SIZE] = {};
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<std::chrono::milliseconds> stall_timeout;
  std::optional<std::uint64_t> max_body_bytes;
  bool follows_redirects = false;
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_dl = 0;
  curl_off_t last_ul = 0;
  std::move_only_function<void(Result<Response>)> complete;

  ~Transfer() {
    if (file) std::fclose(file);
    // The header list is freed after the handle that points to it.
    if (easy) lib().easy_cleanup(easy);
    if (header_list) lib().slist_free_all(header_list);
  }

  Error failure(std::string_view reason) const {
    return Error(fmt::format("Request to {} failed: {}", shown_url, reason));
  }

  // Does nothing for a body written to the caller's descriptor: that file is not the engine's to
  // delete.
  void remove_partial_file() {
    if (file) {
      std::fclose(file);
      file = nullptr;
    }
    if (file_opened) {
      std::error_code ec;
      std::filesystem::remove(*req.body_file, ec);
      file_opened = false;
    }
  }
};

// At the blank line that ends a head: whether this is the response that answers the request, not
// an interim 1xx or a redirect that curl goes on to follow.
bool is_final_head(const Transfer& t) {
  long status = 0;
  lib().easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status <= 199) return false;
  // A 3xx without a Location header can't be followed, so it counts as the answer.
  const bool redirected = status >= 300 && status <= 399 && t.follows_redirects && t.resp.header("Location");
  return !redirected;
}

// curl calls this once for each complete header line, the status line and the closing blank line
// included. Returning anything but the full size makes curl end the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * n);
  t->last_activity = Clock::now();
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): only the last one counts.
    t->resp.headers.clear();
    if (!t->writing_to_file) {
      t->body_started = false;
      t->resp.body.clear();
      t->resp.body_bytes = 0;
    }
    return size * n;
  }
  if (line.empty()) {
    if (t->req.status_only && is_final_head(*t)) {
      // Returning short makes curl stop the transfer; done() takes that as the answer.
      t->stopped_after_head = true;
      return 0;
    }
    return size * n;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->resp.headers.empty()) {
    auto rest = line.substr(line.find_first_not_of(" \t"));
    t->resp.headers.back().second += ' ';
    t->resp.headers.back().second += rest;
    return size * n;
  }
  // "Content-Type:  text/html " is stored as the name "Content-Type" and the value "text/html"; a
  // line without a colon is skipped.
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return size * n;
  auto value = line.substr(colon + 1);
  auto first = value.find_first_not_of(" \t");
  value = first == std::string_view::npos ? std::string_view() : value.substr(first);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  t->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  return size * n;
}

// On false, errno still holds the error of the failed write, which the caller puts into its
// message.
bool write_fully(int fd, const char* data, std::size_t len) {
  while (len > 0) {
    ssize_t n = ::write(fd, data, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

// Receives the body piece by piece. The first piece settles where it goes: for a 2xx with a
// body_file, to the caller's descriptor or a file opened here, otherwise to memory. So an error
// page never overwrites the target file. A short return stops the transfer, with the reason in
// write_error.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t len = size * n;
  t->last_activity = Clock::now();
  if (!t->body_started) {
    t->body_started = true;
    long status = 0;
    lib().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
    if (t->req.body_file && status >= 200 && status <= 299 && t->req.body_fd >= 0) {
      t->writing_to_file = true;
    } else if (t->req.body_file && status >= 200 && status <= 299) {
      t->file = std::fopen(t->req.body_file->c_str(), "wb");
      if (!t->file) {
        t->write_error = fmt::format("cannot write {}: {}", path_to_text(*t->req.body_file), os_error_text(errno));
        return 0;
      }
      t->file_opened = true;
      t->writing_to_file = true;
    }
  }
  // Counts the bytes as they arrive, which also catches a body whose length was not announced. The
  // piece that would pass the cap is not stored at all.
  if (t->max_body_bytes && t->resp.body_bytes + len > *t->max_body_bytes) {
    t->write_error = too_large(*t->max_body_bytes);
    return 0;
  }
  if (t->writing_to_file && !t->file) {
    if (!write_fully(t->req.body_fd, data, len)) {
      t->write_error = fmt::format("cannot write {}: {}", path_to_text(*t->req.body_file), os_error_text(errno));
      return 0;
    }
  } else if (t->writing_to_file) {
    if (std::fwrite(data, 1, len, t->file) != len) {
      t->write_error = fmt::format("cannot write {}: {}", path_to_text(*t->req.body_file), os_error_text(errno));
      return 0;
    }
  } else if (!t->req.body_file || t->resp.body.size() < kSideBodyLimit) {
    // With 65000 bytes already kept of an error page, a piece of 1000 adds 65536 - 65000 = 536.
    // Later pieces are dropped, but body_bytes goes on counting them.
    t->resp.body.append(data, t->req.body_file ? std::min(len, kSideBodyLimit - t->resp.body.size()) : len);
  }
  t->resp.body_bytes += len;
  if (t->req.on_progress) {
    curl_off_t total = -1;
    lib().easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    // Runs on the engine thread, so a slow callback holds up every transfer of this client. The
    // total is absent when the server announced no length.
    t->req.on_progress(t->resp.body_bytes,
                       total >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(total)) : std::nullopt);
  }
  return len;
}

// Sending counts as activity for the stall limit, as receiving does.
int on_xfer(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(user);
  if (dlnow != t->last_dl || ulnow != t->last_ul) {
    t->last_dl = dlnow;
    t->last_ul = ulnow;
    t->last_activity = Clock::now();
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

struct Client::Engine {
  CURLM* multi = nullptr;
  std::thread thread;

  std::mutex m;
  bool stopping = false;
  std::vector<std::unique_ptr<Transfer>> incoming;
  std::vector<std::uint64_t> cancels;

  // Engine thread only.
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;

  std::atomic<std::uint64_t> next_id{1};

  ~Engine() {
    if (multi) lib().multi_cleanup(multi);
  }

  // The stop flag and the queue are handled under one lock, so a transfer is either queued in time
  // for run() to answer it or refused here. The completion runs outside the lock.
  void submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(m);
      if (!stopping) {
        incoming.push_back(std::move(t));
        lib().multi_wakeup(multi);
        return;
      }
    }
    auto err = t->failure("the HTTP client was shut down");
    t->complete(std::unexpected(std::move(err)));
  }

  // Takes an id instead of a pointer because the transfer may have finished and been freed by now;
  // an id that is no longer active is ignored.
  void cancel(std::uint64_t id) {
    std::lock_guard lock(m);
    if (stopping) return;
    cancels.push_back(id);
    lib().multi_wakeup(multi);
  }

  // Returns once the engine thread has answered every outstanding request. It must not be called
  // on that thread, for instance from a progress callback, since a thread can't join itself.
  void stop() {
    {
      std::lock_guard lock(m);
      stopping = true;
      lib().multi_wakeup(multi);
    }
    if (thread.joinable()) thread.join();
  }

  // The one way out for a transfer in active. The handle must leave multi before it is cleaned up,
  // and a partial file is gone before the caller learns of the failure. The local owner keeps *t
  // alive until the end.
  void finish(Transfer* t, Result<Response> r) {
    auto owned = std::move(active.at(t->easy));
    active.erase(t->easy);
    lib().multi_remove_handle(multi, t->easy);
    if (!r) t->remove_partial_file();
    owned->complete(std::move(r));
  }

  void fail_with(Transfer* t, std::string_view reason) { finish(t, std::unexpected(t->failure(reason))); }

  void done(Transfer* t, CURLcode code) {
    // Buffered data may meet a full disk only now, so flushing and closing can still fail a
    // transfer that curl calls complete. Closing here also means the caller finds the whole file.
    if (t->file) {
      bool flushed = std::fflush(t->file) == 0;
      int err = errno;
      bool closed = std::fclose(t->file) == 0;
      if (!closed) err = errno;
      t->file = nullptr;
      if ((!flushed || !closed) && code == CURLE_OK) {
        t->write_error = fmt::format("cannot write {}: {}", path_to_text(*t->req.body_file), os_error_text(err));
        code = CURLE_WRITE_ERROR;
      }
    }
    if (code == CURLE_WRITE_ERROR && t->stopped_after_head) code = CURLE_OK;
    if (code != CURLE_OK) {
      if (!t->write_error.empty()) return fail_with(t, t->write_error);
      // An announced length beyond the cap is refused by curl before any body byte.
      if (code == CURLE_FILESIZE_EXCEEDED && t->max_body_bytes) return fail_with(t, too_large(*t->max_body_bytes));
      // Without a total limit of our own, a timeout keeps curl's text, for example when connecting
      // took too long.
      if (code == CURLE_OPERATION_TIMEDOUT && t->total_timeout) {
        return fail_with(t, fmt::format("timed out after {}", duration_text(*t->total_timeout)));
      }
      // The error buffer usually says more than the general text for the code, but curl may leave
      // it empty.
      return fail_with(t, t->errbuf[0] ? std::string_view(t->errbuf) : std::string_view(lib().easy_strerror(code)));
    }
    lib().easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->resp.status);
    char* effective = nullptr;
    // The address after redirects. It is copied because curl's string dies with the handle.
    if (lib().easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) t->resp.url = effective;
    if (t->req.body_file && t->resp.ok() && !t->file_opened && t->req.body_fd < 0) {
      // An empty 2xx body still yields its (empty) file.
      std::FILE* f = std::fopen(t->req.body_file->c_str(), "wb");
      if (!f || std::fclose(f) != 0) {
        return fail_with(t, fmt::format("cannot write {}: {}", path_to_text(*t->req.body_file), os_error_text(errno)));
      }
    }
    Response resp = std::move(t->resp);
    finish(t, std::move(resp));
  }

  // Each round takes in new transfers and cancellations, lets curl work, settles what finished,
  // looks for stalls and then sleeps. Completions run without the lock held.
  void run() {
    std::vector<std::unique_ptr<Transfer>> arrived;
    std::vector<std::uint64_t> to_cancel;
    for (;;) {
      {
        std::lock_guard lock(m);
        if (stopping) break;
        // Arrivals and cancellations are taken together and arrivals go first, so a request
        // cancelled right after its submission is found in active.
        arrived.swap(incoming);
        to_cancel.swap(cancels);
      }
      for (auto& t : arrived) {
        Transfer* raw = t.get();
        if (auto rc = lib().multi_add_handle(multi, raw->easy); rc != CURLM_OK) {
          raw->complete(std::unexpected(raw->failure(lib().multi_strerror(rc))));
          continue;
        }
        // Time spent in the queue must not count towards the stall limit.
        raw->last_activity = Clock::now();
        active.emplace(raw->easy, std::move(t));
      }
      arrived.clear();
      for (auto id : to_cancel) {
        auto it = std::find_if(active.begin(), active.end(), [id](const auto& e) { return e.second->id == id; });
        if (it != active.end()) fail_with(it->second.get(), "cancelled");
      }
      to_cancel.clear();

      int running = 0;
      lib().multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = lib().multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        Transfer* t = nullptr;
        lib().easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
        // Removing the handle invalidates msg, and done() does that, so the result is read out
        // before the call.
        done(t, msg->data.result);
      }

      bool watch_stalls = false;
      auto now = Clock::now();
      // Collected first and failed afterwards, because finish() erases from active and would break
      // the loop over it.
      std::vector<Transfer*> stalled;
      for (auto& [easy, t] : active) {
        if (!t->stall_timeout) continue;
        watch_stalls = true;
        if (now - t->last_activity >= *t->stall_timeout) stalled.push_back(t.get());
      }
      for (auto* t : stalled) fail_with(t, fmt::format("no data received for {}", duration_text(*t->stall_timeout)));

      // With a stall limit in play the thread looks at least about every 100 ms, otherwise every
      // second. A wakeup sent before the poll begins still ends it at once, so a request queued
      // since the swap doesn't wait.
      lib().multi_poll(multi, nullptr, 0, watch_stalls ? 100 : 1000, nullptr);
    }

    // Shutting down: every request still waiting gets its answer.
    {
      std::lock_guard lock(m);
      arrived.swap(incoming);
    }
    for (auto& t : arrived) t->complete(std::unexpected(t->failure("the HTTP client was shut down")));
    // Collected before failing for the same reason as the stalled ones. Afterwards active is empty
    // and multi can be cleaned up with no handle left in it.
    std::vector<Transfer*> left_over;
    for (auto& [easy, t] : active) left_over.push_back(t.get());
    for (auto* t : left_over) fail_with(t, "the HTTP client was shut down");
  }
};

namespace {

// Hands the transfer to the engine; the handler resumes the awaiting task on its own executor, and
// the task's cancellation cancels the transfer.
template <class Handler>
void start_transfer(const std::shared_ptr<Client::Engine>& engine, std::unique_ptr<Transfer> t, Handler handler) {
  // The cancellation handler may outlive the client, so it must not keep the engine alive.
  std::weak_ptr<Client::Engine> weak = engine;
  auto slot = asio::get_associated_cancellation_slot(handler);
  // Tracked work keeps the task's context running while nothing but the engine knows of the
  // pending handler.
  auto work = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
  if (slot.is_connected()) {
    // The id is copied here because t has been moved away by the time a cancellation comes.
    slot.assign([weak, id = t->id](asio::cancellation_type) {
      if (auto e = weak.lock()) e->cancel(id);
    });
  }
  t->complete = [h = std::move(handler), work, slot](Result<Response> r) mutable {
    asio::post(work, [h = std::move(h), r = std::move(r), slot]() mutable {
      // The slot is emptied before the task goes on, so it is free for the task's next operation
      // and no cancellation goes to a finished transfer.
      if (slot.is_connected()) slot.clear();
      std::move(h)(std::move(r));
    });
  };
  engine->submit(std::move(t));
}

}  // namespace

// curl must be loaded before any use of lib(), which dereferences the table unchecked. The user
// agent is checked once here, as it goes into every request.
Result<std::unique_ptr<Client>> Client::create(ClientOptions options) {
  std::string why;
  if (!detail::load_curl(&why)) return fail("Failed to create the HTTP client: {}", why);
  if (auto ok = check_header("User-Agent", options.user_agent); !ok) return std::unexpected(ok.error());
  auto engine = std::make_shared<Engine>();
  engine->multi = lib().multi_init();
  if (!engine->multi) return fail("Failed to create the HTTP client: curl could not start");
  // Several requests to one host share a connection where HTTP/2 allows it.
  lib().multi_setopt(engine->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  // The thread takes a plain pointer: a shared one would let the engine keep itself alive. The
  // client's destructor joins the thread before letting go of the engine.
  engine->thread = std::thread([e = engine.get()] { e->run(); });
  return std::unique_ptr<Client>(new Client(std::move(options), std::move(engine)));
}

Client::Client(ClientOptions options, std::shared_ptr<Engine> engine)
    : options_(std::move(options)), engine_(std::move(engine)) {}

// Requests still in flight end with a "shut down" error before this returns.
Client::~Client() { engine_->stop(); }

namespace {

// Builds the easy handle; every check that can refuse the request runs here, before anything is
// sent.
Status prepare(Transfer& t, const ClientOptions& o) {
  t.shown_url = display_url(t.req.url);
  if (auto ok = check_url(t.req.url); !ok) return ok;
  for (const auto& [name, value] : t.req.headers) {
    if (auto ok = check_header(name, value); !ok) return ok;
  }
  t.easy = lib().easy_init();
  if (!t.easy) return fail("Request to {} failed: out of memory", t.shown_url);
  CURL* e = t.easy;
  lib().easy_setopt(e, CURLOPT_URL, t.req.url.c_str());
  lib().easy_setopt(e, CURLOPT_PRIVATE, &t);
  lib().easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf);
  // Keeps curl from using signals for its timeouts, which would not work with several threads.
  lib().easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  lib().easy_setopt(e, CURLOPT_PROTOCOLS_STR, o.https_only ? "https" : "http,https");
  // Redirects have a protocol list of their own; it matches the first so that https_only also
  // holds after a redirect.
  lib().easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, o.https_only ? "https" : "http,https");
  lib().easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  lib().easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!o.test_ca_pem.empty()) {
    curl_blob blob{const_cast<char*>(o.test_ca_pem.data()), o.test_ca_pem.size(), CURL_BLOB_COPY};
    // The given certificates replace the system's: clearing the file and the folder leaves the
    // blob as the only source. curl copies the blob, so the options need not outlive the handle.
    lib().easy_setopt(e, CURLOPT_CAINFO_BLOB, &blob);
    lib().easy_setopt(e, CURLOPT_CAINFO, nullptr);
    lib().easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  if (!o.user_agent.empty()) lib().easy_setopt(e, CURLOPT_USERAGENT, o.user_agent.c_str());
  // 0 would mean no limit to curl, so a limit of zero becomes 1 ms. The limit covers the whole
  // transfer, body included.
  if (o.total_timeout) lib().easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, o.total_timeout->count())));
  if (t.req.follow_redirects.value_or(o.follow_redirects)) {
    lib().easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    lib().easy_setopt(e, CURLOPT_MAXREDIRS, o.max_redirects);
  }
  t.total_timeout = o.total_timeout;
  t.stall_timeout = o.stall_timeout;
  // The request's own cap wins over the client's, even when it is the larger one.
  t.max_body_bytes = t.req.max_body_bytes ? t.req.max_body_bytes : o.max_body_bytes;
  if (t.max_body_bytes)
    lib().easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*t.max_body_bytes));
  // is_final_head() needs to know whether curl will follow a redirect.
  t.follows_redirects = t.req.follow_redirects.value_or(o.follow_redirects);

  lib().easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  lib().easy_setopt(e, CURLOPT_HEADERDATA, &t);
  lib().easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  lib().easy_setopt(e, CURLOPT_WRITEDATA, &t);
  lib().easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_xfer);
  lib().easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  // curl leaves the progress callback out unless this is 0, and uploads would then look like
  // stalls.
  lib().easy_setopt(e, CURLOPT_NOPROGRESS, 0L);

  bool has_body = false;
  switch (t.req.method) {
    case Method::get: lib().easy_setopt(e, CURLOPT_HTTPGET, 1L); break;
    case Method::head: lib().easy_setopt(e, CURLOPT_NOBODY, 1L); break;
    case Method::post: lib().easy_setopt(e, CURLOPT_POST, 1L); has_body = true; break;
    case Method::put:
      // POST makes curl send the body from memory; only the method name is replaced. DELETE does
      // the same when it has a body.
      lib().easy_setopt(e, CURLOPT_POST, 1L);
      lib().easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
      has_body = true;
      break;
    case Method::delete_:
      lib().easy_setopt(e, CURLOPT_CUSTOMREQUEST, "DELETE");
      has_body = t.req.body.has_value();
      if (has_body) lib().easy_setopt(e, CURLOPT_POST, 1L);
      break;
  }
  bool has_content_type = false;
  auto add = [&](const std::string& line) {
    if (auto* l = lib().slist_append(t.header_list, line.c_str())) t.header_list = l;
  };
  for (const auto& [name, value] : t.req.headers) {
    if (ascii_iequals(name, "Content-Type")) has_content_type = true;
    // "Name;" is curl's form for a header with an empty value.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  if (has_body) {
    // With no data pointer curl would ask its read callback for the body; an empty string gives it
    // a valid pointer and length 0.
    if (!t.req.body) t.req.body.emplace();
    lib().easy_setopt(e, CURLOPT_POSTFIELDS, t.req.body->data());
    // The length is passed on its own because a body may contain NUL bytes. curl doesn't copy the
    // body, so it must stay unchanged until the transfer ends.
    lib().easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.req.body->size()));
    // No made-up form content type, and no wait for a 100 Continue.
    if (!has_content_type) add("Content-Type:");
    add("Expect:");
  }
  if (t.header_list) lib().easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  return {};
}

}  // namespace

// A request that prepare() refuses returns its error from here and never reaches the engine. An
// HTTP error status is not a failure: it comes back as a Response.
Task<Result<Response>> Client::send(Request request) {
  auto t = std::make_unique<Transfer>();
  t->req = std::move(request);
  if (auto ok = prepare(*t, options_); !ok) co_return std::unexpected(ok.error());
  t->id = engine_->next_id++;
  // The initiation captures only a reference and a pointer: g++ 12 destroys a closure temporary in
  // a co_await expression twice, which must stay harmless.
  co_return co_await asio::async_initiate<decltype(use_task), void(Result<Response>)>(
      [&t, this](auto handler) { start_transfer(engine_, std::move(t), std::move(handler)); }, use_task);
}

Task<Result<Response>> Client::get(std::string url, Headers headers) {
  co_return co_await send(Request(Method::get, std::move(url), std::move(headers)));
}

Task<Result<Response>> Client::head(std::string url, Headers headers) {
  co_return co_await send(Request(Method::head, std::move(url), std::move(headers)));
}

Task<Result<Response>> Client::post(std::string url, std::string body, std::string content_type, Headers headers) {
  // With an empty content type no such header is added, and prepare() then keeps curl from
  // inventing one.
  if (!content_type.empty()) headers.emplace_back("Content-Type", std::move(content_type));
  Request r(Method::post, std::move(url), std::move(headers));
  r.body = std::move(body);
  co_return co_await send(std::move(r));
}

Task<Result<Response>> Client::post_json(std::string url, std::string json, Headers headers) {
  co_return co_await post(std::move(url), std::move(json), std::string("application/json"), std::move(headers));
}

// Only a 2xx answer touches the file, and a failure after opening removes it. For other statuses
// the start of the body is in the Response.
Task<Result<Response>> Client::download(std::string url, std::filesystem::path file, ProgressFn on_progress,
                                        Headers headers) {
  Request r(Method::get, std::move(url), std::move(headers));
  r.body_file = std::move(file);
  r.on_progress = std::move(on_progress);
  co_return co_await send(std::move(r));
}

// Writes at the descriptor's current position and leaves it open. The path serves only for error
// messages, and after a failure the partial contents are the caller's to deal with.
Task<Result<Response>> Client::download(std::string url, int fd, std::filesystem::path file, ProgressFn on_progress) {
  Request r(Method::get, std::move(url));
  r.body_file = std::move(file);
  r.body_fd = fd;
  r.on_progress = std::move(on_progress);
  co_return co_await send(std::move(r));
}

// ---------------------------------------------------------------------------------------------

namespace {

std::mutex g_shared_mutex;
std::atomic<Client*> g_shared{nullptr};

Client* build_shared(ClientOptions options) {
  auto c = Client::create(std::move(options));
  // shared_client() returns a reference and has no way to report an error, so a client that can't
  // be built ends the process.
  if (!c) {
    kEndpointLog->critical("{}", c.error().message);
    std::abort();
  }
  // Never freed: callers anywhere may hold the reference until the process ends.
  return c->release();
}

}  // namespace

ClientOptions shared_client_options() {
  ClientOptions o;
  o.user_agent = "tervane-launcher/0.9.1";
  o.total_timeout = std::chrono::seconds(10);
  o.max_body_bytes = shared_body_cap;
  return o;
}

// Uses the largest unit that divides the number exactly: 1048576 gives "1 MiB", 1572864 "1536 KiB"
// and 1500 "1500 bytes".
std::string cap_text(std::uint64_t bytes) {
  if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0) return fmt::format("{} GiB", bytes >> 30);
  if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0) return fmt::format("{} MiB", bytes >> 20);
  if (bytes >= (1ull << 10) && bytes % (1ull << 10) == 0) return fmt::format("{} KiB", bytes >> 10);
  return fmt::format("{} bytes", bytes);
}

// Once the client exists, calls take no lock. The second check under the mutex keeps two first
// callers from each building one; relaxed order is enough there, as the mutex orders the accesses.
Client& shared_client() {
  if (auto* c = g_shared.load(std::memory_order_acquire)) return *c;
  std::lock_guard lock(g_shared_mutex);
  if (auto* c = g_shared.load(std::memory_order_relaxed)) return *c;
  auto* c = build_shared(shared_client_options());
  g_shared.store(c, std::memory_order_release);
  return *c;
}

// Callers that already hold the old reference go on using the old client with its own engine
// thread and options; only later shared_client() calls see the new one.
void testing::replace_shared_client(ClientOptions options) {
  // Replaced clients stay alive (and reachable) for callers still holding them.
  static auto* retired = new std::vector<Client*>();
  std::lock_guard lock(g_shared_mutex);
  if (auto* old = g_shared.load(std::memory_order_relaxed)) retired->push_back(old);
  g_shared.store(build_shared(std::move(options)), std::memory_order_release);
}

}  // namespace core::http
