// SPDX-License-Identifier: GPL-3.0-or-later
#include "site/http_client.h"

#include <curl/curl.h>

#include <atomic>
#include <mutex>
#include <string_view>
#include <utility>

namespace {

constexpr const char* kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";
constexpr const char* kAccept = "Accept: text/html, */*";

// curl_global_init is not thread-safe; the main window's client and the
// listener's are created in the main thread, but tests make them anywhere.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK)
      throw HttpError(std::string("curl_global_init: ") + curl_easy_strerror(code));
  });
}

// The kind of a failed transfer, by libcurl's code.
HttpFailure::Kind KindOf(CURLcode code) {
  using Kind = HttpFailure::Kind;
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
      return Kind::kHostNotFound;
    case CURLE_COULDNT_CONNECT:
      return Kind::kRefused;
    case CURLE_OPERATION_TIMEDOUT:
      return Kind::kTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
#if LIBCURL_VERSION_NUM < 0x073e00
    case CURLE_SSL_CACERT:
#endif
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Kind::kCertificate;
    case CURLE_SSL_CONNECT_ERROR:
      return Kind::kTls;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
      return Kind::kBroken;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return Kind::kBadAddress;
    default:
      return Kind::kOther;
  }
}

// The host of `url` as libcurl reads it; empty when it reads none.
std::string HostOf(const std::string& url) {
  std::string host;
  CURLU* parsed = curl_url();
  if (!parsed) return host;
  char* part = nullptr;
  // Addresses without a scheme read as http://, as the transfer reads them.
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_GUESS_SCHEME) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK && part) {
    host = part;
  }
  curl_free(part);
  curl_url_cleanup(parsed);
  return host;
}

// A header's value as kept: without the blanks around it, at most 1 KiB.
std::string HeaderValue(std::string_view value) {
  constexpr size_t kLongest = 1024;
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= ' ') value.remove_suffix(1);
  return std::string(value.substr(0, kLongest));
}

bool SameNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

}  // namespace

struct HttpClient::Impl {
  CURL* curl = nullptr;
  CURLM* multi = nullptr;
  std::atomic<bool> cancelled{false};
  curl_slist* headers = nullptr;
  HttpLimits limits;
  std::string body;
  HttpReply answer;  // the few headers kept, of the answer under way
  bool too_large = false;
  char error[CURL_ERROR_SIZE] = {};

  ~Impl() {
    if (curl) curl_easy_cleanup(curl);
    if (multi) curl_multi_cleanup(multi);
    if (headers) curl_slist_free_all(headers);
  }

  // The transfer runs on a multi handle of the client's own rather than in
  // curl_easy_perform, whose wait can only be cut short by its once-a-second
  // progress call: here Cancel wakes the wait at once. The multi handle's
  // connection cache keeps the connection alive between requests.
  CURLcode Perform() {
    if (cancelled.load()) return CURLE_ABORTED_BY_CALLBACK;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
      int running = 0;
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      bool done = false;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == curl) {
          result = message->data.result;
          done = true;
        }
      }
      if (done) break;
      if (running == 0) {  // ended without a result: cannot happen, but never spin
        result = CURLE_FAILED_INIT;
        break;
      }
      // Waits for the socket, curl's own next time limit, or a wake-up.
      if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
        result = CURLE_FAILED_INIT;
        break;
      }
      if (cancelled.load()) break;
    }
    curl_multi_remove_handle(multi, curl);
    return result;
  }

  static size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    size_t n = size * count;
    if (n > self->limits.max_body - self->body.size()) {
      self->too_large = true;
      return 0;  // anything but n aborts the transfer with CURLE_WRITE_ERROR
    }
    self->body.append(data, n);
    return n;
  }

  // Keeps the few headers HttpReply carries; a status line starts a new
  // answer (after a 100 Continue, say), whose headers replace the last's.
  static size_t Header(char* data, size_t size, size_t count, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t n = size * count;
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      self->answer = HttpReply{};
      return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    const std::string_view name = line.substr(0, colon);
    const std::string value = HeaderValue(line.substr(colon + 1));
    HttpReply& h = self->answer;
    if (SameNoCase(name, "etag")) {
      h.etag = value;
    } else if (SameNoCase(name, "last-modified")) {
      h.last_modified = value;
    } else if (SameNoCase(name, "retry-after")) {
      h.retry_after = value;
    } else if (SameNoCase(name, "date")) {
      h.date = value;
    }
    return n;
  }

  template <typename T>
  void Set(CURLoption option, T value) {
    CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK)
      throw HttpError(std::string("curl_easy_setopt: ") + curl_easy_strerror(code));
  }
};

