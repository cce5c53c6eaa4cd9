/*
 * Sends blocking HTTP requests over libcurl. Client::send sets up one easy handle from the request
 * and the client's defaults and drives it in a multi handle of its own. On the same thread libcurl
 * calls back into a Transfer, which gathers the answer, feeds a file body and notes why a transfer
 * was ended early. send turns those notes, or else libcurl's own code, into a Response or a
 * Failure. Cookies live in a CookieJar and reusable connections in the Client, both through
 * libcurl's share interface, so each must outlive the requests that use it.
 */
#include "util/http.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace vedeve::http {

const std::string_view kUserAgent = "VuskVedeve/" VEDEVE_VERSION;


namespace {

// Read once while a request is set up, so a change reaches later requests only.
std::atomic<bool> g_debug{false};

// The extra trusted CA, set once by the test host before any request.
std::mutex g_ca_mutex;
std::shared_ptr<X509> g_extra_ca;

std::shared_ptr<X509> extra_ca() {
    std::lock_guard lk(g_ca_mutex);
    return g_extra_ca;
}

// libcurl calls this while it prepares the TLS context, so the certificate joins the roots already
// loaded and peer verification stays on. OpenSSL's error queue is per thread, and an entry left in
// it could be taken for a failure of a later TLS call.
CURLcode add_extra_ca(CURL*, void* ssl_ctx, void* ca) {
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    // A store that already holds the certificate refuses it again; that is no failure.
    if (X509_STORE_add_cert(store, static_cast<X509*>(ca)) != 1) ERR_clear_error();
    return CURLE_OK;
}

// libcurl's global set-up must come before its other calls and isn't thread-safe in every build.
// The constructors of CookieJar and Client both pass through here before they create a share.
void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The casts to unsigned char matter: std::tolower is undefined for a negative char, which a byte
// above 127 may be.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Header lines arrive with their line end, so CR and LF are dropped here as well as blanks.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// Headers whose values are hidden from the debug output even when the caller didn't mark them
// sensitive. Both the request's headers and the traced lines are tested, which is how "set-cookie"
// in an answer is covered.
bool always_secret(std::string_view name) {
    return iequals(name, "authorization") || iequals(name, "proxy-authorization") ||
           iequals(name, "cookie") || iequals(name, "set-cookie");
}

// One mutex per kind of shared data, as libcurl's share interface asks.
struct ShareLocks {
    // Indexed by libcurl's own number for the kind of data, hence the size CURL_LOCK_DATA_LAST.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<ShareLocks*>(user)->mutexes[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<ShareLocks*>(user)->mutexes[data].unlock();
    }
};

// Returns null when libcurl can't create the share. The share keeps the address of `locks`, so
// these must stay in place and outlive it; both owners hold them in a heap-allocated struct beside
// the handle.
CURLSH* new_share(ShareLocks& locks, std::initializer_list<curl_lock_data> kinds) {
    CURLSH* share = curl_share_init();
    if (!share) return nullptr;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ShareLocks::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ShareLocks::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, &locks);
    for (auto kind : kinds) curl_share_setopt(share, CURLSHOPT_SHARE, kind);
    return share;
}

using Clock = std::chrono::steady_clock;

// The state of one transfer, reached from libcurl's callbacks.
struct Transfer {
    Response response;
    // The code of the latest status line; none until an answer begins. Failures carry it, so a
    // connection lost in the middle of a body can still report 200.
    std::optional<long> status_seen;
    std::vector<std::string> secrets;  // values to hide from debug output

    // These point at the request's own functions, which may be empty, so each use tests both the
    // pointer and the function. The request must stay alive until send returns.
    const std::function<bool(std::string_view)>* on_chunk = nullptr;
    const std::function<bool(long)>* on_status = nullptr;
    bool status_told = false;
    const std::function<bool(long, const Headers&)>* on_head = nullptr;
    bool head_told = false;
    // Set when one of the caller's functions returned false. send reports this as a Response
    // marked stopped, not as a Failure.
    bool stopped = false;

    const std::function<bool()>* cancel_test = nullptr;
    bool cancelled = false;

    std::optional<StallLimit> stall;
    // The first window opens when the Transfer is built, so connecting and waiting for the answer
    // count as time in which nothing moved.
    Clock::time_point window_start = Clock::now();
    std::uint64_t window_bytes = 0;  // bytes moved when the window started
    std::uint64_t moved = 0;         // bytes sent and received so far
    bool stalled = false;

