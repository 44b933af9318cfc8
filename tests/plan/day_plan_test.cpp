// Loading and storing day plans, the routine commands and the break preview over a real
// store file.
#include <gtest/gtest.h>

#include "plan/commands.hpp"
#include "plan/day_plan.hpp"
#include "store/fixture.hpp"
#include "store/open.hpp"

namespace qv::plan {
namespace {

json::Value J(const std::string& text) { return json::parse_strict(text).value(); }

constexpr const char* kA = "0a000000-0000-4000-8000-000000000001";
constexpr const char* kB = "0b000000-0000-4000-8000-000000000002";
constexpr const char* kBlock1 = "b1000000-0000-4000-8000-000000000001";
constexpr const char* kBlock2 = "b2000000-0000-4000-8000-000000000002";

std::string block(const char* id, const char* kind, int start, int end, const char* placement = "flexible") {
    return std::string(R"({"id":")") + id + R"(","name":"N","kind":")" + kind + R"(","start":)" +
           std::to_string(start) + R"(,"end":)" + std::to_string(end) + R"(,"placement":")" + placement +
           R"(","shortened":false})";
}

std::string routine(const char* id, const char* name, int days, const std::string& blocks) {
    return std::string(R"({"routine":{"id":")") + id + R"(","name":")" + name + R"(","days":)" + std::to_string(days) +
           R"(,"blocks":[)" + blocks + "]}}";
}

LocalDay day(const char* text, std::uint8_t weekday, std::int32_t offset = 60, std::uint32_t minute = 600) {
    return LocalDay{text, weekday, offset, minute};
}

class PlanStore : public ::testing::Test {
protected:
    test::TempDir dir;
    DatabaseSlot database{open_database_file(dir.path() / "data").value()};
    PlanContext ctx{database};

    CommandResult run(CommandResult (*cmd)(PlanContext&, const json::Value&), const std::string& args) {
        return cmd(ctx, J(args));
    }
    void save(const std::string& args) {
        auto r = run(save_routine_command, args);
        ASSERT_TRUE(r) << r.error();
    }
    std::int64_t scalar(const std::string& sql) {
        auto db = database.lock();
        return test::scalar(**db, sql);
    }
};

TEST_F(PlanStore, DayWithoutPlanOrRoutineIsEmptyAndStoresNothing) {
    save(routine(kA, "Tuesdays", 0b10, block(kBlock1, "work", 540, 600)));
    auto plan = load_day_plan(database, day("2026-12-21", 0));
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(*plan, LoadedPlan{});
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM day_plans"), 0);

    // A routine saved later for that weekday is taken up by the next load.
    save(routine(kB, "Mondays", 0b1, block(kBlock2, "work", 600, 660)));
    plan = load_day_plan(database, day("2026-12-21", 0));
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->blocks.size(), 1u);
    EXPECT_EQ(plan->blocks[0].id.to_string(), kBlock2);
    EXPECT_EQ(plan->routine_id->to_string(), kB);
    EXPECT_FALSE(plan->edited);
}

TEST_F(PlanStore, MatchingRoutineIsCopiedOnceAndTheStoredRowWinsAfterwards) {
    // Bytewise name order: upper-case "B" before lower-case "a".
    save(routine(kA, "alpha", 0b1, block(kBlock1, "work", 540, 600)));
    save(routine(kB, "Beta", 0b1, block(kBlock2, "meal", 720, 780)));
    auto plan = load_day_plan(database, day("2026-12-21", 0));
    ASSERT_TRUE(plan) << plan.error();
    EXPECT_EQ(plan->routine_id->to_string(), kB);
    ASSERT_EQ(plan->blocks.size(), 1u);
    EXPECT_EQ(plan->blocks[0].id.to_string(), kBlock2);
    EXPECT_EQ(scalar("SELECT revision FROM day_plans WHERE day = '2026-12-21'"), 1);
    EXPECT_EQ(scalar("SELECT offset_minutes FROM day_plans WHERE day = '2026-12-21'"), 60);

    // Changing or deleting the routine leaves the copied day alone.
    save(routine(kB, "Beta", 0b1, block(kBlock1, "work", 0, 10)));
    ASSERT_TRUE(run(delete_routine_command, std::string(R"({"id":")") + kB + "\"}"));
    auto again = load_day_plan(database, day("2026-12-21", 0));
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *plan);
    EXPECT_EQ(scalar("SELECT revision FROM day_plans WHERE day = '2026-12-21'"), 1);
}

TEST_F(PlanStore, AcrossADaylightSavingDayTheFirstOffsetIsKept) {
    // Berlin's 29 March 2026: the UI's offset is +60 before 02:00 and +120 after.
    save(routine(kA, "Sundays", 0b1000000, block(kBlock1, "work", 540, 600)));
    auto early = load_day_plan(database, day("2026-03-29", 6, 60, 30));
    ASSERT_TRUE(early) << early.error();
    auto late = load_day_plan(database, day("2026-03-29", 6, 120, 600));
    ASSERT_TRUE(late);
    EXPECT_EQ(*late, *early);
    EXPECT_EQ(scalar("SELECT offset_minutes FROM day_plans WHERE day = '2026-03-29'"), 60);
    EXPECT_EQ(scalar("SELECT revision FROM day_plans WHERE day = '2026-03-29'"), 1);
}

