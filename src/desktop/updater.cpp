#include "desktop/updater.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <sodium.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/utsname.h>

#include "base/encoding.hpp"
#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/transfers.hpp"

namespace qv::desktop {

namespace {

constexpr std::size_t kManifestLimit = 1u << 20;
// The round refuses packages above 300 MiB; the component stops holding bytes a little after.
constexpr std::size_t kPackageHardLimit = 314'572'800u + (1u << 20);

UpdaterError other(std::string detail) { return UpdaterError{UpdaterFailure::Other, std::move(detail)}; }
UpdaterError bad_signature(std::string detail) {
    return UpdaterError{UpdaterFailure::SignatureInvalid, std::move(detail)};
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

struct Transfer {
    std::vector<std::uint8_t> body;
    std::size_t cap = 0;
    bool over_cap = false;
    bool cancelled = false;
    CURL* curl = nullptr;
    const ChunkCallback* on_chunk = nullptr;
    const std::function<bool()>* keep_going = nullptr;
};

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    if (t.on_chunk && *t.on_chunk) {
        curl_off_t length = -1;
        curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        std::optional<std::uint64_t> announced;
        if (length >= 0) announced = static_cast<std::uint64_t>(length);
        if (!(*t.on_chunk)(n, announced)) {
            t.cancelled = true;
            return 0;
        }
    }
    if (t.body.size() + n > t.cap) {
        t.over_cap = true;
        return 0;
    }
    t.body.insert(t.body.end(), reinterpret_cast<const std::uint8_t*>(data),
                  reinterpret_cast<const std::uint8_t*>(data) + n);
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (transfers_stopped() || (t.keep_going && *t.keep_going && !(*t.keep_going)())) {
        t.cancelled = true;
        return 1;
    }
    return 0;
}

struct Response {
    long status = 0;
    std::vector<std::uint8_t> body;
};

std::expected<Response, UpdaterError> fetch(const std::string& url, const UpdaterConfig& config,
                                            std::chrono::seconds limit, std::size_t cap, const ChunkCallback* on_chunk,
                                            const std::function<bool()>* keep_going) {
    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) return std::unexpected(other("curl_easy_init failed"));
    Transfer t;
    t.cap = cap;
    t.curl = curl.get();
    t.on_chunk = on_chunk;
    t.keep_going = keep_going;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(limit).count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, config.user_agent.c_str());
    if (const char* f = std::getenv("SSL_CERT_FILE"); f && *f) curl_easy_setopt(c, CURLOPT_CAINFO, f);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode rc = curl_easy_perform(c);
    if (t.cancelled) return std::unexpected(other("download cancelled"));
    if (t.over_cap) return std::unexpected(other("response larger than allowed"));
    if (rc != CURLE_OK) return std::unexpected(other(curl_easy_strerror(rc)));
    Response r;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
    r.body = std::move(t.body);
    return r;
}