    // A file-range body.
    int fd = -1;
    std::uint64_t range_offset = 0;
    std::uint64_t range_length = 0;
    std::uint64_t range_pos = 0;
    std::string read_error;

    ~Transfer() {
        // Closing here covers every return from send, including the early ones after the file was
        // opened.
        if (fd >= 0) ::close(fd);
    }

    // True when the transfer must end now: cancelled, or slower than the stall limit over a
    // whole window.
    bool must_end() {
        // The reason sticks once it is set: on_progress and the loop in send both ask, and the
        // caller's cancel test isn't called again after it said yes.
        if (cancelled || stalled) return true;
        if (cancel_test && *cancel_test && (*cancel_test)()) return cancelled = true;
        if (stall) {
            auto now = Clock::now();
            auto elapsed = std::chrono::duration_cast<Millis>(now - window_start);
            if (elapsed >= stall->window) {
                // The need is scaled to the time that really passed. With 1000 bytes per second
                // and a window of 30,000 ms, a check at 31,000 ms needs 31,000 bytes, so 30,999
                // count as stalled.
                std::uint64_t need = stall->bytes_per_second * static_cast<std::uint64_t>(elapsed.count()) / 1000;
                if (moved - window_bytes < need) return stalled = true;
                // A window that passed is closed and a new one starts, so an early burst can't
                // make up for a later standstill.
                window_start = now;
                window_bytes = moved;
            }
        }
        return false;
    }
};

// Receives body data. With on_chunk the data goes to the caller and response.body stays empty;
// without it the body is collected and on_status and on_head are not called. Anything but `n` as
// the return value makes libcurl end the transfer.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t->on_chunk && *t->on_chunk) {
        // on_status and then on_head are told once each, before the first chunk, so the caller can
        // refuse an answer by its status or headers before it sees any of the body.
        if (!t->status_told && t->on_status && *t->on_status) {
            t->status_told = true;
            if (!(*t->on_status)(t->status_seen.value_or(0))) {
                t->stopped = true;
                return CURL_WRITEFUNC_ERROR;
            }
        }
        if (!t->head_told && t->on_head && *t->on_head) {
            t->head_told = true;
            if (!(*t->on_head)(t->status_seen.value_or(0), t->response.headers)) {
                t->stopped = true;
                return CURL_WRITEFUNC_ERROR;
            }
        }
        // Counted before the call, so a chunk that the caller refuses is included.
        t->response.bytes_received += n;
        if (!(*t->on_chunk)(std::string_view(data, n))) {
            t->stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
        return n;
    }
    t->response.body.append(data, n);
    return n;
}

// Supplies the next piece of a file-range body. With offset 1000, length 500 and 300 bytes already
// sent, at most 200 bytes are read, from file position 1300. A shorter read is fine, as libcurl
// asks again for the rest.
size_t on_read(char* buffer, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::uint64_t left = t->range_length - t->range_pos;
    size_t want = static_cast<size_t>(std::min<std::uint64_t>(left, size * count));
    // Returning 0 tells libcurl that the body is complete. It must be decided before the read,
    // where 0 means that the file is too short.
    if (want == 0) return 0;
    ssize_t got;
    do got = ::pread(t->fd, buffer, want, static_cast<off_t>(t->range_offset + t->range_pos));
    while (got < 0 && errno == EINTR);
    if (got < 0) {
        // Kept as text because libcurl itself would only report an abort by the callback; send
        // turns it into a Read failure.
        t->read_error = std::strerror(errno);
        return CURL_READFUNC_ABORT;
    }
    if (got == 0) {
        // Never a short body: the request ends as a read error instead.
        t->read_error = "the file ended " + std::to_string(left) + " bytes before the end of the range";
        return CURL_READFUNC_ABORT;
    }
    t->range_pos += static_cast<std::uint64_t>(got);
    return static_cast<size_t>(got);
}

// Rewinds a file-range body when libcurl sends it again (a redirect that keeps the body).
int on_seek(void* user, curl_off_t offset, int origin) {
    auto* t = static_cast<Transfer*>(user);
    // The offset counts from the start of the range, not of the file. The end of the range itself
    // is allowed and leaves nothing to read.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > t->range_length)
        return CURL_SEEKFUNC_CANTSEEK;
    t->range_pos = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// libcurl's byte counters reach `moved` only here, and the stall test depends on them. A nonzero
// return aborts the transfer, while must_end has already noted the reason for send.
int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    t->moved = static_cast<std::uint64_t>(dlnow) + static_cast<std::uint64_t>(ulnow);
    return t->must_end() ? 1 : 0;
}