HttpClient::HttpClient(std::chrono::milliseconds connect_timeout, std::chrono::milliseconds timeout,
                       std::size_t max_body)
    : HttpClient(HttpLimits{connect_timeout, timeout, max_body}) {}

HttpClient::HttpClient(const HttpLimits& limits) : impl_(std::make_unique<Impl>()) {
  GlobalInit();
  Impl& d = *impl_;
  d.limits = limits;
  d.curl = curl_easy_init();
  if (!d.curl) throw HttpError("curl_easy_init failed");
  d.multi = curl_multi_init();
  if (!d.multi) throw HttpError("curl_multi_init failed");
  // Replaces curl's own "Accept: */*"; "Expect:" keeps curl from ever adding one.
  for (const char* line : {kAccept, "Expect:"}) {
    curl_slist* next = curl_slist_append(d.headers, line);
    if (!next) throw HttpError("curl_slist_append failed");
    d.headers = next;
  }
  d.Set(CURLOPT_ERRORBUFFER, d.error);
  d.Set(CURLOPT_HTTPGET, 1L);
  d.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  d.Set(CURLOPT_HTTPHEADER, d.headers);
  d.Set(CURLOPT_USERAGENT, kUserAgent);
  d.Set(CURLOPT_FOLLOWLOCATION, 0L);  // a redirect is a failure, never followed
  // The environment's http_proxy, all_proxy, ... are ignored: an empty proxy
  // switches the proxy off, and "*" exempts every host besides.
  d.Set(CURLOPT_PROXY, "");
  d.Set(CURLOPT_NOPROXY, "*");
  d.Set(CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  // Only web addresses: a checker_url of file:// or another scheme is a failure.
#if LIBCURL_VERSION_NUM >= 0x075500
  d.Set(CURLOPT_PROTOCOLS_STR, "http,https");
#else
  d.Set(CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
  // The address is sent as built: no removal of "/./" or "/../" segments.
  d.Set(CURLOPT_PATH_AS_IS, 1L);
  d.Set(CURLOPT_NOSIGNAL, 1L);  // timeouts without SIGALRM: safe in threads
  d.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
  d.Set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
  // An announced length over the cap fails before any byte is read; the write
  // callback catches the rest (chunked or unannounced bodies).
  d.Set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  d.Set(CURLOPT_WRITEFUNCTION, &Impl::Write);
  d.Set(CURLOPT_WRITEDATA, &d);
  d.Set(CURLOPT_HEADERFUNCTION, &Impl::Header);
  d.Set(CURLOPT_HEADERDATA, &d);
}

HttpClient::~HttpClient() = default;

std::string HttpClient::Get(const std::string& url) {
  HttpReply reply = Fetch(url);
  if (reply.status < 200 || reply.status > 299) {
    HttpFailure failure;
    failure.kind = HttpFailure::Kind::kStatus;
    failure.status = reply.status;
    failure.host = HostOf(url);
    // Where a redirect would lead, resolved against the address; never followed.
    if (reply.status >= 300 && reply.status <= 399 && !reply.redirect_to.empty()) {
      failure.kind = HttpFailure::Kind::kRedirect;
      failure.location = std::move(reply.redirect_to);
    }
    throw HttpError("HTTP status " + std::to_string(reply.status), std::move(failure));
  }
  return std::move(reply.body);
}

HttpReply HttpClient::Fetch(const std::string& url) {
  Impl& d = *impl_;
  d.body.clear();
  d.answer = HttpReply{};
  d.too_large = false;
  d.error[0] = '\0';
  d.Set(CURLOPT_URL, url.c_str());
  CURLcode code = d.Perform();
  if (d.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    d.body.clear();
    HttpFailure failure;
    failure.kind = HttpFailure::Kind::kTooLarge;
    failure.host = HostOf(url);
    failure.max_body = d.limits.max_body;
    throw HttpError("answer larger than " + std::to_string(d.limits.max_body) + " bytes",
                    std::move(failure));
  }
  if (code != CURLE_OK) {
    std::string message = curl_easy_strerror(code);
    if (d.error[0]) message += std::string(": ") + d.error;
    d.body.clear();
    HttpFailure failure;
    failure.kind = d.cancelled.load() ? HttpFailure::Kind::kCancelled : KindOf(code);
    failure.host = HostOf(url);
    failure.detail = d.error[0] ? std::string(d.error) : std::string(curl_easy_strerror(code));
    if (failure.kind == HttpFailure::Kind::kTimeout) {
      // A connection that was never made ran out of the shorter limit.
      curl_off_t connected = 0;
      if (curl_easy_getinfo(d.curl, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK &&
          connected == 0 && d.limits.connect_timeout < d.limits.timeout) {
        failure.kind = HttpFailure::Kind::kConnectTimeout;
        failure.limit = d.limits.connect_timeout;
      } else {
        failure.limit = d.limits.timeout;
      }
    }
    throw HttpError(message, std::move(failure));
  }
  HttpReply reply = std::move(d.answer);
  d.answer = HttpReply{};
  curl_easy_getinfo(d.curl, CURLINFO_RESPONSE_CODE, &reply.status);
  const char* target = nullptr;
  if (curl_easy_getinfo(d.curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK && target)
    reply.redirect_to = target;
  const char* type = nullptr;
  if (curl_easy_getinfo(d.curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
    reply.content_type = type;
  reply.body.swap(d.body);
  return reply;
}

HttpReply HttpClient::Fetch(const std::string& url, const FetchOptions& options) {
  Impl& d = *impl_;
  struct FreeList {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  };
  std::unique_ptr<curl_slist, FreeList> headers;
  auto append = [&headers](const char* line) {
    curl_slist* next = curl_slist_append(headers.get(), line);
    if (!next) throw HttpError("curl_slist_append failed");
    static_cast<void>(headers.release());  // `next` is the same list, one line longer
    headers.reset(next);
  };
  if (!options.headers.empty()) {
    for (const char* line : {kAccept, "Expect:"}) append(line);
    for (const std::string& line : options.headers) {
      for (const char c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
          throw HttpError("a request header holds a control character");
      }
      append(line.c_str());
    }
  }
  // The client's own settings come back whatever happens, before the list goes.
  struct Restore {
    Impl& d;
    ~Restore() {
      curl_easy_setopt(d.curl, CURLOPT_HTTPHEADER, d.headers);
      curl_easy_setopt(d.curl, CURLOPT_ACCEPT_ENCODING, static_cast<const char*>(nullptr));
    }
  } restore{d};
  if (headers) d.Set(CURLOPT_HTTPHEADER, headers.get());
  // "" asks for every encoding this libcurl was built to decode.
  if (options.decode) d.Set(CURLOPT_ACCEPT_ENCODING, "");
  return Fetch(url);
}

std::optional<int64_t> HttpClient::ParseDate(const std::string& text) {
  const time_t seconds = curl_getdate(text.c_str(), nullptr);
  if (seconds == -1) return std::nullopt;
  return static_cast<int64_t>(seconds);
}

void HttpClient::SetUserAgent(const std::string& user_agent) {
  impl_->Set(CURLOPT_USERAGENT, user_agent.c_str());  // curl keeps its own copy
}

void HttpClient::Cancel() {
  impl_->cancelled.store(true);
  curl_multi_wakeup(impl_->multi);
}

void HttpClient::ClearCancel() {
  impl_->cancelled.store(false);
}