const json::Value* member(const json::Value& object, std::string_view name) {
    auto it = object.find(std::string(name));
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> text_of(const json::Value& object, std::string_view name) {
    const json::Value* v = member(object, name);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

std::vector<std::string_view> file_lines(std::string_view file) {
    std::vector<std::string_view> lines;
    while (!file.empty()) {
        auto lf = file.find('\n');
        auto line = file.substr(0, lf);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos) break;
        file.remove_prefix(lf + 1);
    }
    return lines;
}

// One line of a minisign file, base64-decoded.
std::expected<std::vector<std::uint8_t>, std::string> key_line(std::string_view file, std::size_t index) {
    const auto lines = file_lines(file);
    if (index >= lines.size()) return std::unexpected(std::string("line missing"));
    return base64_decode(text::trim(lines[index]));
}

struct Version {
    std::array<std::uint64_t, 3> core{};
    std::vector<std::string_view> pre;
};

std::optional<std::uint64_t> number(std::string_view s) {
    if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    while (true) {
        auto at = s.find(sep);
        parts.push_back(s.substr(0, at));
        if (at == std::string_view::npos) break;
        s.remove_prefix(at + 1);
    }
    return parts;
}

// The text form of a version: a leading "v" and build metadata do not make another version,
// so one version always gives one text, whichever way the manifest or the signature spells it.
std::string version_text(std::string_view s) {
    if (s.starts_with('v')) s.remove_prefix(1);
    return std::string(s.substr(0, s.find('+')));
}

std::optional<Version> parse_version(std::string_view s) {
    if (s.starts_with('v')) s.remove_prefix(1);
    if (auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
    Version v;
    std::string_view core = s;
    if (auto dash = s.find('-'); dash != std::string_view::npos) {
        core = s.substr(0, dash);
        v.pre = split(s.substr(dash + 1), '.');
        for (auto id : v.pre) {
            if (id.empty()) return std::nullopt;
            for (char c : id)
                if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
        }
    }
    auto parts = split(core, '.');
    if (parts.size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        auto n = number(parts[i]);
        if (!n) return std::nullopt;
        v.core[i] = *n;
    }
    return v;
}

}  // namespace

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto x = parse_version(a);
    auto y = parse_version(b);
    if (!x || !y) return std::nullopt;
    if (x->core != y->core) return x->core < y->core ? -1 : 1;
    if (x->pre.empty() || y->pre.empty()) return x->pre.empty() == y->pre.empty() ? 0 : (x->pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(x->pre.size(), y->pre.size()); ++i) {
        auto nx = number(x->pre[i]);
        auto ny = number(y->pre[i]);
        if (nx && ny) {
            if (*nx != *ny) return *nx < *ny ? -1 : 1;
        } else if (nx || ny) {
            return nx ? -1 : 1;  // numeric identifiers sort before alphanumeric ones
        } else if (x->pre[i] != y->pre[i]) {
            return x->pre[i] < y->pre[i] ? -1 : 1;
        }
    }
    if (x->pre.size() == y->pre.size()) return 0;
    return x->pre.size() < y->pre.size() ? -1 : 1;
}

std::string updater_platform() {
    utsname u{};
    std::string machine = ::uname(&u) == 0 ? u.machine : "unknown";
    return "linux-" + machine;
}

std::expected<void, UpdaterError> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_base64,
                                                  std::string_view public_key_base64,
                                                  std::optional<std::string_view> version) {
    if (sodium_init() < 0) return std::unexpected(other("libsodium failed to start"));
    auto key_file = base64_decode(public_key_base64);
    if (!key_file) return std::unexpected(other("the update key is not base64"));
    const std::string key_text(key_file->begin(), key_file->end());
    auto key = key_line(key_text, 1);
    if (!key || key->size() != 42 || (*key)[0] != 'E' || (*key)[1] != 'd')
        return std::unexpected(other("the update key is not a minisign public key"));

    auto sig_file = base64_decode(signature_base64);
    if (!sig_file) return std::unexpected(other("the signature is not base64"));
    const std::string sig_text(sig_file->begin(), sig_file->end());
    if (!text::is_valid_utf8(sig_text)) return std::unexpected(other("the signature is not text"));
    const auto lines = file_lines(sig_text);
    if (lines.size() < 4 || !lines[2].starts_with("trusted comment: "))
        return std::unexpected(bad_signature("not a minisign signature"));
    auto sig = base64_decode(text::trim(lines[1]));
    auto global = base64_decode(text::trim(lines[3]));
    if (!sig || sig->size() != 74 || !global || global->size() != crypto_sign_BYTES)
        return std::unexpected(bad_signature("not a minisign signature"));
    const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
    const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
    if (!prehashed && !legacy) return std::unexpected(bad_signature("unknown signature algorithm"));
    if (!std::equal(sig->begin() + 2, sig->begin() + 10, key->begin() + 2))
        return std::unexpected(bad_signature("signed with another key"));
    const unsigned char* pk = key->data() + 10;
    const unsigned char* s = sig->data() + 10;
    int ok = -1;
    if (prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        ok = crypto_sign_verify_detached(s, hash.data(), hash.size(), pk);
    } else {
        ok = crypto_sign_verify_detached(s, data.data(), data.size(), pk);
    }
    if (ok != 0) return std::unexpected(bad_signature("the signature does not verify"));
    const std::string_view trusted = lines[2].substr(std::strlen("trusted comment: "));
    std::vector<unsigned char> signed_comment(s, s + 64);
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), pk) != 0)
        return std::unexpected(bad_signature("the trusted comment does not verify"));
    if (!version) return {};
    // The signed version is a "version:" token of the trusted comment.
    std::optional<std::string_view> stated;
    std::string_view rest = trusted;
    while (!rest.empty()) {
        const auto end = rest.find_first_of(" \t");
        const auto token = rest.substr(0, end);
        if (token.starts_with("version:")) stated = token.substr(8);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    if (!stated) return std::unexpected(UpdaterError{UpdaterFailure::SignatureVersionMissing, "no signed version"});
    if (version_text(*stated) != version_text(*version))
        return std::unexpected(UpdaterError{UpdaterFailure::SignatureVersionMismatch, "signed for another version"});
    return {};
}

