// The screenshot step over a scripted screen source, a recording window port and a real store.
#include <gtest/gtest.h>

#include <functional>

#include "capture/step.hpp"
#include "engine/fixture.hpp"
#include "engine/timer.hpp"
#include "store/entries.hpp"

namespace qv::capture {
namespace {

using test::at;

class ScriptedScreens final : public ScreenSource {
public:
    std::optional<std::string> fail;
    std::function<void()> during;  // what happens while the screens are read
    std::expected<std::vector<Image>, std::string> capture_all() override {
        if (during) during();
        if (fail) return std::unexpected(*fail);
        std::vector<Image> out;
        out.emplace_back(800, 600, 4);
        out.emplace_back(640, 480, 4);
        return out;
    }
};

class Windows final : public PreviewPort {
public:
    int open_looks_left = 0;  // looks that still find the window after a close request
    bool fail_show = false;
    int shows = 0, closes = 0;
    std::vector<std::pair<Uuid, std::chrono::milliseconds>> holds;
    std::vector<std::string> notes;
    std::expected<void, std::string> close_preview_window() override {
        ++closes;
        return {};
    }
    bool preview_window_exists() override {
        if (open_looks_left == 0) return false;
        if (open_looks_left > 0) --open_looks_left;
        return true;
    }
    std::expected<void, std::string> show_preview_window() override {
        ++shows;
        if (fail_show) return std::unexpected(std::string("no display"));
        return {};
    }
    void show_notification(std::string_view, std::string_view body) override { notes.emplace_back(body); }
    void spawn_preview_hold(const Uuid& id, std::chrono::milliseconds wait) override { holds.emplace_back(id, wait); }
};

class CountingSleeper final : public Sleeper {
public:
    int pauses = 0;
    WaitResult wait(std::chrono::milliseconds, std::stop_token, WakeSignal*) override {
        ++pauses;
        return WaitResult::TimedOut;
    }
};

const Uuid kEntry = *Uuid::parse("11111111-2222-4333-8444-555555555555");

class StepTest : public test::EngineTest {
protected:
    StepTest() {
        enroll("every_5_min");
        exec("INSERT INTO time_entries (id, started_at, ended_at, is_running, revision, synced_revision) VALUES ('" +
             kEntry.to_string() + "', " + std::to_string(at("2026-12-14T09:57:00Z")) + ", " +
             std::to_string(at("2026-12-14T10:00:00Z")) + ", 1, 1, 0)");
    }
    void run(CaptureSettings settings = {}, bool can_capture = true) {
        CaptureStep step({*ctx, windows, screens, pool, sleeper, [can_capture] { return can_capture; }, settings});
        step.run(kEntry);
    }
    std::optional<std::string> failure() {
        return read_state([](EngineState& s) { return s.last_failure; });
    }
    ScriptedScreens screens;
    Windows windows;
    CountingSleeper sleeper;
    WorkerPool pool{1};
};

TEST_F(StepTest, QueuesHeldBackShowsThePreviewAndStartsTheHold) {
    run();
    const Millis now = clock.now;
    EXPECT_EQ(scalar("SELECT send_after FROM screenshot_outbox"), now + 60'000);
    EXPECT_EQ(scalar("SELECT screen_count FROM screenshot_outbox"), 2);
    auto pending = read_state([](EngineState& s) {
        return std::tuple{s.pending_preview->covers_from, s.pending_preview->sends_at,
                          s.pending_preview->screens.size(), s.last_capture_at.value_or(0)};
    });
    // The entry started 3 minutes ago, within the 420 s the template covers.
    EXPECT_EQ(std::get<0>(pending), at("2026-12-14T09:57:00Z"));
    EXPECT_EQ(std::get<1>(pending), now + 60'000);
    EXPECT_EQ(std::get<2>(pending), 2u);
    EXPECT_EQ(std::get<3>(pending), now);
    EXPECT_EQ(windows.shows, 1);
    ASSERT_EQ(windows.holds.size(), 1u);
    EXPECT_EQ(windows.holds[0].second, std::chrono::milliseconds(60'000));
    EXPECT_EQ(windows.notes, std::vector<std::string>{"Screenshot taken and encrypted."});
    EXPECT_EQ(port.wakes, 1);
    EXPECT_FALSE(failure());
}

TEST_F(StepTest, ANewerScreenshotReleasesTheOlderPreview) {
    run();
    const std::string first =
        scalar("SELECT COUNT(*) FROM screenshot_outbox") == 1
            ? read_state([](EngineState& s) { return s.pending_preview->screenshot_id.to_string(); })
            : "";
    clock.now += 20'000;
    run();
    EXPECT_EQ(scalar("SELECT send_after FROM screenshot_outbox WHERE id = '" + first + "'"), 0);
    EXPECT_EQ(scalar("SELECT send_after FROM screenshot_outbox WHERE id <> '" + first + "'"), clock.now + 60'000);
    EXPECT_NE(read_state([](EngineState& s) { return s.pending_preview->screenshot_id.to_string(); }), first);
    // The second covers from the first screenshot on.
    EXPECT_EQ(read_state([](EngineState& s) { return s.pending_preview->covers_from; }), clock.now - 20'000);
}

TEST_F(StepTest, FailuresAsATable) {
    struct Case {
        const char* name;
        std::optional<std::string> capture_fails;
        bool previews_fail;
        bool show_fails;
        int still_open;
        std::optional<std::string> recorded;
        std::int64_t rows;
        std::optional<std::int64_t> send_after_offset;  // from now; none when no row
        bool notified;
    };
    const std::vector<Case> cases = {
        {"capture fails", "the display went away", false, false, 0,
         "the screen could not be captured: the display went away", 0, std::nullopt, false},
        {"previews fail", std::nullopt, true, false, 0, "the screenshot could not be encoded", 1, std::nullopt, true},
        {"window fails to show", std::nullopt, false, true, 0, "Quenlor Varez could not show the screenshot preview.",
         1, std::nullopt, true},
        {"old window stays open", std::nullopt, false, false, -1,
         "Quenlor Varez could not close the screenshot preview before the next screenshot.", 1, 60'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM screenshot_outbox");
        set_state([](EngineState& s) {
            s.pending_preview.reset();
            s.last_failure.reset();
        });
        windows = Windows{};
        windows.fail_show = c.show_fails;
        windows.open_looks_left = c.still_open;
        sleeper.pauses = 0;
        screens.fail = c.capture_fails;
        CaptureSettings s;
        if (c.previews_fail) s.max_preview_jpeg_bytes = 50;
        run(s);
        EXPECT_EQ(failure(), c.recorded);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM screenshot_outbox"), c.rows);
        if (c.rows == 1) {
            EXPECT_EQ(scalar("SELECT send_after FROM screenshot_outbox"),
                      c.send_after_offset ? clock.now + *c.send_after_offset : 0);
        }
        EXPECT_EQ(windows.notes.size(), c.notified ? 1u : 0u);
        if (c.still_open < 0) {
            EXPECT_EQ(sleeper.pauses, 40);
        }
        if (c.previews_fail || c.show_fails) {
            EXPECT_FALSE(read_state([](EngineState& st) { return st.pending_preview.has_value(); }));
        }
    }
}

TEST_F(StepTest, NothingWhenCapturingIsNotPossibleOrAnUpdateInstalls) {
    run({}, false);
    set_state([](EngineState& s) { s.update_installing = true; });
    run();
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM screenshot_outbox"), 0);
    EXPECT_EQ(windows.closes, 0);
    EXPECT_FALSE(failure());
}

TEST_F(StepTest, AQuitWhileTheScreensAreReadQueuesNothing) {
    screens.during = [&] { ASSERT_TRUE(quit_app(*ctx)); };
    for (const bool previews : {true, false}) {
        SCOPED_TRACE(previews ? "with preview" : "without preview");
        set_state([](EngineState& st) { st.quitting = false; });
        port.exits.clear();
        CaptureSettings s;
        if (!previews) s.max_preview_jpeg_bytes = 50;
        run(s);
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM screenshot_outbox"), 0);
        EXPECT_FALSE(read_state([](EngineState& st) { return st.pending_preview.has_value(); }));
        EXPECT_TRUE(windows.notes.empty());
        EXPECT_EQ(windows.shows, 0);
        EXPECT_EQ(port.exits, std::vector<int>{0});
    }
}

}  // namespace
}  // namespace qv::capture