// Called once for each header line, the status line and the closing blank line included. Returning
// less than the full size would make libcurl fail the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer begins (after a redirect or an interim answer): forget earlier headers.
        t->response.headers.clear();
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            long code = 0;
            // Builds the number digit by digit up to the first other character: "HTTP/1.1 204 No
            // Content" goes through 2 and 20 to 204. A status line without a reason phrase works
            // the same way.
            for (size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
                code = code * 10 + (line[i] - '0');
            t->status_seen = code;
        }
        return size * count;
    }
    // The blank line that ends the headers has no colon and is skipped. Only the first colon
    // separates, so a value such as a URL keeps its own.
    auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        t->response.headers.add(std::string(trim(line.substr(0, colon))),
                                std::string(trim(line.substr(colon + 1))));
    return size * count;
}

bool contains_cookie_word(std::string_view text) {
    // Written as i + 6 <= size because size - 6 would wrap around for texts shorter than six
    // characters.
    for (size_t i = 0; i + 6 <= text.size(); ++i)
        if (iequals(text.substr(i, 6), "cookie")) return true;
    return false;
}

// Writes one header block to standard error with every secret replaced.
void debug_headers(const Transfer& t, char marker, std::string_view block) {
    std::string out;
    while (!block.empty()) {
        auto end = block.find('\n');
        // A last line without a newline is taken whole, and both cases shorten the block, so the
        // loop ends.
        std::string_view line = block.substr(0, end == std::string_view::npos ? block.size() : end);
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
        std::string text(trim(line));
        if (text.empty()) continue;
        auto colon = text.find(':');
        // Only the name before the first colon is tested; the whole value after it is dropped,
        // whatever it holds.
        if (colon != std::string::npos && always_secret(text.substr(0, colon)))
            text = text.substr(0, colon + 1) + " [redacted]";
        else if (marker == '*' && contains_cookie_word(text))
            text = "cookie [redacted]";  // libcurl's notes on its cookie engine quote values
        for (const auto& secret : t.secrets) {
            if (secret.empty()) continue;
            for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos))
                text.replace(pos, secret.size(), "[redacted]");
        }
        out += "http: ";
        out += marker;
        out += ' ';
        out += text;
        out += '\n';
    }
    // One call for the whole block keeps its lines together when several threads trace at once.
    std::fputs(out.c_str(), stderr);
}

// The data has no terminating NUL, so it is passed on with its size. The marker tells libcurl's
// notes (*), sent headers (>) and received headers (<) apart.
int on_debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    const auto& t = *static_cast<Transfer*>(user);
    std::string_view block(data, size);
    switch (type) {
        case CURLINFO_TEXT: debug_headers(t, '*', block); break;
        case CURLINFO_HEADER_OUT: debug_headers(t, '>', block); break;
        case CURLINFO_HEADER_IN: debug_headers(t, '<', block); break;
        default: break;  // bodies are never traced
    }
    return 0;
}

// Sorts libcurl's codes into the kinds callers act on. What isn't listed, such as too many
// redirects or a connection lost while receiving, is Other. A time-out may still become Connect in
// send, because the code alone doesn't tell which limit was hit.
FailureKind kind_of(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return FailureKind::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return FailureKind::Timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
            return FailureKind::Tls;
        default:
            return FailureKind::Other;
    }
}

// These deleters let unique_ptr release the libcurl objects on each return path of send.
struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

}  // namespace

// ---- Headers ----

void Headers::add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }

// Ignores case and searches from the back, so the last of several equal names wins: after adding
// "X-Id: 1" and "x-id: 2", "X-ID" gives "2". A header present without a value gives an empty text,
// a missing one gives none.
std::optional<std::string> Headers::get(std::string_view name) const {
    for (auto it = items_.rbegin(); it != items_.rend(); ++it)
        if (iequals(it->first, name)) return it->second;
    return std::nullopt;
}

// ---- CookieJar ----

struct CookieJar::Impl {
    ShareLocks locks;
    CURLSH* share = nullptr;
};

CookieJar::CookieJar() : impl_(std::make_unique<Impl>()) {
    global_init();
    // Only cookies are shared, so requests that use the same jar see each other's cookies but
    // nothing of each other's connections.
    impl_->share = new_share(impl_->locks, {CURL_LOCK_DATA_COOKIE});
}

