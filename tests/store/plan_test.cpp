#include <gtest/gtest.h>

#include "fixture.hpp"
#include "store/blocks.hpp"
#include "store/open.hpp"
#include "store/plans.hpp"
#include "store/routines.hpp"

namespace qv {
namespace {

using test::exec_ok;
using test::scalar;

const Uuid kBlockA = *Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const Uuid kBlockB = *Uuid::parse("0bbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");

const std::string kPlainBlock =
    R"({"id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","name":"Deep work","kind":"work","start":540,"end":600,)"
    R"("placement":"fixed","pomodoro":null,"part":null,"shortened":false})";

Block plain_block() { return {kBlockA, "Deep work", BlockKind::work, 540, 600, Placement::fixed, {}, {}, false}; }

TEST(BlockJson, WritesEveryMemberInOrder) {
    EXPECT_EQ(*blocks_to_json({}), "[]");
    std::vector<Block> one{plain_block()};
    EXPECT_EQ(*blocks_to_json(one), "[" + kPlainBlock + "]");
    Block full{kBlockB,     "Lunch \"out\"\n\x01/ø", BlockKind::meal, 0,
               4294967295u, Placement::flexible,     Pomodoro{25, 5}, BlockPart::second,
               true};
    std::vector<Block> two{full};
    EXPECT_EQ(*blocks_to_json(two),
              R"([{"id":"0bbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb","name":"Lunch \"out\"\n\u0001/ø","kind":"meal",)"
              R"("start":0,"end":4294967295,"placement":"flexible","pomodoro":{"work_minutes":25,"break_minutes":5},)"
              R"("part":"second","shortened":true}])");
    // Round trip gives equal records and byte-identical text.
    std::vector<Block> both{plain_block(), full};
    auto text = *blocks_to_json(both);
    auto back = parse_blocks_json(text);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, both);
    EXPECT_EQ(*blocks_to_json(*back), text);
}

TEST(BlockJson, ReaderAcceptsOtherForms) {
    const std::vector<std::string> same = {
        "[" + kPlainBlock + "]",
        // pomodoro and part left out
        R"([{"id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","name":"Deep work","kind":"work","start":540,"end":600,)"
        R"("placement":"fixed","shortened":false}])",
        // other order, white space, an unknown member
        " [ {\"shortened\" : false, \"note\": {\"x\": [1, 2]}, \"end\":600, \"start\":540, \"kind\":\"work\",\n"
        "\"placement\":\"fixed\", \"name\":\"Deep work\", \"id\":\"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa\"} ]\n ",
        // array form
        R"([["aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","Deep work","work",540,600,"fixed",null,null,false]])",
    };
    for (const auto& text : same) {
        auto blocks = parse_blocks_json(text);
        ASSERT_TRUE(blocks.has_value()) << text;
        ASSERT_EQ(blocks->size(), 1u);
        EXPECT_EQ(blocks->front(), plain_block()) << text;
    }
    auto pomodoro = parse_blocks_json(
        R"([{"id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","name":"","kind":"personal","start":700,"end":10,)"
        R"("placement":"flexible","pomodoro":[50,10],"part":"first","shortened":true}])");
    ASSERT_TRUE(pomodoro.has_value());
    EXPECT_EQ(pomodoro->front().pomodoro, (Pomodoro{50, 10}));
    EXPECT_EQ(pomodoro->front().start, 700u);  // start after end is kept as it is
}

