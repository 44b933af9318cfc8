// The small commands, the activity of a day, the core's helpers and the sealed usage summary.
#include <sodium.h>

#include "engine/commands.hpp"
#include "engine/core.hpp"
#include "engine/local_day.hpp"
#include "engine/timer.hpp"
#include "fixture.hpp"
#include "store/activity.hpp"

namespace qv {
namespace {

using test::at;
using namespace std::chrono_literals;

class Commands : public test::EngineTest {
protected:
    const json::Value none = json::Value::object();
};

TEST_F(Commands, NoteDraftIsKeptExactlyAndLockedWhileRunning) {
    enroll();
    ASSERT_TRUE(set_note_draft_command(*ctx, json::Value::parse(R"({"note": "  spaced  "})")));
    EXPECT_EQ(read_state([](EngineState& s) { return s.note_draft; }), "  spaced  ");
    ASSERT_TRUE(start_timer_command(*ctx, none));
    EXPECT_EQ(scalar("SELECT note = 'spaced' FROM time_entries"), 1);
    const int emitted = port.status_changed;
    auto locked = set_note_draft_command(*ctx, json::Value::parse(R"({"note": "other"})"));
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "Pause the timer to change the note.");
    EXPECT_EQ(read_state([](EngineState& s) { return s.note_draft; }), "  spaced  ");
    EXPECT_EQ(port.status_changed, emitted);
    EXPECT_FALSE(set_note_draft_command(*ctx, none));
}

TEST_F(Commands, PendingLinkIsTakenOnce) {
    if (auto l = slots.pending_link.lock()) **l = "kestravon://enroll?server=https%3A%2F%2Fx&token=t";
    EXPECT_EQ(*take_pending_link_command(*ctx, none), "kestravon://enroll?server=https%3A%2F%2Fx&token=t");
    EXPECT_EQ(*take_pending_link_command(*ctx, none), nullptr);
    slots.pending_link.mark_poisoned();
    EXPECT_EQ(*take_pending_link_command(*ctx, none), nullptr);
}

TEST_F(Commands, DismissalsEmitEvenWithNothingToDismiss) {
    ASSERT_TRUE(dismiss_auto_stop_command(*ctx, none));
    EXPECT_EQ(port.status_changed, 1);
    exec("INSERT INTO auto_stop (id, reason, at, idle_minutes) VALUES (1, 'sleep', 5, NULL)");
    ASSERT_TRUE(dismiss_auto_stop_command(*ctx, none));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM auto_stop"), 0);
    ASSERT_TRUE(dismiss_name_notice_command(*ctx, none));
    EXPECT_EQ(scalar("SELECT state = 'seen' FROM notices WHERE name = 'quenlor_verud_name'"), 1);
    EXPECT_EQ(port.status_changed, 3);

    core->database.mark_poisoned();
    auto r = dismiss_auto_stop_command(*ctx, none);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "internal state lock is poisoned");
    EXPECT_EQ(port.status_changed, 3);
}

TEST_F(Commands, RenameNotNowNeverFails) {
    set_state([](EngineState& s) { s.rename_state = RenameState::needs_password; });
    ASSERT_TRUE(rename_not_now_command(*ctx, none));
    EXPECT_EQ(read_state([](EngineState& s) { return s.rename_state; }), RenameState::none);
    core->state.mark_poisoned();
    ASSERT_TRUE(rename_not_now_command(*ctx, none));
    EXPECT_EQ(log_lines(), std::vector<std::string>{"rename_state_failed"});
    EXPECT_EQ(port.status_changed, 2);
}