TEST_F(PlanStore, WeekdayAndOffsetMatterOnlyWhenARoutineIsLookedUp) {
    save(routine(kA, "Every day", 0x7f, block(kBlock1, "work", 540, 600)));
    ASSERT_TRUE(store_day_plan(database, CivilDate{2026, 12, 21}, 0, {}, PlanOrigin::edited()));
    auto stored = load_day_plan(database, day("2026-12-21", 7, 100000000));
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_TRUE(stored->edited);

    EXPECT_EQ(load_day_plan(database, day("2026-12-22", 7)).error(), "the day of the week is not valid");
    EXPECT_EQ(load_day_plan(database, day("2026-12-22", 1, 1560)).error(), "the time zone offset is not valid");
    EXPECT_TRUE(load_day_plan(database, day("2026-12-23", 2, -1559)));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM day_plans WHERE day = '2026-12-22'"), 0);
    EXPECT_EQ(load_day_plan(database, day("2026-12-32", 1)).error(), "the day is not a valid date");
}

TEST_F(PlanStore, RoutineDaysZeroOrBitSevenNeverApply) {
    save(routine(kA, "None", 0, block(kBlock1, "work", 540, 600)));
    save(routine(kB, "Bit seven", 128, block(kBlock2, "work", 540, 600)));
    for (std::uint8_t weekday = 0; weekday < 7; ++weekday) {
        auto plan = load_day_plan(database, day("2026-12-21", weekday));
        ASSERT_TRUE(plan);
        EXPECT_TRUE(plan->blocks.empty()) << int(weekday);
    }
}

TEST_F(PlanStore, DamagedRowsFailAsDamaged) {
    {
        auto db = database.lock();
        test::exec_ok(**db, "INSERT INTO routines (id, name, days, blocks) VALUES ('not-a-uuid', 'x', 1, '[]')");
        test::exec_ok(**db,
                      "INSERT INTO day_plans (day, offset_minutes, blocks, revision, synced_revision) "
                      "VALUES ('2026-12-20', 0, '{}', 1, 0)");
        test::exec_ok(**db,
                      "INSERT INTO day_plans (day, offset_minutes, blocks, routine_id, revision, synced_revision) "
                      "VALUES ('2026-12-19', 0, '[]', 'nope', 1, 0)");
        test::exec_ok(**db,
                      "INSERT INTO day_plans (day, offset_minutes, blocks, revision, synced_revision) "
                      "VALUES ('2026-12-18', 0, '[]', 1, 0)");
    }
    EXPECT_EQ(load_day_plan(database, day("2026-12-21", 0)).error(), "a saved row is damaged");
    EXPECT_EQ(run(routines_command, "{}").error(), "a saved row is damaged");
    EXPECT_EQ(load_day_plan(database, day("2026-12-20", 6)).error(), "a saved row is damaged");
    EXPECT_EQ(load_day_plan(database, day("2026-12-19", 5)).error(), "a saved row is damaged");
    auto plain = load_day_plan(database, day("2026-12-18", 4));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->routine_id);
}

TEST_F(PlanStore, PoisonedLockIsReportedAsTheDatabaseLock) {
    database.mark_poisoned();
    EXPECT_EQ(load_day_plan(database, day("2026-12-21", 0)).error(), "the local database lock is poisoned");
    EXPECT_EQ(run(routines_command, "{}").error(), "the local database lock is poisoned");
    EXPECT_EQ(run(save_routine_command, routine(kA, "x", 1, "")).error(), "the local database lock is poisoned");
}