TEST(BlockJson, DamagedTextsAreInvalidRow) {
    auto with = [](const std::string& from, const std::string& to) {
        std::string s = "[" + kPlainBlock + "]";
        auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    const std::vector<std::string> bad = {
        "",
        "{}",
        "[" + kPlainBlock + "][]",
        with(R"("kind":"work")", R"("kind":"Work")"),
        with(R"("placement":"fixed")", R"("placement":"soft")"),
        with(R"("part":null)", R"("part":"third")"),
        with(R"("start":540)", R"("start":-1)"),
        with(R"("start":540)", R"("start":1.5)"),
        with(R"("start":540)", R"("start":5e2)"),
        with(R"("start":540)", R"("start":-0)"),
        with(R"("shortened":false)", R"("shortened":null)"),
        with(R"("name":"Deep work")", R"("name":null)"),
        with(R"("end":600)", R"("end":4294967296)"),
        with(R"("start":540,)", R"("start":540,"start":541,)"),
        with(R"("shortened":false)", R"("shortened":0)"),
        with(R"("name":"Deep work",)", ""),
        with(R"("id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa")", R"("id":"nope")"),
        with(R"("pomodoro":null)", R"("pomodoro":{"work_minutes":25})"),
        with(R"("pomodoro":null)", R"("pomodoro":[25])"),
        R"([["aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","Deep work","work",540,600,"fixed",null,false]])",
    };
    for (const auto& text : bad) {
        auto r = parse_blocks_json(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().kind(), StoreError::Kind::InvalidRow) << text;
    }
}

const CivilDate kDay{2026, 3, 7};

TEST(DayPlans, RevisionsAndOrigins) {
    auto db = test::memory_db();
    std::vector<Block> blocks{plain_block()};
    const Uuid routine = *Uuid::parse("cccccccc-cccc-4ccc-8ccc-cccccccccccc");
    ASSERT_TRUE(upsert_day_plan(db, kDay, 19815, blocks, PlanOrigin::from_routine(routine)));  // +05:30:15
    ASSERT_TRUE(upsert_day_plan(db, kDay, 19815, blocks, PlanOrigin::keep()));
    EXPECT_EQ(scalar(db, "SELECT revision FROM day_plans"), 2);
    EXPECT_EQ(scalar(db, "SELECT synced_revision FROM day_plans"), 0);
    EXPECT_EQ(scalar(db, "SELECT offset_minutes FROM day_plans"), 330);
    auto stored = read_stored_day_plan(db, kDay);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->routine_id, routine);
    EXPECT_FALSE((*stored)->edited);

    ASSERT_TRUE(upsert_day_plan(db, kDay, -10800, blocks, PlanOrigin::edited()));
    stored = read_stored_day_plan(db, kDay);
    EXPECT_EQ((*stored)->routine_id, std::nullopt);
    EXPECT_TRUE((*stored)->edited);
    ASSERT_TRUE(upsert_day_plan(db, kDay, -10800, blocks, PlanOrigin::keep()));
    EXPECT_TRUE((*read_stored_day_plan(db, kDay))->edited);

    ASSERT_TRUE(upsert_day_plan(db, {2026, 3, 8}, 0, {}, PlanOrigin::keep()));
    EXPECT_EQ(scalar(db, "SELECT edited FROM day_plans WHERE day = '2026-03-08'"), 0);

    auto unsynced = unsynced_day_plans(db);
    ASSERT_TRUE(unsynced.has_value());
    ASSERT_EQ(unsynced->size(), 2u);
    EXPECT_EQ((*unsynced)[0], (DayPlanRow{kDay, -10800, blocks, 4}));

    // A send marks the revision it sent; an edit made meanwhile stays unsynced, nothing goes down.
    ASSERT_TRUE(upsert_day_plan(db, kDay, -10800, blocks, PlanOrigin::keep()));
    ASSERT_TRUE(mark_day_plan_synced(db, kDay, 4));
    EXPECT_EQ(unsynced_day_plans(db)->size(), 2u);
    ASSERT_TRUE(mark_day_plan_synced(db, kDay, 5));
    ASSERT_TRUE(mark_day_plan_synced(db, kDay, 3));
    EXPECT_EQ(scalar(db, "SELECT synced_revision FROM day_plans WHERE day = '2026-03-07'"), 5);
    EXPECT_EQ(unsynced_day_plans(db)->size(), 1u);
    EXPECT_EQ(day_plans_between(db, kDay, kDay)->size(), 1u);
    EXPECT_EQ(day_plans_between(db, kDay, {2026, 3, 8})->size(), 2u);
}

