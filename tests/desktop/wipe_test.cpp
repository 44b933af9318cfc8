// The bridge leaves no copy of what a message or a reply carried in released memory: a
// password sent by the page, a preview image sent back to it.
#include <gtest/gtest.h>

#include "desktop/harness.hpp"
#include "fixtures/release_scanner.hpp"

namespace qv::desktop::test {
namespace {

// The page puts the password together, so that no text of the test's own holds it.
constexpr std::string_view kPassword = "Mk7Qz9Wp-secret-Lr4";
constexpr std::string_view kImageMark = "IMG-Vb8Hx2Tn-MARK";

const std::map<std::string, Command, std::less<>>& commands() {
    static const auto* table = new std::map<std::string, Command, std::less<>>{
        {"sign_in",
         {RunsOn::task,
          [](const Json& args, const CommandContext&) -> CommandResult {
              const bool seen = args.contains("password") && args["password"].is_string() &&
                                args["password"].get_ref<const std::string&>() == kPassword;
              return Json(seen);
          }}},
        {"preview",
         {RunsOn::main,
          [](const Json&, const CommandContext&) -> CommandResult {
              std::string image(300'000, 'P');
              image.append(kImageMark);
              Json screens = Json::array();
              screens.push_back(std::move(image));
              Json out = Json::object();
              out["screens"] = std::move(screens);
              return out;
          }}},
    };
    return *table;
}

TEST(BridgeWipe, MessagesAndRepliesLeaveNoCopyInReleasedMemory) {
    App& app = shared_app();
    app.set_commands([](std::string_view name) -> const Command* {
        auto it = commands().find(name);
        return it == commands().end() ? nullptr : &it->second;
    });
    WindowOptions o;
    o.label = "main";
    o.url = "index.html";
    o.width = 300;
    o.height = 200;
    o.visible = false;
    auto w = app.create_window(o);
    ASSERT_TRUE(w) << w.error();
    ASSERT_TRUE(wait_ready(*w));
    release_scanner::secrets = {kPassword.substr(0, 12), kImageMark};

    struct Case {
        const char* name;
        std::string script;
        Json want;
    };
    const std::vector<Case> cases = {
        {"a task's password",
         "const p = 'Mk7Qz9' + 'Wp-se' + 'cret-Lr4';"
         "const t = await window.webkit.messageHandlers.qv.postMessage("
         "{kind: 'invoke', cmd: 'sign_in', args: {email: 'a@b', password: p}});"
         "return JSON.parse(t);",
         Json{{"ok", true}, {"value", true}}},
        {"a refused message's password",
         "const p = 'Mk7Qz9' + 'Wp-se' + 'cret-Lr4';"
         "const t = await window.webkit.messageHandlers.qv.postMessage("
         "{kind: 'invoke', cmd: 'sign_in', args: [p]});"
         "return JSON.parse(t).ok;",
         Json(false)},
        {"a reply's image",
         "const t = await window.webkit.messageHandlers.qv.postMessage({kind: 'invoke', cmd: 'preview'});"
         "return JSON.parse(t).value.screens[0].length;",
         Json(300'000 + kImageMark.size())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<std::expected<Json, std::string>> r;
        {
            release_scanner::Watch watch(true);
            r = eval(*w, c.script);
            pump_for(100);  // the task's copies go once its reply is on its way
        }
        ASSERT_TRUE(*r) << r->error();
        EXPECT_EQ(**r, c.want);
        EXPECT_GT(release_scanner::scanned.load(), 0);
        EXPECT_EQ(release_scanner::leaks.load(), 0);
    }
}

}  // namespace
}  // namespace qv::desktop::test