TEST_F(PlanStore, RoutineCommands) {
    EXPECT_EQ(run(routines_command, "{}").value(), J("[]"));
    save(routine(kA, "zeta", 3, block(kBlock1, "work", 540, 600, "fixed")));
    save(routine(kB, "Zeta", 0, ""));
    save(routine(kA, "alpha", 3, block(kBlock1, "work", 540, 600, "fixed")));  // renamed in place
    auto list = run(routines_command, "{}");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0]["name"], "Zeta");
    EXPECT_EQ((*list)[1]["name"], "alpha");
    EXPECT_EQ(json::write((*list)[1]),
              std::string(R"({"id":")") + kA + R"(","name":"alpha","days":3,"blocks":[{"id":")" + kBlock1 +
                  R"(","name":"N","kind":"work","start":540,"end":600,"placement":"fixed","pomodoro":null,"part":null,)"
                  R"("shortened":false}]})");

    // An imported routine keeps its exchange data when saved by hand.
    {
        auto db = database.lock();
        test::exec_ok(**db, std::string("UPDATE routines SET exchange = '{\"x\":1}' WHERE id = '") + kA + "'");
    }
    save(routine(kA, "alpha", 1, ""));
    {
        auto db = database.lock();
        auto st = (*db)->prepare(std::string("SELECT exchange FROM routines WHERE id = '") + kA + "'");
        ASSERT_TRUE(st && st->step().value());
        EXPECT_EQ(st->text(0).value(), "{\"x\":1}");
    }

    EXPECT_EQ(run(delete_routine_command, R"({"id":"0c000000-0000-4000-8000-000000000009"})").value(), nullptr);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM routines"), 2);
    auto bad = run(delete_routine_command, R"({"id":"abc"})");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("invalid args `id` for command `delete_routine`: UUID parsing failed: "));
    auto days = run(save_routine_command, routine(kA, "x", 256, ""));
    ASSERT_FALSE(days);
    EXPECT_TRUE(days.error().starts_with("invalid args `routine` for command `save_routine`: ")) << days.error();
}

TEST_F(PlanStore, PreviewBreakChangesNothing) {
    ASSERT_TRUE(store_day_plan(database, CivilDate{2026, 12, 21}, 3600,
                               std::vector<Block>{*parse_block(J(block(kBlock1, "work", 540, 720)))},
                               PlanOrigin::edited()));
    const std::string local = R"("local":{"day":"2026-12-21","weekday":0,"offsetMinutes":60,"minute":600})";
    auto preview = run(preview_break_command, "{" + local + R"(,"kind":"meal","minutes":30})");
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_EQ((*preview)["breakBlock"]["name"], "Meal");
    EXPECT_EQ((*preview)["blocks"].size(), 3u);
    EXPECT_EQ(scalar("SELECT revision FROM day_plans"), 1);

    EXPECT_EQ(run(preview_break_command, "{" + local + R"(,"kind":"work","minutes":30})").value(), nullptr);
    for (const char* minutes : {"0", "1441"})
        EXPECT_EQ(run(preview_break_command, "{" + local + R"(,"kind":"meal","minutes":)" + minutes + "}").error(),
                  "a break lasts from 1 minute to 24 hours");
    auto order = run(preview_break_command, R"({"local":1,"minutes":"x"})");
    ASSERT_FALSE(order);
    EXPECT_TRUE(order.error().starts_with("invalid args `local`"));
}

TEST(LoggedSeconds, EntriesAcrossBlockEdges) {
    // 2026-12-21 at +60: local midnight is 2026-12-20T23:00Z.
    const Millis midnight = 1'797'807'600'000;
    const CivilDate d{2026, 12, 21};
    auto mk = [](const char* id, BlockKind kind, std::uint32_t s, std::uint32_t e) {
        Block b;
        b.id = Uuid::parse(id).value();
        b.kind = kind;
        b.start = s;
        b.end = e;
        return b;
    };
    auto minute = [&](std::int64_t m) { return midnight + m * 60'000; };
    const std::vector<Block> blocks = {mk(kBlock1, BlockKind::work, 540, 600), mk(kBlock2, BlockKind::work, 600, 660),
                                       mk(kA, BlockKind::meal, 540, 600), mk(kB, BlockKind::work, 700, 700)};
    struct Case {
        const char* what;
        std::vector<Interval> entries;
        std::int64_t first, second;
    };
    const Case cases[] = {
        {"an entry from 09:30:00.900 to 10:15 loses the fraction in the first block",
         {{minute(570) + 900, minute(615)}},
         1799,
         900},
        {"two entries inside one block add up", {{minute(541), minute(561)}, {minute(570), minute(590)}}, 2400, 0},
        {"an entry over both blocks and beyond", {{minute(-60), minute(2000)}}, 3600, 3600},
        {"an entry that ends at the block's start adds nothing", {{minute(500), minute(540)}}, 0, 0},
        {"no entries", {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto logged = logged_seconds_by_block(blocks, d, 3600, c.entries);
        EXPECT_EQ(logged.size(), 3u);  // work blocks only
        EXPECT_EQ(logged.at(Uuid::parse(kBlock1).value()), c.first);
        EXPECT_EQ(logged.at(Uuid::parse(kBlock2).value()), c.second);
        EXPECT_EQ(logged.at(Uuid::parse(kB).value()), 0);  // an end not after its start
        EXPECT_FALSE(logged.contains(Uuid::parse(kA).value()));
    }
    // A later work block with the same identifier replaces the earlier value.
    const std::vector<Block> twice = {mk(kBlock1, BlockKind::work, 540, 600), mk(kBlock1, BlockKind::work, 600, 601)};
    auto logged = logged_seconds_by_block(twice, d, 3600, std::vector<Interval>{{minute(0), minute(1440)}});
    EXPECT_EQ(logged.at(Uuid::parse(kBlock1).value()), 60);
}

}  // namespace
}  // namespace qv::plan