TEST(DayPlans, DamagedRowsFailTheList) {
    const std::vector<std::pair<std::string, StoreError::Kind>> cases = {
        {"UPDATE day_plans SET offset_minutes = 1560", StoreError::Kind::InvalidRow},
        {"UPDATE day_plans SET offset_minutes = -1560", StoreError::Kind::InvalidRow},
        {"UPDATE day_plans SET offset_minutes = 4294967296", StoreError::Kind::Database},
        {"UPDATE day_plans SET day = '2026-02-30'", StoreError::Kind::InvalidRow},
        {"UPDATE day_plans SET blocks = '{}'", StoreError::Kind::InvalidRow},
        {"UPDATE day_plans SET blocks = x'5b5d'", StoreError::Kind::Database},
    };
    for (const auto& [sql, kind] : cases) {
        auto db = test::memory_db();
        ASSERT_TRUE(upsert_day_plan(db, kDay, 0, {}, PlanOrigin::keep()));
        ASSERT_TRUE(upsert_day_plan(db, {2026, 3, 8}, 0, {}, PlanOrigin::keep()));
        exec_ok(db, sql + " WHERE day = '2026-03-08'");
        auto r = unsynced_day_plans(db);
        ASSERT_FALSE(r.has_value()) << sql;
        EXPECT_EQ(r.error().kind(), kind) << sql;
    }
}

class Breaks : public ::testing::Test {
protected:
    static constexpr Millis k1000 = 1772877600000;  // 2026-03-07T10:00:00Z
    static constexpr Millis kMin = 60000;
    Uuid add(Millis start, Millis ends, std::optional<Millis> ended = {}, BreakKind kind = BreakKind::meal) {
        Uuid id = Uuid::random_v4();
        EXPECT_TRUE(insert_break(db, id, kind, start, ends));
        if (ended)
            exec_ok(db,
                    "UPDATE breaks SET ended_at = " + std::to_string(*ended) + " WHERE id = '" + id.to_string() + "'");
        return id;
    }
    Database db = test::memory_db();
};

TEST_F(Breaks, OverlapSeconds) {
    add(k1000 - 10 * kMin, k1000, k1000 + 20 * kMin);         // 09:50-10:20
    add(k1000 - 30 * kMin, k1000, k1000);                     // ended exactly at from
    add(k1000 + 40 * kMin, k1000, k1000 + 40 * kMin + 900);   // 0.9 s
    add(k1000 + 50 * kMin, k1000, k1000 + 50 * kMin + 1900);  // 1.9 s
    EXPECT_EQ(*breaks_overlapping(db, k1000, k1000 + 60 * kMin, k1000 + 60 * kMin), 1200 + 1);
    add(k1000 + 30 * kMin, k1000 + 45 * kMin);  // open since 10:30
    EXPECT_EQ(*breaks_overlapping(db, k1000, k1000 + 60 * kMin, k1000 + 45 * kMin), 1200 + 1 + 900);
    // Extreme bounds from a caller do not wrap.
    auto wide = breaks_overlapping(db, std::numeric_limits<Millis>::min(), std::numeric_limits<Millis>::max(),
                                   std::numeric_limits<Millis>::max());
    ASSERT_TRUE(wide.has_value());
    EXPECT_GT(*wide, 0);
}

TEST_F(Breaks, RevisionRules) {
    Uuid older = add(k1000, k1000 + 30 * kMin);
    Uuid newer = add(k1000 + kMin, k1000 + 30 * kMin, std::nullopt, BreakKind::pomodoro);
    auto open = read_open_break(db);
    ASSERT_TRUE(open && *open);
    EXPECT_EQ((*open)->id, newer);
    EXPECT_EQ((*open)->kind, BreakKind::pomodoro);
    EXPECT_EQ((*open)->ended_at, std::nullopt);

    ASSERT_TRUE(set_open_break_end(db, newer, k1000 + 40 * kMin));  // lengthening: no new revision
    EXPECT_EQ((*read_open_break(db))->revision, 1);
    EXPECT_EQ((*read_open_break(db))->ends_at, k1000 + 40 * kMin);
    EXPECT_TRUE(*mark_break_announced(db, newer));
    EXPECT_FALSE(*mark_break_announced(db, newer));

    ASSERT_TRUE(end_open_break(db, k1000 + 5 * kMin));
    EXPECT_EQ((*read_open_break(db))->id, older);
    auto unsynced = unsynced_breaks(db);
    ASSERT_EQ(unsynced->size(), 2u);
    EXPECT_EQ((*unsynced)[1],
              (BreakRow{newer, BreakKind::pomodoro, k1000 + kMin, k1000 + 40 * kMin, k1000 + 5 * kMin, 2}));
    ASSERT_TRUE(mark_break_synced(db, newer, 2));
    ASSERT_TRUE(mark_break_synced(db, newer, 1));
    EXPECT_EQ(scalar(db, "SELECT synced_revision FROM breaks WHERE id = '" + newer.to_string() + "'"), 2);
    EXPECT_EQ(unsynced_breaks(db)->size(), 1u);
    // Ending again changes nothing once the break is closed.
    ASSERT_TRUE(end_open_break(db, k1000 + 6 * kMin));
    ASSERT_TRUE(end_open_break(db, k1000 + 7 * kMin));
    EXPECT_EQ(scalar(db, "SELECT revision FROM breaks WHERE id = '" + older.to_string() + "'"), 2);
    EXPECT_FALSE(read_open_break(db)->has_value());
}

