// The command bridge: page messages in, envelopes out; and the private asset scheme.

#include <cstdio>
#include <cstring>
#include <exception>

#include <fmt/format.h>
#include <libsoup/soup.h>

#include "base/command_args.hpp"
#include "base/json.hpp"
#include "base/secret.hpp"
#include "desktop/detail.hpp"

namespace qv::desktop {

namespace {

// Envelopes go to the page as JSON text, which it parses: a reply object is copied across
// WebKit's processes member by member and reaches the page with its members reordered.
JSCValue* envelope_value(JSCContext* js, const char* text) { return jsc_value_new_string(js, text); }

}  // namespace

struct Reply::State {
    WebKitScriptMessageReply* reply = nullptr;
    JSCContext* js = nullptr;
    std::atomic<bool> answered{false};

    ~State() {
        // Never leave the page's promise hanging; the toolkit objects are released on the main
        // loop, where they belong.
        const bool send = !answered.exchange(true);
        auto* r = reply;
        auto* c = js;
        post_main([r, c, send] {
            if (send) {
                Json env = {{"ok", false}, {"error", "the command ended without an answer"}};
                JSCValue* v = envelope_value(c, env.dump().c_str());
                webkit_script_message_reply_return_value(r, v);
                g_object_unref(v);
            }
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }

    void send(Json envelope) {
        if (answered.exchange(true)) return;
        // A reply may carry what must not stay in released memory (a preview's pixels): the
        // text is written into wiped memory and the reply's strings are wiped once written.
        auto text = std::make_shared<WipedString>();
        nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, WipedString>(*text), ' ',
                                                  Json::error_handler_t::replace);
        writer.dump(envelope, false, false, 0);
        json::wipe_strings(envelope);
        auto* r = webkit_script_message_reply_ref(reply);
        auto* c = gcast<JSCContext>(g_object_ref(js));
        post_main([r, c, text] {
            JSCValue* v = envelope_value(c, text->c_str());
            webkit_script_message_reply_return_value(r, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(r);
            g_object_unref(c);
        });
    }
};

void Reply::resolve(Json value) const {
    if (!state_) return;
    Json envelope = Json::object();
    envelope["ok"] = true;
    envelope["value"] = std::move(value);
    state_->send(std::move(envelope));
}

void Reply::reject(std::string sentence) const {
    if (state_) state_->send(Json{{"ok", false}, {"error", std::move(sentence)}});
}

bool Reply::answered() const { return !state_ || state_->answered.load(); }

Json bytes_value(std::span<const std::uint8_t> bytes) {
    gchar* b64 = g_base64_encode(bytes.data(), bytes.size());
    Json v = {{"$bytes", std::string(b64)}};
    g_free(b64);
    return v;
}

namespace {

// Page messages are outside input like any other: read strictly, with a size and a depth cap.
constexpr std::size_t max_message_bytes = 16u << 20;
constexpr int max_message_depth = 64;
constexpr const char* failed_action = "Quenlor Varez could not complete that action.";

struct BridgeData {
    App::Impl* app;
    std::string label;
};

bool from_app_origin(WebKitWebView* view) {
    const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
    if (!uri) return false;
    std::string_view u(uri);
    const std::string prefix = std::string(app_origin) + "/";
    return u.substr(0, prefix.size()) == prefix;
}

void run_command(App& app, const Command& cmd, const std::string& name, const Json& args, const std::string& label,
                 const Reply& reply, std::stop_token stop = {}) {
    try {
        CommandContext ctx{app, label, std::move(stop)};
        auto result = cmd.body(args, ctx);
        if (result) {
            reply.resolve(std::move(*result));
        } else {
            reply.reject(std::move(result.error()));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "command %s failed: %s\n", name.c_str(), e.what());
        reply.reject(failed_action);
    } catch (...) {
        reply.reject(failed_action);
    }
}

// The arguments of one command, wiped when the last holder lets go: they may carry a
// password.
struct HeldArgs {
    Json value;
    explicit HeldArgs(Json v) : value(std::move(v)) {}
    HeldArgs(const HeldArgs&) = delete;
    HeldArgs& operator=(const HeldArgs&) = delete;
    ~HeldArgs() { json::wipe_strings(value); }
};

void handle(App::Impl& app, const std::string& label, WebKitWebView* view, Json& msg, const Reply& reply) {
    auto w = app.window(label);
    const std::string kind = msg.is_object() && msg.contains("kind") && msg["kind"].is_string()
                                 ? msg["kind"].get<std::string>()
                                 : std::string();
    auto allowed = [&](const char* what) {
        auto it = app.config.capabilities.find(label);
        return it != app.config.capabilities.end() && it->second.contains(what);
    };
    if (kind == "invoke") {
        if (!msg.contains("cmd") || !msg["cmd"].is_string()) {
            reply.reject("the command name is missing");
            return;
        }
        std::string name = msg["cmd"].get<std::string>();
        auto held = std::make_shared<HeldArgs>(msg.contains("args") ? std::move(msg["args"]) : Json::object());
        Json& args = held->value;
        if (args.is_null()) args = Json::object();
        if (!args.is_object()) {
            reply.reject(fmt::format("invalid args for command `{}`: the arguments must be an object", name));
            return;
        }
        const Command* cmd = app.commands ? app.commands(name) : nullptr;
        if (!cmd || !cmd->body) {
            reply.reject(command_not_found(name));
            return;
        }
        if (cmd->runs_on == RunsOn::main) {
            run_command(*app.self, *cmd, name, args, label, reply);
        } else {
            App* a = app.self;
            Command copy = *cmd;
            // A call the page numbered can be given up by the page: the call lives as long as
            // the job, and the window only looks it up.
            auto call = std::make_shared<PendingCall>(PendingCall{{}, reply});
            if (cmd->cancellable && w && msg.contains("call") && msg["call"].is_number_integer()) {
                std::erase_if(w->calls, [](const auto& c) { return c.second.expired(); });
                w->calls[msg["call"].get<std::int64_t>()] = call;
            }
            auto job = [a, copy, name, held, label, reply, call] {
                if (call->stop.stop_requested()) return;
                run_command(*a, copy, name, held->value, label, reply, call->stop.get_token());
            };
            if (cmd->runs_on == RunsOn::blocking) {
                app.self->spawn_blocking(std::move(job));
            } else if (cmd->spawn) {
                cmd->spawn(std::move(job));
            } else {
                app.self->spawn_task(std::move(job));
            }
        }
        return;
    }
    if (kind == "cancel") {
        // Only this window's own calls; one that has ended or was never numbered is ignored.
        if (w && msg.contains("call") && msg["call"].is_number_integer()) {
            auto it = w->calls.find(msg["call"].get<std::int64_t>());
            if (it != w->calls.end()) {
                if (auto call = it->second.lock()) {
                    call->stop.request_stop();
                    call->reply.reject(failed_action);
                }
                w->calls.erase(it);
            }
        }
        reply.resolve(nullptr);
        return;
    }
    if (kind == "listen" || kind == "unlisten") {
        if (!allowed(kind.c_str())) {
            reply.reject(fmt::format("event.{} not allowed on window `{}`", kind, label));
            return;
        }
        if (!msg.contains("event") || !msg["event"].is_string() || msg["event"].get<std::string>().empty()) {
            reply.reject("the event name is missing");
            return;
        }
        if (!w || w->view != view) {
            reply.reject("the window is gone");
            return;
        }
        const auto event = msg["event"].get<std::string>();
        if (kind == "listen") {
            const auto id = app.next_listen_id.fetch_add(1);
            w->listeners[event].insert(id);
            reply.resolve(id);
            return;
        }
        if (!msg.contains("id") || !msg["id"].is_number_integer()) {
            reply.reject("the listener id is missing");
            return;
        }
        auto it = w->listeners.find(event);
        if (it != w->listeners.end()) {
            it->second.erase(msg["id"].get<std::int64_t>());
            if (it->second.empty()) w->listeners.erase(it);
        }
        reply.resolve(nullptr);
        return;
    }
    reply.reject("the message is not a bridge request");
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* bd = static_cast<BridgeData*>(data);
    auto state = std::make_shared<Reply::State>();
    state->reply = webkit_script_message_reply_ref(reply);
    state->js = gcast<JSCContext>(g_object_ref(jsc_value_get_context(value)));
    Reply r(state);

    auto w = bd->app->window(bd->label);
    WebKitWebView* view = w ? w->view : nullptr;
    if (!from_app_origin(view)) {
        r.reject("messages are accepted only from the application's own pages");
        return TRUE;
    }
    char* text = jsc_value_to_json(value, 0);
    if (!text) {
        r.reject("the message is not a bridge request");
        return TRUE;
    }
    // The message may carry a password: it is read without the parser keeping a copy, and
    // every text of it is wiped before it is released.
    auto msg = json::parse_strict_secret(text, json::Limits{max_message_bytes, max_message_depth});
    wipe_memory(text, std::strlen(text));
    g_free(text);
    if (!msg || !msg->is_object()) {
        if (msg) json::wipe_strings(*msg);
        r.reject("the message is not a bridge request");
        return TRUE;
    }
    handle(*bd->app, bd->label, view, *msg, r);
    json::wipe_strings(*msg);
    return TRUE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App::Impl*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr;
    const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
    const bool ours = host && std::string_view(host) == app_origin.substr(app_scheme.size() + 3);
    if (parsed) g_uri_unref(parsed);
    std::optional<ServedFile> file;
    if (ours) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        file = serve_app_path(path ? path : "/", app->config.assets);
    }
    if (!file) {
        GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not an application file");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    const auto size = static_cast<gint64>(file->bytes.size());
    auto* owned = new std::vector<std::uint8_t>(std::move(file->bytes));
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, file->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (!app->config.csp.empty()) {
        soup_message_headers_append(headers, "Content-Security-Policy", app->config.csp.c_str());
    }
    soup_message_headers_append(headers, "Content-Type", file->content_type.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace

void attach_bridge(App::Impl& app, WebKitUserContentManager* manager, std::string label) {
    auto* bd = new BridgeData{&app, std::move(label)};
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "qv", nullptr);
    g_signal_connect_data(
        manager, "script-message-with-reply-received::qv", reinterpret_cast<GCallback>(+on_message), bd,
        [](gpointer p, GClosure*) { delete static_cast<BridgeData*>(p); }, G_CONNECT_DEFAULT);
}

void register_app_scheme(App::Impl& app, WebKitWebContext* context) {
    const std::string scheme(app_scheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_scheme_request, &app, nullptr);
    WebKitSecurityManager* sm = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(sm, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sm, scheme.c_str());
}

void App::Impl::dispatch(WindowImpl& w, std::string_view event, const Json& payload) {
    auto it = w.listeners.find(event);
    if (it == w.listeners.end() || it->second.empty() || !w.view) return;
    const std::string script = fmt::format("window.__qv_dispatch__({}, {})", Json(std::string(event)).dump(),
                                           payload.dump(-1, ' ', false, Json::error_handler_t::replace));
    webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace qv::desktop
