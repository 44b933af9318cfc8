#include "api/http.hpp"

#include <cstdlib>
#include <cstring>

#include <poll.h>

#include <curl/curl.h>

#include "base/transfers.hpp"

namespace qv::api {

namespace {

struct CurlInit {
    CurlInit() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};

void ensure_curl() {
    static CurlInit init;
    (void)init;
}

struct Sink {
    HttpResponse* response;
    std::size_t cap;
    bool overflow = false;
};

std::size_t write_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const std::size_t n = size * count;
    if (sink->response->body.size() + n > sink->cap) {
        sink->overflow = true;
        return 0;  // ends the transfer with a write error
    }
    sink->response->body.append(data, n);
    return n;
}

// libcurl sends a request again on a new connection when a reused one closes before the first
// reply byte, but the server may have applied it already. The second start of one transfer
// is refused: the reply is lost, and the caller decides what to send again.
int refuse_second_send(void* user, char*, char*, int, int) {
    int& starts = *static_cast<int*>(user);
    return ++starts > 1 ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// A reply that carries a secret grows by moving into a larger wiped buffer, so no copy of
// it is left in released memory.
struct SecretSink {
    SecretBuffer* body;
    std::size_t cap;
    bool overflow = false;
};

std::size_t write_secret_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<SecretSink*>(user);
    const std::size_t n = size * count;
    SecretBuffer& body = *sink->body;
    if (body.size() + n > sink->cap) {
        sink->overflow = true;
        return 0;
    }
    if (body.size() + n > body.capacity()) {
        std::size_t capacity = body.capacity() < 4096 ? 4096 : body.capacity();
        while (capacity < body.size() + n) capacity *= 2;
        if (capacity > sink->cap) capacity = sink->cap;
        SecretBuffer grown(capacity);
        grown.append(body.view());
        body = std::move(grown);
    }
    body.append(std::string_view(data, n));
    return n;
}

// libcurl 7.88 takes a kept-alive connection with bytes waiting on it for alive, and the
// server's TLS close_notify after its keep-alive timeout is such bytes: the next request would
// go out on a closed connection and its reply be lost. Nothing may wait on an idle HTTP/1.1
// connection, so any event on its socket means it must not carry a request.
bool idle_connection_unusable(CURL* curl) {
    curl_socket_t sock = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &sock) != CURLE_OK || sock == CURL_SOCKET_BAD) return false;
    pollfd p{sock, POLLIN, 0};
    return ::poll(&p, 1, 0) != 0;
}

struct SlistOwner {
    curl_slist* list = nullptr;
    ~SlistOwner() { curl_slist_free_all(list); }
};

SendFailure classify(CURLcode rc) {
    switch (rc) {
    case CURLE_UNSUPPORTED_PROTOCOL: return SendFailure::NotHttps;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT: return SendFailure::Connect;
    case CURLE_OPERATION_TIMEDOUT: return SendFailure::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return SendFailure::Tls;
    default: return SendFailure::Other;
    }
}

}  // namespace

bool is_visible_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c < 0x21 || c > 0x7E) return false;
    return true;
}

void HttpRequest::json_body(std::string text) {
    body = std::move(text);
    if (!content_type) content_type = "application/json";
}

void HttpRequest::set_bearer(std::string_view token) {
    if (!is_visible_ascii(token)) {
        refused = true;
        return;
    }
    static constexpr std::string_view prefix = "Authorization: Bearer ";
    SecretBuffer header(prefix.size() + token.size() + 1);
    header.append(prefix);
    header.append(token);
    header.append(std::string_view("\0", 1));
    authorization.emplace(std::move(header));
}

HttpClient::HttpClient(HttpSettings settings) : settings_(std::move(settings)) {
    ensure_curl();
    if (settings_.extra_ca_file.empty()) {
        if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) settings_.extra_ca_file = f;
    }
}

HttpClient::~HttpClient() {
    for (void* h : idle_) curl_easy_cleanup(static_cast<CURL*>(h));
}

void* HttpClient::take_handle() {
    CURL* h = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            h = static_cast<CURL*>(idle_.back());
            idle_.pop_back();
        }
    }
    // A handle keeps its own connection: a closing one goes with its handle.
    if (h && idle_connection_unusable(h)) {
        curl_easy_cleanup(h);
        h = nullptr;
    }
    return h ? h : curl_easy_init();
}

