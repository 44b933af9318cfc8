#include "api/enrollment.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <mutex>

#include "api/capture_status.hpp"
#include "base/text.hpp"
#include "engine/errors.hpp"
#include "engine/seal.hpp"
#include "store/errors.hpp"

namespace qv::api {

std::string enrollment_error_text(EnrollmentError error) {
    struct Visitor {
        std::string operator()(InvitationLinkError e) const { return invitation_link_error_text(e); }
        std::string operator()(ApiError& e) const { return api_error_text(std::move(e)); }
        std::string operator()(CredentialError e) const { return credential_error_text(e); }
        std::string operator()(EngineFailure& e) const { return std::move(e.text); }
        std::string operator()(NoticeTooOld) const {
            return "This version of Quenlor Varez shows an older privacy notice. Install the latest version from the "
                   "invitation page.";
        }
        std::string operator()(NoticeMissingOnServer) const {
            return "Your organization's server does not have the privacy notice of this version yet. Ask the owner to "
                   "update the server, then try again.";
        }
        std::string operator()(KeyChanged) const {
            return "The organization key changed since you reviewed it. Do not continue and tell the organization "
                   "owner.";
        }
    };
    return std::visit(Visitor{}, error);
}

NoticeSupport supports_privacy_notice(const PrivacyNoticeVersions& v) {
    std::vector<std::string> candidates;
    if (v.accepted_privacy_notice_versions) {
        candidates = *v.accepted_privacy_notice_versions;
    } else {
        for (const auto* one :
             {&v.privacy_notice_version, &v.current_privacy_notice_version, &v.newest_privacy_notice_version})
            if (*one) candidates.push_back(**one);
    }
    if (candidates.empty()) return NoticeSupport::NoticeMissingOnServer;
    if (std::find(candidates.begin(), candidates.end(), kPrivacyNoticeVersion) != candidates.end())
        return NoticeSupport::Supported;
    // std::string compares bytes with the shorter text first on a common prefix.
    const std::string& greatest = *std::max_element(candidates.begin(), candidates.end());
    return greatest >= kPrivacyNoticeVersion ? NoticeSupport::NoticeTooOld : NoticeSupport::NoticeMissingOnServer;
}

json::Value preview_to_json(const EnrollmentPreview& p) {
    json::Value v = json::Value::object();
    v["serverHost"] = p.server_host;
    v["organizationName"] = p.organization_name;
    v["memberName"] = p.member_name;
    v["fingerprint"] = p.fingerprint;
    v["fingerprintHex"] = p.fingerprint_hex;
    return v;
}

namespace {

using json::Value;

const Value* member(const Value& obj, std::string_view name) {
    auto it = obj.find(std::string(name));
    return it == obj.end() ? nullptr : &*it;
}

bool opt_string(const Value& obj, std::string_view name, std::optional<std::string>& out) {
    const Value* v = member(obj, name);
    if (!v || v->is_null()) return true;
    if (!v->is_string()) return false;
    out = v->get<std::string>();
    return true;
}

struct PreviewBody {
    std::string organization_name;
    std::string member_name;
    std::string key_fingerprint;
    std::string public_key;
    PrivacyNoticeVersions notices;
};

std::optional<PreviewBody> parse_preview_body(const HttpResponse& response) {
    if (!response.body_complete) return std::nullopt;
    auto parsed = json::parse_strict(response.body, json::Limits{1u << 20, 32});
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Value& obj = *parsed;
    PreviewBody b;
    for (auto [name, out] :
         {std::pair{"organization_name", &b.organization_name}, std::pair{"member_name", &b.member_name},
          std::pair{"key_fingerprint", &b.key_fingerprint}, std::pair{"public_key", &b.public_key}}) {
        const Value* v = member(obj, name);
        if (!v || !v->is_string()) return std::nullopt;
        *out = v->get<std::string>();
    }
    if (!opt_string(obj, "privacy_notice_version", b.notices.privacy_notice_version) ||
        !opt_string(obj, "current_privacy_notice_version", b.notices.current_privacy_notice_version) ||
        !opt_string(obj, "newest_privacy_notice_version", b.notices.newest_privacy_notice_version))
        return std::nullopt;
    if (const Value* list = member(obj, "accepted_privacy_notice_versions"); list && !list->is_null()) {
        if (!list->is_array()) return std::nullopt;
        std::vector<std::string> versions;
        for (const auto& item : *list) {
            if (!item.is_string()) return std::nullopt;
            versions.push_back(item.get<std::string>());
        }
        b.notices.accepted_privacy_notice_versions = std::move(versions);
    }
    return b;
}

struct EnrollmentBody {
    Uuid device_id;
    SecretBuffer device_token;
    std::string public_key;
};

// Read so that neither the reply's buffers, the parser's nor a released string keep the token.
std::optional<EnrollmentBody> parse_enrollment_body(const HttpResponse& response) {
    if (!response.body_complete || !response.secret_body) return std::nullopt;
    auto parsed = json::parse_strict_secret(response.secret_body->view(), json::Limits{1u << 20, 32});
    if (!parsed) return std::nullopt;
    std::optional<EnrollmentBody> result;
    const Value *id = nullptr, *token = nullptr, *key = nullptr;
    if (parsed->is_object()) {
        id = member(*parsed, "device_id");
        token = member(*parsed, "device_token");
        key = member(*parsed, "public_key");
    } else if (parsed->is_array() && parsed->size() == 3) {
        id = &(*parsed)[0];
        token = &(*parsed)[1];
        key = &(*parsed)[2];
    }
    if (id && token && key && id->is_string() && token->is_string() && key->is_string()) {
        auto uuid = Uuid::parse(id->get_ref<const std::string&>());
        const std::string& tok = token->get_ref<const std::string&>();
        // Only a token that can travel in a bearer header is a usable token.
        if (uuid && !tok.empty() && is_visible_ascii(tok))
            result.emplace(EnrollmentBody{*uuid, SecretBuffer::copy_of(tok), key->get<std::string>()});
    }
    json::wipe_strings(*parsed);
    return result;
}

}  // namespace

std::expected<EnrollmentPreview, EnrollmentError> preview_enrollment(std::string_view link,
                                                                     const HttpSettings& settings) {
    auto parsed = parse_invitation_link(link);
    if (!parsed) return std::unexpected(parsed.error());
    auto client = agent_http_client(parsed->server, settings);
    if (!client) return std::unexpected(ApiError::unreachable());
    auto req = agent_request(*client, "POST", "/v1/enrollment/preview");
    Value body = Value::object();
    body["token"] = parsed->code;
    req.json_body(json::write(body));
    auto response = read_api_response(*client, req);
    if (!response) return std::unexpected(response.error());
    auto reply = parse_preview_body(*response);
    if (!reply) return std::unexpected(ApiError::unexpected_response());
    auto key = decode_org_public_key(reply->public_key);
    if (!key) return std::unexpected(key.error());
    const std::string fingerprint = organization_key_fingerprint(*key);
    if (fingerprint != reply->key_fingerprint) return std::unexpected(ApiError::unexpected_response());
    switch (supports_privacy_notice(reply->notices)) {
    case NoticeSupport::NoticeTooOld: return std::unexpected(NoticeTooOld{});
    case NoticeSupport::NoticeMissingOnServer: return std::unexpected(NoticeMissingOnServer{});
    case NoticeSupport::Supported: break;
    }
    return EnrollmentPreview{parsed->server.host(), std::move(reply->organization_name), std::move(reply->member_name),
                             key_fingerprint_display(*key), fingerprint};
}

std::string local_computer_name() {
    struct utsname u {};
    if (uname(&u) != 0) return {};
    std::string name = text::from_lossy(u.nodename);
    while (name.ends_with(".local")) name.resize(name.size() - 6);
    return std::string(text::take_chars(name, 120));
}

std::string EnrollmentPort::computer_name() { return local_computer_name(); }

namespace {

bool problem_allows_enrollment(std::optional<LocalStateProblem> p) { return !p || leaves_data_readable(*p); }

std::string engine(EngineError::Kind kind) { return EngineError::of(kind).display(); }

// The server phase and its checks; everything here ends with one "status-changed".
struct ServerPhase {
    AgentClient client;
    AgentConfig config;
    Uuid device_id;
};

std::expected<ServerPhase, EnrollmentError> enroll_with_server(EnrollmentPort& port, const InvitationLink& link,
                                                               std::string_view fingerprint_hex) {
    const HttpSettings settings = port.http_settings();
    auto preview_client = agent_http_client(link.server, settings);
    if (!preview_client) return std::unexpected(preview_client.error());

    Value body = Value::object();
    body["token"] = link.code;
    body["device_name"] = port.computer_name();
    body["platform"] = "linux";
    body["privacy_notice_version"] = std::string(kPrivacyNoticeVersion);
    auto req = agent_request(*preview_client, "POST", "/v1/enrollment");
    req.json_body(json::write(body));
    req.secret_reply = true;
    auto response = read_api_response(*preview_client, req);
    if (!response) return std::unexpected(response.error());
    auto enrolled = parse_enrollment_body(*response);
    response->secret_body.reset();
    if (!enrolled) return std::unexpected(ApiError::unexpected_response());
    auto key = decode_org_public_key(enrolled->public_key);
    if (!key) return std::unexpected(ApiError::unexpected_response());
    if (organization_key_fingerprint(*key) != fingerprint_hex) return std::unexpected(KeyChanged{});

    if (auto stored = port.store_device_token(enrolled->device_id, enrolled->device_token.view()); !stored)
        return std::unexpected(stored.error());
    auto client = build_agent_client(link.server, enrolled->device_id, std::move(enrolled->device_token), settings);
    if (!client) return std::unexpected(client.error());
    auto config = fetch_agent_config(*client);
    if (!config) return std::unexpected(config.error());
    if (!same_x25519_key(config->public_key, *key)) return std::unexpected(KeyChanged{});
    return ServerPhase{std::move(*client), std::move(*config), enrolled->device_id};
}

struct Prepared {
    InvitationLink link;
    // What the stop of the timer left unsent (nothing was before it).
    std::vector<EntryRevision> own;
};

// Entry checks from the link to the stop of the timer; an error is the reply.
std::expected<Prepared, EnrollmentError> prepare(EnrollmentPort& port, std::string_view link_text) {
    auto link = parse_invitation_link(link_text);
    if (!link) return std::unexpected(link.error());
    const Millis now = port.now_ms();
    auto problem_now = port.local_state_problem();
    if (!problem_now) return std::unexpected(EngineFailure{problem_now.error()});
    if (!problem_allows_enrollment(*problem_now))
        return std::unexpected(EngineFailure{engine(EngineError::Kind::StateUnreadable)});

    auto current = port.read_enrollment();
    if (!current) return std::unexpected(EngineFailure{current.error()});
    if (*current) {
        auto revoked = port.device_revoked();
        if (!revoked) return std::unexpected(EngineFailure{revoked.error()});
        auto pending = port.has_pending_uploads();
        if (!pending) return std::unexpected(EngineFailure{pending.error()});
        if (*pending && !*revoked) return std::unexpected(EngineFailure{engine(EngineError::Kind::PendingUploads)});
        if (auto stopped = port.stop_timer(now); !stopped) return std::unexpected(EngineFailure{stopped.error()});
        if (!*pending) {
            auto own = port.unsent_entries();
            if (!own) return std::unexpected(EngineFailure{own.error()});
            return Prepared{std::move(*link), std::move(*own)};
        }
    } else {
        auto local = port.has_local_data();
        if (!local) return std::unexpected(EngineFailure{local.error()});
        if (*local) {
            if (auto moved = port.use_memory_database_queue_without_organization(); !moved)
                return std::unexpected(EngineFailure{moved.error()});
            return std::unexpected(EngineFailure{engine(EngineError::Kind::StateUnreadable)});
        }
    }
    return Prepared{std::move(*link), {}};
}

std::mutex& confirmation_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

std::expected<void, std::string> confirm_enrollment_body(EnrollmentPort& port, std::string_view link_text,
                                                         std::string_view fingerprint_hex) {
    // Two confirmations never interleave: the second sees the first one's result.
    std::lock_guard one_at_a_time(confirmation_lock());

    if (port.desk_session_active()) return std::unexpected(std::string(kManagingTeamText));
    auto guard = port.begin_work_guard();
    if (!guard) return std::unexpected(guard.error());
    if (!*guard) return std::unexpected(engine(EngineError::Kind::InstallingUpdate));

    std::expected<ServerPhase, EnrollmentError> phase = std::unexpected(EnrollmentError{KeyChanged{}});
    std::vector<EntryRevision> own;
    if (auto prepared = prepare(port, link_text); !prepared) {
        phase = std::unexpected(std::move(prepared.error()));
    } else {
        own = std::move(prepared->own);
        phase = enroll_with_server(port, prepared->link, fingerprint_hex);
    }
    port.emit_status_changed();
    if (!phase) return std::unexpected(enrollment_error_text(std::move(phase.error())));

    // Commit phase. No lock was held while the server was asked; an owner sign-in that landed
    // meanwhile is seen here, under the lock that its own commit takes.
    auto no_owner_sign_in = port.exclude_owner_sign_in();
    auto old = port.read_enrollment();
    if (port.desk_session_active()) {
        // The new device's token would stay in the keychain with nothing to use it; one the
        // enrollment in place uses (or one that cannot be told) stays.
        if (old && !(*old && (*old)->device_id == phase->device_id)) (void)port.delete_device_token(phase->device_id);
        return std::unexpected(std::string(kManagingTeamText));
    }
    if (!old) return std::unexpected(old.error());
    NewEnrollment row;
    row.server_url = std::string(phase->client.server().base());
    row.device_id = phase->device_id;
    row.organization_name = phase->config.organization_name;
    row.member_name = phase->config.member_name;
    row.public_key = phase->config.public_key;
    row.capture_template = phase->config.capture_template;
    row.idle_minutes = phase->config.idle_minutes;
    row.track_app_usage = phase->config.track_app_usage;
    if (auto committed = port.commit_enrollment(row, own); !committed) return std::unexpected(committed.error());
    if (no_owner_sign_in.owns_lock()) no_owner_sign_in.unlock();

    // The enrollment is committed: from here a failure must leave a way back to a client.
    auto accepted = port.store_privacy_acceptance();
    auto minimum = accepted ? port.store_work_minimum(phase->config.minimum) : PortResult{};
    if (!accepted || !minimum) {
        port.record_local_state_problem(LocalStateProblem::client_unavailable);
        port.emit_status_changed();
        return std::unexpected(!accepted ? accepted.error() : minimum.error());
    }
    port.install_agent_client(std::move(phase->client));
    if (*old && (*old)->device_id != row.device_id) {
        if (!port.delete_device_token((*old)->device_id)) port.log_event("previous_token_left_in_keychain");
    }
    report_capture_status(port);
    port.emit_status_changed();
    return {};
}

}  // namespace qv::api