TEST_F(Breaks, DamagedRows) {
    add(k1000, k1000);
    exec_ok(db, "UPDATE breaks SET kind = 'Meal'");
    EXPECT_EQ(unsynced_breaks(db).error().kind(), StoreError::Kind::InvalidRow);
    exec_ok(db, "UPDATE breaks SET kind = 'meal', ended_at = 'soon'");
    EXPECT_EQ(unsynced_breaks(db).error().kind(), StoreError::Kind::Database);
}

TEST(Routines, RowsAndDays) {
    auto db = test::memory_db();
    const Uuid a = *Uuid::parse("11111111-1111-4111-8111-111111111111");
    Routine weekdays{a, "Weekdays", 0x1f, {plain_block()}};
    ASSERT_TRUE(save_routine(db, weekdays));
    ASSERT_TRUE(save_routine(db, {Uuid::random_v4(), "Never", 0, {}}));
    auto list = list_routines(db);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].name, "Never");
    EXPECT_EQ((*list)[1], weekdays);

    for (const char* days : {"256", "-1"}) {
        exec_ok(db, std::string("UPDATE routines SET days = ") + days + " WHERE name = 'Never'");
        auto bad = list_routines(db);
        ASSERT_FALSE(bad.has_value());
        ASSERT_EQ(bad.error().kind(), StoreError::Kind::Database);
        const DatabaseError* cause = bad.error().cause();
        ASSERT_TRUE(cause != nullptr);
        EXPECT_EQ(cause ? cause->kind : DatabaseError::Kind::Sqlite, DatabaseError::Kind::OutOfRange);
    }
    ASSERT_TRUE(delete_routine(db, a));
    exec_ok(db, "DELETE FROM routines");
    EXPECT_TRUE(list_routines(db)->empty());
}

TEST(Routines, ExchangeKeptAndWrittenInByteOrder) {
    auto parsed =
        parse_exchange(R"( {"extra":1, "blocks":{"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa":{"imported":)" + kPlainBlock +
                       R"(,"original":{"zeta":1,"Alpha":[1,{"b":2,"a":1}]},"x":0},)"
                       R"("0bbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb":[{},)" +
                       kPlainBlock +
                       R"(]},)"
                       R"("routine":{"b":true,"a":null},"file":{"format":"quenlor-routine"},"id":"r-1"} )");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->id, "r-1");
    ASSERT_EQ(parsed->blocks.size(), 2u);
    EXPECT_EQ(parsed->blocks.at(kBlockA).imported, plain_block());
    EXPECT_EQ(
        exchange_to_json(*parsed).value(),
        R"({"id":"r-1","file":{"format":"quenlor-routine"},"routine":{"a":null,"b":true},"blocks":{)"
        R"("0bbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb":{"original":{},"imported":)" +
            kPlainBlock +
            R"(},)"
            R"("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa":{"original":{"Alpha":[1,{"b":2,"a":1}],"zeta":1},"imported":)" +
            kPlainBlock + "}}}");

    EXPECT_EQ(exchange_to_json(*parse_exchange("{}")).value(), "{}");
    EXPECT_EQ(exchange_to_json(*parse_exchange(R"({"other":[1],"id":null})")).value(), "{}");
    for (const std::string& bad : {
             std::string(R"({"blocks":{"not-a-uuid":{"original":{},"imported":)") + kPlainBlock + "}}}",
             std::string(R"({"blocks":{"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa":{"original":{}}}})"),
             std::string(R"({"file":[]})"),
             std::string(R"({"file":null})"),  // only "id" may be null
             std::string(R"({"blocks":null})"),
             std::string(R"({"id":"a","id":"b"})"),
             std::string(
                 R"({"blocks":{"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa":{"original":{},"original":{},"imported":)") +
                 kPlainBlock + "}}}",
             std::string("[]"),
         }) {
        auto r = parse_exchange(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().kind(), StoreError::Kind::InvalidRow);
    }
}

