#include "api/capture_status.hpp"

#include <cstdlib>

#include "base/json.hpp"
#include "base/text.hpp"

namespace qv::api {

std::optional<std::string> read_process_env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

CaptureStatus detect_capture_support(const EnvReader& env) {
    auto usable = [&](const char* name) -> std::optional<std::string> {
        auto v = env(name);
        if (!v || !text::is_valid_utf8(*v)) return std::nullopt;
        return v;
    };
    if (auto session = usable("XDG_SESSION_TYPE"); session && session->size() == 7) {
        bool wayland = true;
        static constexpr std::string_view word = "wayland";
        for (std::size_t i = 0; i < 7; ++i) {
            char c = (*session)[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[i]) wayland = false;
        }
        if (wayland) return CaptureStatus::WaylandUnsupported;
    }
    if (auto display = usable("WAYLAND_DISPLAY"); display && !display->empty())
        return CaptureStatus::WaylandUnsupported;
    return CaptureStatus::Active;
}

namespace {

// A reply is the enrolled device's only while the client's device is still the enrolled one: a
// re-enrollment may have replaced the client while its request was in flight.
bool still_enrolled(AgentPort& port, const AgentClient& client) {
    auto enrolled = port.read_enrollment();
    if (!enrolled) {
        port.record_failure(enrolled.error());
        return false;
    }
    return *enrolled && client.credential() && client.credential()->device_id == (*enrolled)->device_id;
}

}  // namespace

bool put_capture_status(AgentPort& port, const EnvReader& env, std::optional<SingleFlight::Claim> claim) {
    const CaptureStatus status = detect_capture_support(env);
    const bool active = status == CaptureStatus::Active;
    if (!port.set_capture_support(status)) return active;
    if (port.last_reported_capture() == status) return active;
    // A claim from before a reset (queued for the client that was replaced) would run beside
    // the new client's own report: it claims anew.
    if (claim && !claim->current()) claim.reset();
    if (!claim) {
        if (auto* gate = port.capture_report_gate()) {
            claim = gate->try_claim();
            if (!claim) return active;
        }
    }
    auto client = port.current_agent_client();
    if (!client) return active;
    auto req = agent_request(*client, "PUT", "/v1/agent/capture-status");
    json::Value body = json::Value::object();
    body["capture_status"] = std::string(capture_status_wire(status));
    req.json_body(json::write(body));
    auto sent = read_api_response(*client, req);
    if (!still_enrolled(port, *client)) return active;
    if (sent) {
        port.set_last_reported_capture(status);
    } else {
        port.record_failure(sent.error().text());
    }
    return active;
}

bool set_connection_state(AgentPort& port, ConnectionState state) {
    const Millis now = port.now_ms();
    auto old = port.exchange_connection(state);
    if (!old) {
        port.emit_agent_failure(port.poisoned_text());
        return false;
    }
    port.record_connection_activity(state, now);
    if (*old != state) port.emit_status_changed();
    return state == ConnectionState::online && *old != ConnectionState::online;
}

void handle_device_revoked(AgentPort& port) {
    const Millis now = port.now_ms();
    if (auto stopped = port.stop_timer(now); !stopped) {
        port.record_failure(stopped.error());
    } else if (auto flagged = port.set_device_revoked(); !flagged) {
        port.record_failure(flagged.error());
    }
    if (auto dropped = port.drop_pending_preview(); !dropped) port.record_failure(dropped.error());
    if (auto closed = port.close_preview_window(); !closed) port.record_failure(closed.error());
    port.emit_status_changed();
}

void refresh_capture_status(AgentPort& port, const EnvReader& env) {
    auto client = port.current_agent_client();
    if (!client) return;
    auto config = fetch_agent_config(*client);
    if (!still_enrolled(port, *client)) return;
    if (!config) {
        const ApiError& e = config.error();
        switch (e.kind()) {
        case ApiError::Kind::Revoked: handle_device_revoked(port); break;
        case ApiError::Kind::Unreachable:
            set_connection_state(port, ConnectionState::offline);
            port.record_failure(e.text());
            break;
        case ApiError::Kind::Busy:
        case ApiError::Kind::ServerProblem:
            set_connection_state(port, ConnectionState::server_unavailable);
            port.record_failure(e.text());
            break;
        default: port.record_failure(e.text()); break;
        }
        return;
    }
    if (set_connection_state(port, ConnectionState::online)) port.wake_sync();

    auto enrolled = port.read_enrollment();
    if (!enrolled) {
        port.record_failure(enrolled.error());
    } else if (*enrolled) {
        const bool same_key = same_x25519_key(config->public_key, (*enrolled)->public_key);
        AgentPort::ConfigUpdate update;
        update.key_changed = !same_key;
        update.track_app_usage = config->track_app_usage && same_key;
        update.minimum = config->minimum;
        update.privacy_notice_version = config->privacy_notice_version;
        update.capture_template = config->capture_template;
        update.idle_minutes = config->idle_minutes;
        if (auto applied = port.apply_config_refresh(update); !applied) port.record_failure(applied.error());
    }
    put_capture_status(port, env);
}

}  // namespace qv::api
