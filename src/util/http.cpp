#include "util/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <mutex>

namespace vedeve::http {

namespace {

std::atomic<bool> g_debug{false};

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

bool always_secret(std::string_view name) {
    return iequals(name, "authorization") || iequals(name, "proxy-authorization") ||
           iequals(name, "cookie") || iequals(name, "set-cookie");
}

// One mutex per kind of shared data, as libcurl's share interface asks.
struct ShareLocks {
    std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<ShareLocks*>(user)->mutexes[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<ShareLocks*>(user)->mutexes[data].unlock();
    }
};

CURLSH* new_share(ShareLocks& locks, std::initializer_list<curl_lock_data> kinds) {
    CURLSH* share = curl_share_init();
    if (!share) return nullptr;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &ShareLocks::lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &ShareLocks::unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, &locks);
    for (auto kind : kinds) curl_share_setopt(share, CURLSHOPT_SHARE, kind);
    return share;
}

// The state of one transfer, reached from libcurl's callbacks.
struct Transfer {
    Response response;
    std::optional<long> status_seen;
    std::vector<std::string> secrets;  // values to hide from debug output
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->response.body.append(data, size * count);
    return size * count;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        // A new answer begins (after a redirect or an interim answer): forget earlier headers.
        t->response.headers.clear();
        auto sp = line.find(' ');
        if (sp != std::string_view::npos) {
            long code = 0;
            for (size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
                code = code * 10 + (line[i] - '0');
            t->status_seen = code;
        }
        return size * count;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos && colon > 0)
        t->response.headers.add(std::string(trim(line.substr(0, colon))),
                                std::string(trim(line.substr(colon + 1))));
    return size * count;
}

bool contains_cookie_word(std::string_view text) {
    for (size_t i = 0; i + 6 <= text.size(); ++i)
        if (iequals(text.substr(i, 6), "cookie")) return true;
    return false;
}

// Writes one header block to standard error with every secret replaced.
void debug_headers(const Transfer& t, char marker, std::string_view block) {
    std::string out;
    while (!block.empty()) {
        auto end = block.find('\n');
        std::string_view line = block.substr(0, end == std::string_view::npos ? block.size() : end);
        block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
        std::string text(trim(line));
        if (text.empty()) continue;
        auto colon = text.find(':');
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
    std::fputs(out.c_str(), stderr);
}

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

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

// ---- Headers ----

void Headers::add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }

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
    impl_->share = new_share(impl_->locks, {CURL_LOCK_DATA_COOKIE});
}

CookieJar::~CookieJar() {
    if (impl_->share) curl_share_cleanup(impl_->share);
}

// ---- Body and Request ----

Body Body::json(std::string text) {
    return Body{std::make_shared<const std::string>(std::move(text)), "application/json"};
}

Body Body::bytes_of(std::string bytes, std::string content_type) {
    return Body{std::make_shared<const std::string>(std::move(bytes)), std::move(content_type)};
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

Request& Request::bearer(std::string_view token) {
    return header("Authorization", "Bearer " + std::string(token), true);
}

Request& Request::header(std::string name, std::string value, bool sensitive) {
    headers.push_back(Header{std::move(name), std::move(value), sensitive});
    return *this;
}

// ---- Client ----

struct Client::Shared {
    ShareLocks locks;
    CURLSH* share = nullptr;
};

Client::Client(ClientOptions options) : options_(std::move(options)), shared_(std::make_unique<Shared>()) {
    global_init();
    shared_->share = new_share(shared_->locks,
                               {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION, CURL_LOCK_DATA_CONNECT});
}

Client::~Client() {
    if (shared_->share) curl_share_cleanup(shared_->share);
}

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
    const std::optional<Millis> request_timeout =
        request.request_timeout ? request.request_timeout : options_.request_timeout;

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, allowed);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, allowed);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, redirects.follow ? 1L : 0L);
    if (redirects.follow) curl_easy_setopt(c, CURLOPT_MAXREDIRS, redirects.max);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, request_timeout ? static_cast<long>(request_timeout->count()) : 0L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");

    if (request.cookies) {
        curl_easy_setopt(c, CURLOPT_SHARE, request.cookies->impl().share);
        curl_easy_setopt(c, CURLOPT_COOKIEFILE, "");
    } else if (shared_->share) {
        curl_easy_setopt(c, CURLOPT_SHARE, shared_->share);
    }

    std::unique_ptr<curl_slist, ListDeleter> header_list;
    auto add_header = [&](const std::string& line) {
        header_list.reset(curl_slist_append(header_list.release(), line.c_str()));
    };
    for (const auto& h : request.headers) {
        add_header(h.name + ": " + h.value);
        if (h.sensitive || always_secret(h.name)) transfer.secrets.push_back(h.value);
    }

    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method == "POST")
            curl_easy_setopt(c, CURLOPT_POST, 1L);
        else
            curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        const std::string* bytes = request.body && request.body->bytes ? request.body->bytes.get() : nullptr;
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, bytes ? bytes->data() : "");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bytes ? bytes->size() : 0));
        if (request.body && !request.body->content_type.empty())
            add_header("Content-Type: " + request.body->content_type);
        else
            add_header("Content-Type:");  // no form type made up by libcurl
        add_header("Expect:");  // never hold the body back waiting for "100 Continue"
    }
    if (header_list) curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());

    if (g_debug.load()) {
        curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, &on_debug);
        curl_easy_setopt(c, CURLOPT_DEBUGDATA, &transfer);
    }

    CURLcode code = curl_easy_perform(c);
    if (code != CURLE_OK) {
        std::string text = error_text[0] ? std::string(error_text) : std::string(curl_easy_strerror(code));
        return Err(Failure{kind_of(code), std::move(text), transfer.status_seen});
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = status;
    return std::move(transfer.response);
}

void set_debug(bool on) { g_debug.store(on); }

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