TEST_F(Commands, ActivityOfADay) {
    clock.now = at("2026-12-14T10:00:00Z");
    auto day = [&](const char* d) { return activity_for_day_command(*ctx, json::Value::object({{"day", d}})); };
    EXPECT_EQ(day("2026-12-14").error(), "Enroll this computer before starting the timer.");
    enroll();
    EXPECT_EQ(json::write(*day("2026-12-14")), "[]");
    EXPECT_EQ(day("2026-12-07").error(), "Activity is kept for the last 7 days only.");
    EXPECT_EQ(day("2026-12-15").error(), "Activity is kept for the last 7 days only.");
    EXPECT_EQ(day("2026-12-1").error(), "The day is not a valid date.");

    {
        auto db = core->database.lock();
        // Berlin's 14 December runs from 13 Dec 23:00Z to 14 Dec 23:00Z.
        ASSERT_TRUE(insert_activity_event(**db, {at("2026-12-13T22:59:59.999Z"), ActivityCode::app_opened, {}}));
        ASSERT_TRUE(insert_activity_event(**db, {at("2026-12-13T23:00:00Z"), ActivityCode::timer_started, {}}));
        ASSERT_TRUE(insert_activity_event(**db, {at("2026-12-14T09:00:00Z"), ActivityCode::idle_paused, 15u}));
        ASSERT_TRUE(insert_activity_event(**db, {at("2026-12-14T09:00:00Z"), ActivityCode::online, {}}));
        ASSERT_TRUE(insert_activity_event(**db, {at("2026-12-14T23:00:00Z"), ActivityCode::app_quit, {}}));
    }
    EXPECT_EQ(json::write(*day("2026-12-14")),
              std::string(R"([{"atMs":)") + std::to_string(at("2026-12-14T09:00:00Z")) +
                  R"(,"code":"online","idleMinutes":null},{"atMs":)" + std::to_string(at("2026-12-14T09:00:00Z")) +
                  R"(,"code":"idle_paused","idleMinutes":15},{"atMs":)" + std::to_string(at("2026-12-13T23:00:00Z")) +
                  R"(,"code":"timer_started","idleMinutes":null}])");
}

TEST_F(Commands, WorkGuardsCountAndRefuseWhileInstalling) {
    {
        auto a = begin_work_guard(core);
        auto b = begin_work_guard(core);
        ASSERT_TRUE(a && *a && b && *b);
        EXPECT_EQ(read_state([](EngineState& s) { return s.work_in_progress; }), 2u);
    }
    EXPECT_EQ(read_state([](EngineState& s) { return s.work_in_progress; }), 0u);
    end_work_guard(*core);
    EXPECT_EQ(read_state([](EngineState& s) { return s.work_in_progress; }), 0u);
    set_state([](EngineState& s) { s.update_installing = true; });
    auto refused = begin_work_guard(core);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(*refused);
    EXPECT_EQ(read_state([](EngineState& s) { return s.work_in_progress; }), 0u);
}

TEST_F(Commands, ReleasePreviewMakesTheScreenshotUploadableAndTakesOnlyItsOwnPreview) {
    enroll();
    exec(
        "INSERT INTO time_entries (id, started_at, ended_at, is_running) VALUES "
        "('00000000-0000-4000-8000-000000000001', 1, 2, 0)");
    const Uuid shown = *Uuid::parse("00000000-0000-4000-8000-0000000000a1");
    const Uuid other = *Uuid::parse("00000000-0000-4000-8000-0000000000a2");
    for (const Uuid& id : {shown, other})
        exec(
            "INSERT INTO screenshot_outbox (id, time_entry_id, captured_at, screen_count, image, thumbnail, "
            "send_after) VALUES ('" +
            id.to_string() + "', '00000000-0000-4000-8000-000000000001', 1, 1, x'00', x'00', 999999)");
    set_state([&](EngineState& s) {
        s.pending_preview.emplace();
        s.pending_preview->screenshot_id = shown;
        s.pending_preview->screens = {"data:image/jpeg;base64,AAAA"};
    });
    EXPECT_EQ(release_preview(*core, other), false);
    EXPECT_EQ(scalar("SELECT send_after FROM screenshot_outbox WHERE id = '" + other.to_string() + "'"), 0);
    EXPECT_TRUE(read_state([](EngineState& s) { return s.pending_preview.has_value(); }));
    EXPECT_EQ(release_preview(*core, shown), true);
    EXPECT_FALSE(read_state([](EngineState& s) { return s.pending_preview.has_value(); }));
}

class UsageSealing : public test::EngineTest {
protected:
    void track(const Uuid& entry, AppDurations totals, bool key_changed = false) {
        set_state([&](EngineState& s) {
            s.usage.tracking = true;
            s.usage.entry_id = entry;
            s.usage.totals = std::move(totals);
            s.key_changed = key_changed;
        });
    }
    TimeEntry running() {
        auto db = core->database.lock();
        return **running_time_entry(**db);
    }
    std::optional<std::vector<std::uint8_t>> sealed_usage() {
        auto db = core->database.lock();
        auto st = (*db)->prepare("SELECT app_usage FROM time_entries");
        EXPECT_TRUE(*st->step());
        return *st->opt_blob(0);
    }
    std::string open(const std::vector<std::uint8_t>& sealed) {
        std::string plain(sealed.size() - crypto_box_SEALBYTES, '\0');
        EXPECT_EQ(crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()), sealed.data(), sealed.size(),
                                       public_key.data(), secret_key.data()),
                  0);
        return plain;
    }
};