// The share goes first, while the mutexes that its callbacks use still exist; the members of Impl
// are destroyed after this body.
CookieJar::~CookieJar() {
    if (impl_->share) curl_share_cleanup(impl_->share);
}

// ---- Body and Request ----

Body Body::json(std::string text) {
    // The bytes sit behind a shared pointer to const, so copying a Body or a Request doesn't copy
    // the text.
    return Body{std::make_shared<const std::string>(std::move(text)), "application/json", std::nullopt};
}

Body Body::bytes_of(std::string bytes, std::string content_type) {
    return Body{std::make_shared<const std::string>(std::move(bytes)), std::move(content_type), std::nullopt};
}

// Takes over a buffer the caller may go on sharing, for example to send the same bytes in several
// requests. send treats a null pointer as an empty body.
Body Body::shared(std::shared_ptr<const std::string> bytes, std::string content_type) {
    return Body{std::move(bytes), std::move(content_type), std::nullopt};
}

// Nothing is opened here: send opens the file and reads it piece by piece, so a missing file shows
// up as a Read failure there.
Body Body::file_range(FileRange range, std::string content_type) {
    return Body{nullptr, std::move(content_type), std::move(range)};
}

Request Request::get(std::string url) {
    Request r;
    r.url = std::move(url);
    return r;
}

Request Request::post(std::string url, std::optional<Body> body) {
    Request r;
    r.method = "POST";
    r.url = std::move(url);
    r.body = std::move(body);
    return r;
}

// Marked sensitive, so the whole value is also put on the list of texts to hide from the debug
// output.
Request& Request::bearer(std::string_view token) {
    return header("Authorization", "Bearer " + std::string(token), true);
}

Request& Request::header(std::string name, std::string value, bool sensitive) {
    headers.push_back(Header{std::move(name), std::move(value), sensitive});
    return *this;
}

// Names a text to hide from the debug output that isn't the value of a sensitive header, such as a
// token in the URL. It is not sent.
Request& Request::secret(std::string value) {
    secrets.push_back(std::move(value));
    return *this;
}

// For requests that must not reach the server twice; send answers the mark with a connection of
// its own.
Request& Request::sent_once() {
    once = true;
    return *this;
}

// ---- Client ----

struct Client::Shared {
    ShareLocks locks;
    CURLSH* share = nullptr;
};

Client::Client(ClientOptions options) : options_(std::move(options)), shared_(std::make_unique<Shared>()) {
    global_init();
    // Each send has its own multi handle, which is gone when it returns. Host lookups, TLS
    // sessions and open connections survive between requests only because this share holds them.
    shared_->share = new_share(shared_->locks,
                               {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT});
}

// libcurl refuses to free a share that is still in use, so no send may be running on this client
// any more.
Client::~Client() {
    if (shared_->share) curl_share_cleanup(shared_->share);
}