// A block key given twice in a saved exchange record: the later origin stands, and the row
// still reads, in the database file as in memory.
TEST(Routines, RepeatedBlockKeyInExchangeTakesTheLaterOrigin) {
    test::TempDir dir;
    const std::string key = kBlockA.to_string();
    const std::string exchange = R"({"blocks":{")" + key + R"(":{"original":{"n":1}},")" + key +
                                 R"(":{"original":{"n":2},"imported":)" + kPlainBlock + "}}}";
    {
        auto db = open_database_file(dir.path());
        ASSERT_TRUE(db.has_value());
        exec_ok(*db,
                "INSERT INTO routines (id, name, days, blocks, exchange) VALUES "
                "('11111111-1111-4111-8111-111111111111', 'Imported', 1, '[]', '" +
                    exchange + "')");
    }
    auto db = open_database_file(dir.path());
    ASSERT_TRUE(db.has_value());
    auto rows = list_routines_for_export(*db);
    ASSERT_TRUE(rows.has_value()) << rows.error().diagnostic();
    ASSERT_EQ(rows->size(), 1u);
    ASSERT_TRUE((*rows)[0].exchange.has_value());
    const auto& origins = (*rows)[0].exchange->blocks;
    ASSERT_EQ(origins.size(), 1u);
    EXPECT_EQ(json::write(json::Value(origins.at(kBlockA).original)), R"({"n":2})");
    EXPECT_EQ(origins.at(kBlockA).imported, plain_block());
}

TEST(Routines, ImportReplacesExchangeAndHandSaveKeepsIt) {
    auto db = test::memory_db();
    const Uuid a = *Uuid::parse("11111111-1111-4111-8111-111111111111");
    Exchange kept;
    kept.id = "from-file";
    std::vector<RoutineWithExchange> imported{{{a, "Imported", 127, {}}, kept},
                                              {{Uuid::random_v4(), "Bare", 1, {}}, {}}};
    ASSERT_TRUE(save_imported_routines(db, imported));
    ASSERT_TRUE(save_routine(db, {a, "Renamed", 3, {plain_block()}}));
    auto rows = list_routines_for_export(db);
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].routine.name, "Bare");
    EXPECT_EQ((*rows)[0].exchange, Exchange{});
    EXPECT_EQ((*rows)[1].routine, (Routine{a, "Renamed", 3, {plain_block()}}));
    EXPECT_EQ((*rows)[1].exchange, kept);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM routines WHERE exchange = '{}'"), 1);
}

// Writers refuse what the readers would refuse, so no saved row fails every later read.
TEST(Routines, WritesTheReadersWouldRefuseAreRefused) {
    auto db = test::memory_db();
    const std::string sentence =
        "This plan is too large to save. Use shorter block names, or import a smaller routine file.";
    Block huge = plain_block();
    huge.name.assign(5u << 20, 'n');
    auto plan = upsert_day_plan(db, {2026, 12, 14}, 3600, std::vector<Block>{huge}, PlanOrigin{});
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().kind(), StoreError::Kind::TooLargeToSave);
    EXPECT_EQ(plan.error().display(), sentence);
    EXPECT_FALSE(save_routine(db, {Uuid::random_v4(), "Huge", 1, {huge}}));
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM day_plans"), 0);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM routines"), 0);

    // A kept member nested as deep as the reader takes is saved; one level more is refused.
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto with_kept = [&](int levels) {
        Exchange e;
        e.blocks[plain_block().id] =
            BlockOrigin{{{"deep", json::parse_strict(nested(levels), {1u << 20, 1000}).value()}}, plain_block()};
        return std::vector<RoutineWithExchange>{{{Uuid::random_v4(), "Imported", 1, {}}, e}};
    };
    ASSERT_TRUE(save_imported_routines(db, with_kept(61)));
    auto deep = save_imported_routines(db, with_kept(62));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().display(), sentence);
    EXPECT_EQ(scalar(db, "SELECT COUNT(*) FROM routines"), 1);
    EXPECT_TRUE(list_routines_for_export(db));
}

}  // namespace
}  // namespace qv