TEST_F(UsageSealing, StopSealsAPaddedSummaryThatTheOrganizationOpens) {
    enroll("every_5_min", true);
    ASSERT_TRUE(start_time_entry(*core, clock.now, thread_capture_rng()));
    const TimeEntry e = running();
    track(e.id, {{"editor", 5400s}, {"shell", 1800s}});
    set_state([](EngineState& s) { s.usage.samples.push_back({"editor", 1800s}); });
    ASSERT_TRUE(stop_timer(*core, e.started_at + 3'600'000));
    auto sealed = sealed_usage();
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 4096u + 48u);
    const std::string plain = open(*sealed);
    // 2.5 hours of samples for a one-hour entry: scaled by 0.4.
    const std::string json = R"({"entry":")" + e.id.to_string() + R"(","apps":[["editor",2880],["shell",720]]})";
    EXPECT_EQ(plain.substr(0, json.size()), json);
    EXPECT_EQ(plain.find_first_not_of(' ', json.size()), std::string::npos);
    EXPECT_FALSE(read_state([](EngineState& s) { return s.last_failure.has_value(); }));
}

TEST_F(UsageSealing, TooLargeBecomesTheSyncProblemWhileTheEntryStops) {
    enroll("every_5_min", true);
    ASSERT_TRUE(start_time_entry(*core, clock.now, thread_capture_rng()));
    const TimeEntry e = running();
    AppDurations many;
    for (int i = 0; i < 39; ++i) many[std::string(500, static_cast<char>('a' + i % 26)) + std::to_string(i)] = 60s;
    track(e.id, std::move(many));
    ASSERT_TRUE(stop_timer(*core, e.started_at + 3'600'000));
    EXPECT_EQ(scalar("SELECT is_running FROM time_entries"), 0);
    EXPECT_FALSE(sealed_usage());
    EXPECT_EQ(read_state([](EngineState& s) { return s.last_failure; }), "the app usage summary is too large");
}

TEST_F(UsageSealing, NothingIsSealedWhenTheKeyChangedOrUsageIsOffOrForAnotherEntry) {
    struct Case {
        const char* what;
        bool track_in_enrollment, key_changed, other_entry;
    };
    for (const Case& c : {Case{"key changed", true, true, false}, Case{"usage off", false, false, false},
                          Case{"other entry", true, false, true}}) {
        SCOPED_TRACE(c.what);
        exec("DELETE FROM enrollment; DELETE FROM time_entries;");
        enroll("every_5_min", c.track_in_enrollment);
        ASSERT_TRUE(start_time_entry(*core, clock.now, thread_capture_rng()));
        const TimeEntry e = running();
        track(c.other_entry ? Uuid::random_v4() : e.id, {{"editor", 60s}}, c.key_changed);
        ASSERT_TRUE(extend_running_entry(*core, e, e.started_at + 15'000));
        ASSERT_TRUE(stop_timer(*core, e.started_at + 30'000));
        EXPECT_FALSE(sealed_usage());
        EXPECT_FALSE(read_state([](EngineState& s) { return s.last_failure.has_value(); }));
    }
}

TEST_F(UsageSealing, AutoStopDiscardsTheSamples) {
    enroll("every_5_min", true);
    ASSERT_TRUE(start_time_entry(*core, clock.now, thread_capture_rng()));
    const TimeEntry e = running();
    track(e.id, {{"editor", 60s}});
    set_state([](EngineState& s) { s.usage.samples.push_back({"shell", 600s}); });
    ASSERT_TRUE(auto_stop_for_sleep(*core, e, e.started_at + 120'000));
    // The samples are gone, not folded into the totals.
    EXPECT_TRUE(read_state([](EngineState& s) { return s.usage.samples.empty(); }));
    EXPECT_EQ(read_state([](EngineState& s) { return s.usage.totals; }), (AppDurations{{"editor", 60s}}));
}

}  // namespace
}  // namespace qv