// Blocks the calling thread until the transfer ends. An answer with a status such as 404 is a
// Response, not a Failure: judging the status is left to the caller. What the request leaves unset
// comes from the client's options.
Result<Response, Failure> Client::send(const Request& request) const {
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return Err(Failure{FailureKind::Other, "Could not start an HTTP request", std::nullopt});
    CURL* c = easy.get();
    Transfer transfer;
    char error_text[CURL_ERROR_SIZE] = {0};

    const Protocols protocols = request.protocols.value_or(options_.protocols);
    const char* allowed = protocols == Protocols::HttpsOnly ? "https" : "http,https";
    const Redirects redirects = request.redirects.value_or(options_.redirects);
    const Millis connect_timeout = request.connect_timeout.value_or(options_.connect_timeout);
    // A request that sets its own stall limit may run as long as it keeps moving: the client's
    // whole-request default is for answers of bounded size, not for a large body on a slow link.
    const std::optional<Millis> request_timeout =
        request.request_timeout ? request.request_timeout
        : request.stall         ? std::nullopt
                                : options_.request_timeout;

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, allowed);
    // The same list binds redirects, so an HttpsOnly request can't be led on to plain http.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, allowed);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, redirects.follow ? 1L : 0L);
    if (redirects.follow) curl_easy_setopt(c, CURLOPT_MAXREDIRS, redirects.max);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 asks that the certificate's name match the host; the peer check alone accepts a
    // valid certificate issued for another host.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // Without this libcurl may use signals for its time-outs, which doesn't go together with
    // several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    // For libcurl 0 means no limit on the whole request; the stall limit, if set, still applies.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request_timeout ? static_cast<long>(request_timeout->count()) : 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");

    // A handle can have only one share. A request with a cookie jar therefore uses the jar's and
    // doesn't reuse this client's connections, host lookups or TLS sessions.
    if (request.cookies) {
        curl_easy_setopt(c, CURLOPT_SHARE, request.cookies->impl().share);
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    } else if (shared_->share) {
        curl_easy_setopt(c, CURLOPT_SHARE, shared_->share);
    }
    // libcurl retries only a request that went out on a reused connection: a new one never is.
    if (request.once) curl_easy_setopt(c, CURLOPT_FRESH_CONNECT, 1L);

    // libcurl keeps the pointer to this list and doesn't copy it, so the list must live until the
    // transfer is over.
    std::unique_ptr<curl_slist, ListDeleter> header_list;
    auto add_header = [&](const std::string& line) {
        header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
    };
    for (const auto& h : request.headers) {
        add_header(h.name + ": " + h.value);
        // The secrets serve the debug output only and don't change what is sent.
        if (h.sensitive || always_secret(h.name)) transfer.secrets.push_back(h.value);
    }

    for (const auto& secret : request.secrets) transfer.secrets.push_back(secret);

    // GET and HEAD ignore a body if the request has one. Every other method takes the last branch,
    // with or without a body.
    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (request.body && request.body->file) {
            const FileRange& range = *request.body->file;
            // Opened before the transfer starts, so an unreadable file fails without any network
            // traffic. O_CLOEXEC keeps the descriptor out of programs started meanwhile.
            transfer.fd = ::open(range.path.c_str(), O_RDONLY | O_CLOEXEC);
            if (transfer.fd < 0)
                return Err(Failure{FailureKind::Read, range.path.string() + ": " + std::strerror(errno), std::nullopt});
            transfer.range_offset = range.offset;
            transfer.range_length = range.length;
            // An upload is a PUT to libcurl, so any other method has to be named explicitly.
            curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
            if (request.method != "PUT") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            // With the length known, libcurl announces it up front. That is why on_read ends the
            // request when the file turns out shorter than the range.
            curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(range.length));
            curl_easy_setopt(c, CURLOPT_READFUNCTION, &on_read);
            curl_easy_setopt(c, CURLOPT_READDATA, &transfer);
            curl_easy_setopt(c, CURLOPT_SEEKFUNCTION, &on_seek);
            curl_easy_setopt(c, CURLOPT_SEEKDATA, &transfer);
        } else {
            // CURLOPT_POST lets libcurl apply its usual redirect rules, by which a POST may become
            // a GET. A method named through CURLOPT_CUSTOMREQUEST is repeated unchanged after a
            // redirect.
            if (request.method == "POST")
                curl_easy_setopt(c, CURLOPT_POST, 1L);
            else
                curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
            const std::string* bytes = request.body && request.body->bytes ? request.body->bytes.get() : nullptr;
            // POSTFIELDS isn't copied by libcurl; the bytes stay valid because the request holds
            // them until send returns. The explicit size lets the body contain NUL bytes.
            curl_easy_setopt(c, CURLOPT_POSTFIELDS, bytes ? bytes->data() : "");
            curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes ? bytes->size() : 0));
        }
        if (request.body && !request.body->content_type.empty())
            add_header("Content-Type: " + request.body->content_type);
        else
            add_header("Content-Type:");  // no form type made up by libcurl
        add_header("Expect:");  // never hold the body back waiting for "100 Continue"
    }
    if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

    if (auto ca = extra_ca()) {
        curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
        curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, ca.get());
    }

    transfer.on_chunk = &request.on_chunk;
    transfer.on_status = &request.on_status;
    transfer.on_head = &request.on_head;
    transfer.cancel_test = &request.cancelled;
    transfer.stall = request.stall ? request.stall : options_.stall;
    // libcurl leaves progress off by default and would then never call on_progress.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);

    if (g_debug.load()) {
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &on_debug);
        curl_easy_setopt(c, CURLOPT_DEBUGDATA, &transfer);
    }

    // The transfer runs in slices so that the cancel test and the stall limit are checked even
    // while nothing moves.
    Millis slice = std::max(Millis(1), request.cancel_slice);
    // A quarter of the window keeps the stall test timely: with a cancel slice of 1000 ms and a
    // window of 2000 ms, the wait is at most 500 ms. The lower bound of 1 ms keeps the loop from
    // spinning without a pause.
    if (transfer.stall) slice = std::min(slice, std::max(Millis(1), transfer.stall->window / 4));
    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), c) != CURLM_OK)
        return Err(Failure{FailureKind::Other, "Could not start an HTTP request", std::nullopt});
    CURLcode code = CURLE_OK;
    // Tells the two ways out of the loop apart: if the loop itself ended the transfer, libcurl has
    // no final result to give.
    bool ended_here = false;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc == CURLM_OK && running == 0) break;
        if (mc == CURLM_OK && transfer.must_end()) {
            ended_here = true;
            break;
        }
        // Returns as soon as the connection has something to do, so the slice bounds only idle
        // waiting. An error here or in curl_multi_perform is handled in the same place below.
        if (mc == CURLM_OK) mc = curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(slice.count()), nullptr);
        if (mc != CURLM_OK) {
            curl_multi_remove_handle(multi.get(), c);
            return Err(Failure{FailureKind::Other, curl_multi_strerror(mc), transfer.status_seen});
        }
    }
    if (!ended_here) {
        int queued = 0;
        // curl_multi_perform reports only on the multi handle; the result of the transfer itself
        // arrives in this message.
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued))
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) code = msg->data.result;
    }
    // Removing an unfinished transfer drops it and closes its connection.
    curl_multi_remove_handle(multi.get(), c);

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t sent = 0;
    curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &sent);
    auto fail = [&](FailureKind kind, std::string text) {
        return Err(Failure{kind, std::move(text), transfer.status_seen});
    };
    // The notes in the Transfer are tested before libcurl's code, because a transfer ended by a
    // callback would otherwise appear as a plain write error or abort. A stopped one returns the
    // status and headers received, with any data already handed to on_chunk.
    if (transfer.stopped) {
        transfer.response.status = status;
        transfer.response.stopped = true;
        transfer.response.bytes_sent = static_cast<std::uint64_t>(sent);
        return std::move(transfer.response);
    }
    if (transfer.cancelled) return fail(FailureKind::Cancelled, "Request cancelled");
    if (transfer.stalled)
        return fail(FailureKind::Stall, "Operation too slow. Less than " +
                                            std::to_string(transfer.stall->bytes_per_second) +
                                            " bytes/sec transferred the last " +
                                            std::to_string(transfer.stall->window.count()) + " milliseconds");
    if (!transfer.read_error.empty())
        return fail(FailureKind::Read, "Could not read the request body: " + transfer.read_error);
    if (code != CURLE_OK) {
        auto kind = kind_of(code);
        // libcurl ends a connect that outlasts its limit as a time-out; no connection was made.
        curl_off_t connected = 0;
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected);
        // The connect limit and the whole-request limit give the same libcurl code. With a connect
        // time of 0 the failure counts as Connect; a time-out after the connection was made stays
        // Timeout.
        if (kind == FailureKind::Timeout && connected == 0) kind = FailureKind::Connect;
        // The buffer holds libcurl's detailed message when it wrote one; otherwise the general
        // text for the code is used.
        return fail(kind, error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    }
    transfer.response.status = status;
    transfer.response.bytes_sent = static_cast<std::uint64_t>(sent);
    // With on_chunk the count was kept by on_body, since the collected body is empty then.
    if (!(request.on_chunk)) transfer.response.bytes_received = transfer.response.body.size();
    return std::move(transfer.response);
}

// Reads the first certificate in the file and trusts it in later requests besides the usual roots.
// On failure an extra certificate set earlier stays in force.
Result<void, std::string> set_extra_ca_file(const std::filesystem::path& pem) {
    FILE* f = std::fopen(pem.c_str(), "r");
    if (!f) return Err(pem.string() + ": " + std::strerror(errno));
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) {
        // The failed parse leaves entries in this thread's OpenSSL error queue, where a later TLS
        // call could find them.
        ERR_clear_error();
        return Err(pem.string() + ": not a PEM certificate");
    }
    std::lock_guard lk(g_ca_mutex);
    // The shared pointer takes over the certificate and frees it with X509_free; one set before
    // loses this reference.
    g_extra_ca = std::shared_ptr<X509>(cert, X509_free);
    return {};
}

void set_debug(bool on) { g_debug.store(on); }

// Looks the phrase up by number instead of taking it from the answer, since HTTP/2 answers carry
// none. A code outside the table, such as 299, gives none, so callers need a text of their own for
// it.
std::optional<std::string_view> reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return std::nullopt;
    }
}

}  // namespace vedeve::http