void HttpClient::give_back(void* handle) {
    std::lock_guard lock(mutex_);
    idle_.push_back(handle);
}

namespace {
// Called about once a second while a transfer runs, also while it connects.
int stop_when_ending(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return transfers_stopped() || static_cast<const std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}
}  // namespace

std::expected<HttpResponse, SendError> HttpClient::send(const HttpRequest& request) {
    if (request.refused) return std::unexpected(SendError{SendFailure::Refused, "request refused"});
    if (transfers_stopped() || request.stop.stop_requested())
        return std::unexpected(SendError{SendFailure::Other, "the agent is ending"});
    CURL* curl = static_cast<CURL*>(take_handle());
    if (!curl) return std::unexpected(SendError{SendFailure::Other, "no transfer handle"});
    // A reset keeps the handle's connection cache, so the next request reuses the connection.
    curl_easy_reset(curl);

    HttpResponse response;
    Sink sink{&response, settings_.max_body_bytes};
    char error[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
    curl_easy_setopt(curl, CURLOPT_USERAGENT, settings_.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // The extra file is read beside the default CA directory, so the system roots stay trusted.
    if (!settings_.extra_ca_file.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, settings_.extra_ca_file.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    int starts = 0;
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, &refuse_second_send);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &starts);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &stop_when_ending);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, const_cast<std::stop_token*>(&request.stop));
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    if (settings_.max_body_bytes > 0)
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(settings_.max_body_bytes));

    SlistOwner headers;
    for (const auto& h : request.headers) headers.list = curl_slist_append(headers.list, h.c_str());
    headers.list = curl_slist_append(headers.list, "Expect:");
    if (request.content_type && request.multipart.empty())
        headers.list = curl_slist_append(headers.list, ("Content-Type: " + *request.content_type).c_str());
    // The bearer header is a node of our own that points into the wiped buffer, so libcurl's
    // list never holds a copy of the token.
    curl_slist auth_node{};
    if (request.authorization) {
        auth_node.data = const_cast<char*>(reinterpret_cast<const char*>(request.authorization->data()));
        auth_node.next = headers.list;
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, &auth_node);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
    }

    curl_mime* mime = nullptr;
    if (!request.multipart.empty()) {
        mime = curl_mime_init(curl);
        for (const auto& part : request.multipart) {
            curl_mimepart* p = curl_mime_addpart(mime);
            curl_mime_name(p, part.name.c_str());
            if (part.file_name) curl_mime_filename(p, part.file_name->c_str());
            curl_mime_data(p, part.data.data(), part.data.size());
        }
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
    } else if (request.body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
    }
    if (request.method == "GET" && !request.body && request.multipart.empty()) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        if (!request.body && request.multipart.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        }
    } else {
        if (!request.body && request.multipart.empty() && request.method != "GET" && request.method != "DELETE") {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
        }
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.secret_body) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.secret_body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.secret_body->size()));
    }
    auto secret_reply = request.secret_reply ? std::make_shared<SecretBuffer>() : nullptr;
    SecretSink secret_sink{secret_reply.get(), settings_.max_body_bytes};
    if (secret_reply) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &write_secret_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &secret_sink);
    }

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (mime) curl_mime_free(mime);
    // Detach our header nodes and the sink before the handle goes back to the pool.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, nullptr);
    give_back(curl);
    if (starts > 1) return std::unexpected(SendError{SendFailure::ReplyLost, "the connection closed before the reply"});
    response.secret_body = std::move(secret_reply);
    // Whatever part of a reply came before the stop, the caller must treat it as never answered.
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::unexpected(SendError{SendFailure::Other, "the agent is ending"});

    if (rc == CURLE_OK) {
        response.status = static_cast<std::uint16_t>(status);
        return response;
    }
    const bool has_head = status >= 100 && status <= 999;
    // A reply whose status line arrived but whose body broke off, or stalled past the time
    // limit, is still a reply: the server was reached. The endpoint decides what an unreadable
    // body means.
    if (has_head) {
        response.status = static_cast<std::uint16_t>(status);
        response.body_complete = false;
        response.body_too_large = sink.overflow || secret_sink.overflow || rc == CURLE_FILESIZE_EXCEEDED;
        return response;
    }
    return std::unexpected(
        SendError{classify(rc), error[0] ? std::string(error) : std::string(curl_easy_strerror(rc))});
}

}  // namespace qv::api