Updater::Updater(UpdaterConfig config, std::string endpoint, std::chrono::seconds request_limit)
    : config_(std::move(config)), endpoint_(std::move(endpoint)), request_limit_(request_limit) {}

std::expected<std::optional<UpdateDescription>, UpdaterError> Updater::check() const {
    auto r = fetch(endpoint_, config_, request_limit_, kManifestLimit, nullptr, nullptr);
    if (!r) return std::unexpected(r.error());
    if (r->status == 204) return std::optional<UpdateDescription>{};
    if (r->status < 200 || r->status > 299)
        return std::unexpected(UpdaterError{UpdaterFailure::NoRelease, fmt::format("status {}", r->status)});
    const std::string text(r->body.begin(), r->body.end());
    auto parsed = json::parse_strict(text);
    if (!parsed || !parsed->is_object()) return std::unexpected(other("the manifest is not a JSON object"));
    const json::Value& doc = *parsed;
    auto version = text_of(doc, "version");
    if (!version) return std::unexpected(other("the manifest has no version"));
    const json::Value* entry = &doc;
    if (const json::Value* platforms = member(doc, "platforms")) {
        if (!platforms->is_object()) return std::unexpected(other("the manifest's platforms are not an object"));
        const json::Value* mine = member(*platforms, config_.platform);
        if (!mine || !mine->is_object())
            return std::unexpected(other("the manifest has no package for " + config_.platform));
        entry = mine;
    }
    auto url = text_of(*entry, "url");
    auto signature = text_of(*entry, "signature");
    if (!url || !signature) return std::unexpected(other("the manifest names no package"));
    auto order = compare_versions(*version, config_.current_version);
    if (!order) return std::unexpected(other("the manifest's version is not a version"));
    if (*order <= 0) return std::optional<UpdateDescription>{};  // never a downgrade
    return std::optional<UpdateDescription>(UpdateDescription{version_text(*version), *url, *signature});
}

std::expected<std::vector<std::uint8_t>, UpdaterError> Updater::download(
    const UpdateDescription& update, const ChunkCallback& on_chunk, const std::function<bool()>& keep_going) const {
    auto r = fetch(update.download_url, config_, request_limit_, kPackageHardLimit, &on_chunk, &keep_going);
    if (!r) return std::unexpected(r.error());
    if (r->status < 200 || r->status > 299) return std::unexpected(other(fmt::format("download status {}", r->status)));
    std::optional<std::string_view> version;
    if (config_.require_signed_version) version = update.version;
    if (auto v = verify_minisign(r->body, update.signature, config_.public_key_base64, version); !v)
        return std::unexpected(v.error());
    return std::move(r->body);
}

std::expected<void, std::string> install_update(std::span<const std::uint8_t> package,
                                                const std::filesystem::path& program) {
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0)
        return std::unexpected(fmt::format("cannot read the program file: {}", std::strerror(errno)));
    const std::string_view bytes(reinterpret_cast<const char*>(package.data()), package.size());
    if (auto r = files::replace_file(program, bytes, {.temporary = std::nullopt, .mode = st.st_mode & 07777}); !r)
        return std::unexpected(r.error().message());
    return {};
}

}  // namespace qv::desktop
