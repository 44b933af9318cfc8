#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "plan/wire/routine_file.hpp"

namespace qv::wire {
namespace {

std::string file_of(const std::string& routines) {
    return R"({"format":"quenlor-routine","version":1,"routines":[)" + routines + "]}";
}

// One routine on the given days with the given blocks.
std::string routine(const std::string& blocks, const std::string& days = R"(["mon"])", const std::string& extra = "",
                    const std::string& id = "r1", const std::string& name = "Week") {
    return fmt::format(R"({{"id":"{}","name":"{}","days":{},"blocks":[{}]{}}})", id, name, days, blocks, extra);
}

std::string flexible(const std::string& name, int minutes, const std::string& extra = "") {
    return fmt::format(R"({{"name":"{}","category":"work","placement":"flexible","minutes":{}{}}})", name, minutes,
                       extra);
}

std::string fixed(const std::string& name, const std::string& start, const std::string& end,
                  const std::string& extra = "") {
    return fmt::format(R"({{"name":"{}","category":"work","placement":"fixed","start":"{}","end":"{}"{}}})", name,
                       start, end, extra);
}

// "name hh:mm-hh:mm" per block, routines separated by " | ".
std::string summary(const std::vector<ImportedRoutine>& routines) {
    std::string out;
    for (const auto& r : routines) {
        if (!out.empty()) out += " | ";
        out += r.routine.name + ":";
        for (const auto& b : r.routine.blocks)
            out +=
                fmt::format(" {} {:02}:{:02}-{:02}:{:02}", b.name, b.start / 60, b.start % 60, b.end / 60, b.end % 60);
    }
    return out;
}

std::string problems(const std::string& text) {
    auto r = parse_routine_file(text, {});
    if (r) return "accepted: " + summary(*r);
    return json::write(to_json(r.error()));
}

std::string accepted(const std::string& text) {
    auto r = parse_routine_file(text, {});
    if (!r) return "refused: " + json::write(to_json(r.error()));
    return summary(*r);
}

TEST(RoutineFile, ClockTexts) {
    EXPECT_EQ(parse_clock_time("00:00"), 0u);
    EXPECT_EQ(parse_clock_time("09:05"), 545u);
    EXPECT_EQ(parse_clock_time("23:59"), 1439u);
    for (const char* bad : {"9:00", "09:00:00", " 09:00", "09:00 ", "24:00", "+9:05", "09:60", "0a:00", ""})
        EXPECT_FALSE(parse_clock_time(bad)) << bad;
    EXPECT_EQ(weekday_names(0b1000101), (std::vector<std::string_view>{"mon", "wed", "sun"}));
}

TEST(RoutineFile, FileLevelRefusals) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"not json", R"({"kind":"notJson"})"},
        {R"({"a":1,"a":2})", R"({"kind":"notJson"})"},
        {"[]", R"({"kind":"notRoutineFile"})"},
        {R"({"version":1,"routines":[]})", R"({"kind":"notRoutineFile"})"},
        {R"({"format":"Quenlor-routine","version":1,"routines":[]})", R"({"kind":"notRoutineFile"})"},
        {R"({"format":"quenlor-routine","routines":[]})", R"({"kind":"notRoutineFile"})"},
        {R"({"format":"quenlor-routine","version":2,"routines":[]})", R"({"kind":"unsupportedVersion","version":"2"})"},
        {R"({"format":"quenlor-routine","version":1.0,"routines":[]})",
         R"({"kind":"unsupportedVersion","version":"1.0"})"},
        {R"({"format":"quenlor-routine","version":"1","routines":[]})",
         R"({"kind":"unsupportedVersion","version":"\"1\""})"},
        {R"({"format":"quenlor-routine","version":1})",
         R"({"kind":"invalid","problems":[{"routine":null,"block":null,"issue":{"code":"missing","field":"routines"}}]})"},
        {R"({"format":"quenlor-routine","version":1,"routines":{}})",
         R"({"kind":"invalid","problems":[{"routine":null,"block":null,"issue":{"code":"wrongType","field":"routines"}}]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(problems(c.text), c.expected) << c.text;
    EXPECT_EQ(accepted(file_of("")), "");
}

TEST(RoutineFile, ListLimitsStopExaminingTheList) {
    std::string fifty, fifty_one_bad;
    for (int i = 0; i < 50; ++i) {
        const char* days[] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
        fifty += (i ? "," : "") + routine(flexible("b", 30), i < 7 ? fmt::format(R"(["{}"])", days[i]) : "[]", "",
                                          fmt::format("r{}", i), fmt::format("R{:02}", i));
        fifty_one_bad += (i ? "," : "") + std::string("7");
    }
    auto ok = parse_routine_file(file_of(fifty), {});
    ASSERT_TRUE(ok) << json::write(to_json(ok.error()));
    EXPECT_EQ(ok->size(), 50u);
    EXPECT_EQ(
        problems(file_of(fifty_one_bad + ",7")),
        R"({"kind":"invalid","problems":[{"routine":null,"block":null,"issue":{"code":"tooManyRoutines","maximum":50}}]})");

    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += (i ? "," : "") + flexible(fmt::format("b{}", i), 1);
    EXPECT_TRUE(parse_routine_file(file_of(routine(hundred)), {}));
    EXPECT_EQ(
        problems(file_of(routine(hundred + ",7"))),
        R"({"kind":"invalid","problems":[{"routine":"Week","block":null,"issue":{"code":"tooManyBlocks","maximum":100}}]})");
}

TEST(RoutineFile, EveryProblemIsListedWithItsLabels) {
    struct Case {
        std::string routines;
        std::string expected;  // the problems list
    };
    const std::string name80(80, 'n');
    const std::vector<Case> cases = {
        {"7", R"([{"routine":"#1","block":null,"issue":{"code":"wrongType","field":"routine"}}])"},
        {R"({"name":"  ","days":[],"blocks":[]})",
         R"([{"routine":"#1","block":null,"issue":{"code":"missing","field":"id"}},)"
         R"({"routine":"#1","block":null,"issue":{"code":"emptyName"}}])"},
        {R"({"id":" x ","name":"N","days":3,"blocks":{}})",
         R"([{"routine":"N","block":null,"issue":{"code":"wrongType","field":"days"}},)"
         R"({"routine":"N","block":null,"issue":{"code":"wrongType","field":"blocks"}}])"},
        {R"({"id":"","name":")" + name80 + R"(n","days":["mon","Mon","mon",3],"blocks":[],"dayStart":"8:00"})",
         R"([{"routine":")" + name80 +
             R"(n","block":null,"issue":{"code":"emptyId"}},)"
             R"({"routine":")" +
             name80 +
             R"(n","block":null,"issue":{"code":"nameTooLong"}},)"
             R"({"routine":")" +
             name80 +
             R"(n","block":null,"issue":{"code":"unknownDay","day":"Mon"}},)"
             R"({"routine":")" +
             name80 +
             R"(n","block":null,"issue":{"code":"repeatedDay","day":"mon"}},)"
             R"({"routine":")" +
             name80 +
             R"(n","block":null,"issue":{"code":"wrongType","field":"days"}},)"
             R"({"routine":")" +
             name80 + R"(n","block":null,"issue":{"code":"badTime","field":"dayStart"}}])"},
        // Block member problems, each with the routine and block labels.
        {routine(
             R"(7,{"id":" b2 ","category":7,"placement":"Fixed","start":"9:00"},)"
             R"({"name":"P","category":"work","placement":"flexible","pomodoro":{"focusMinutes":0,"breakMinutes":"5","count":1441}},)"
             R"({"name":"Q","category":"meal","placement":"fixed","pomodoro":[]},)"
             R"({"name":"S","category":"work","placement":"soft","pomodoro":{}})"),
         R"([{"routine":"Week","block":"#1","issue":{"code":"wrongType","field":"block"}},)"
         R"({"routine":"Week","block":"b2","issue":{"code":"missing","field":"name"}},)"
         R"({"routine":"Week","block":"b2","issue":{"code":"unknownCategory","category":"7"}},)"
         R"({"routine":"Week","block":"b2","issue":{"code":"unknownPlacement","placement":"Fixed"}},)"
         R"({"routine":"Week","block":"b2","issue":{"code":"badTime","field":"start"}},)"
         R"({"routine":"Week","block":"P","issue":{"code":"outOfRange","field":"focusMinutes","minimum":1,"maximum":1440}},)"
         R"({"routine":"Week","block":"P","issue":{"code":"wrongType","field":"breakMinutes"}},)"
         R"({"routine":"Week","block":"P","issue":{"code":"outOfRange","field":"count","minimum":1,"maximum":1440}},)"
         R"({"routine":"Week","block":"Q","issue":{"code":"wrongType","field":"pomodoro"}},)"
         R"({"routine":"Week","block":"Q","issue":{"code":"missingStart"}},)"
         R"({"routine":"Week","block":"S","issue":{"code":"missing","field":"focusMinutes"}},)"
         R"({"routine":"Week","block":"S","issue":{"code":"missing","field":"breakMinutes"}},)"
         R"({"routine":"Week","block":"S","issue":{"code":"missingStart"}}])"},
        // Length and placing problems, only for otherwise good blocks.
        {routine(fixed("A", "10:00", "09:00") + "," + fixed("B", "10:00", "10:00") + "," +
                 R"({"name":"C","category":"work","placement":"flexible"},)" + flexible("D", 0) + "," +
                 flexible("E", 1441) + R"(,{"name":"F","category":"work","placement":"flexible","minutes":5.0},)" +
                 fixed("G", "22:00", "23:00", R"(,"minutes":120)") + "," + flexible("H", 1440) + "," +
                 R"({"name":"I","category":"work","placement":"flexible","minutes":-5})"),
         R"([{"routine":"Week","block":"A","issue":{"code":"endBeforeStart"}},)"
         R"({"routine":"Week","block":"B","issue":{"code":"endBeforeStart"}},)"
         R"({"routine":"Week","block":"C","issue":{"code":"missingLength"}},)"
         R"({"routine":"Week","block":"D","issue":{"code":"outOfRange","field":"minutes","minimum":1,"maximum":1440}},)"
         R"({"routine":"Week","block":"E","issue":{"code":"outOfRange","field":"minutes","minimum":1,"maximum":1440}},)"
         R"({"routine":"Week","block":"F","issue":{"code":"wrongType","field":"minutes"}},)"
         R"({"routine":"Week","block":"G","issue":{"code":"crossesMidnight"}},)"
         R"({"routine":"Week","block":"H","issue":{"code":"crossesMidnight"}},)"
         R"({"routine":"Week","block":"I","issue":{"code":"wrongType","field":"minutes"}}])"},
        // A whole number beyond 64 bits is out of range; negative or in exponent form it is
        // still of the wrong type.
        {routine(R"({"name":"J","category":"work","placement":"flexible","minutes":18446744073709551616},)"
                 R"({"name":"K","category":"work","placement":"flexible","minutes":-18446744073709551616},)"
                 R"({"name":"L","category":"work","placement":"flexible","minutes":1e30},)"
                 R"({"name":"M","category":"work","placement":"flexible","minutes":30,)"
                 R"("pomodoro":{"focusMinutes":99999999999999999999999,"breakMinutes":5}},)"
                 R"({"name":"N","category":"work","placement":"flexible","minutes":1)" +
                 std::string(400, '0') + "}"),
         R"([{"routine":"Week","block":"J","issue":{"code":"outOfRange","field":"minutes","minimum":1,"maximum":1440}},)"
         R"({"routine":"Week","block":"K","issue":{"code":"wrongType","field":"minutes"}},)"
         R"({"routine":"Week","block":"L","issue":{"code":"wrongType","field":"minutes"}},)"
         R"({"routine":"Week","block":"M","issue":{"code":"outOfRange","field":"focusMinutes","minimum":1,"maximum":1440}},)"
         R"({"routine":"Week","block":"N","issue":{"code":"outOfRange","field":"minutes","minimum":1,"maximum":1440}}])"},
        // A fixed block before the cursor overlaps; the flexible one took 09:00-10:00.
        {routine(flexible("A", 60) + "," + fixed("B", "09:00", "10:00")),
         R"([{"routine":"Week","block":"B","issue":{"code":"overlaps"}}])"},
        // Across routines: duplicate ids and weekdays, only among routines without problems.
        {routine(flexible("a", 30), R"(["wed"])", "", "morning", "One") + "," +
             routine(flexible("a", 30), R"(["wed","thu"])", "", "morning", "Two") + "," +
             routine(flexible("a", 30), R"(["wed"])", "", "x", "Three") + "," +
             routine("7", R"(["thu"])", "", "x", "Bad") + "," +
             routine(flexible("a", 30), R"(["thu"])", "", "x", "Four"),
         R"([{"routine":"Bad","block":"#1","issue":{"code":"wrongType","field":"block"}},)"
         R"({"routine":"Two","block":null,"issue":{"code":"duplicateId"}},)"
         R"({"routine":"Two","block":null,"issue":{"code":"dayInTwoRoutines","day":"wed"}},)"
         R"({"routine":"Three","block":null,"issue":{"code":"dayInTwoRoutines","day":"wed"}},)"
         R"({"routine":"Four","block":null,"issue":{"code":"duplicateId"}},)"
         R"({"routine":"Four","block":null,"issue":{"code":"dayInTwoRoutines","day":"thu"}}])"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(problems(file_of(c.routines)), R"({"kind":"invalid","problems":)" + c.expected + "}") << c.routines;
}

TEST(RoutineFile, PlacesBlocksOnTheDayCursor) {
    struct Case {
        std::string routines;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {routine(flexible("A", 90) + "," + flexible("B", 30)), "Week: A 08:00-09:30 B 09:30-10:00"},
        // No dayStart: the cursor starts at the first fixed block's start.
        {routine(fixed("B", "11:00", "12:00") + "," + flexible("A", 60)), "Week: B 11:00-12:00 A 12:00-13:00"},
        {routine(flexible("A", 30), R"([])", R"(,"dayStart":"06:15")"), "Week: A 06:15-06:45"},
        {routine(fixed("A", "08:00", "09:00") + "," + flexible("B", 30, R"(,"start":"07:00")")),
         "Week: A 08:00-09:00 B 09:00-09:30"},
        {routine(fixed("A", "08:00", "09:00") + "," + flexible("B", 30, R"(,"start":"10:00")")),
         "Week: A 08:00-09:00 B 10:00-10:30"},
        {routine(fixed("A", "22:00", "23:59")), "Week: A 22:00-23:59"},
        {routine(fixed("A", "10:00", "12:00", R"(,"minutes":30)")), "Week: A 10:00-10:30"},
        {routine(
             R"({"name":"P","category":"work","placement":"flexible","pomodoro":{"focusMinutes":25,"breakMinutes":5,"longBreakMinutes":15,"longBreakEvery":4,"count":4}},)"
             R"({"name":"Q","category":"work","placement":"flexible","pomodoro":{"focusMinutes":25,"breakMinutes":5,"longBreakMinutes":15,"longBreakEvery":4,"count":5}},)"
             R"({"name":"R","category":"work","placement":"flexible","pomodoro":{"focusMinutes":25,"breakMinutes":5,"longBreakMinutes":15,"count":4}},)"
             R"({"name":"S","category":"work","placement":"flexible","pomodoro":{"focusMinutes":25,"breakMinutes":5,"count":1}})"),
         "Week: P 08:00-09:55 Q 09:55-12:30 R 12:30-14:25 S 14:25-14:50"},
        {routine(R"({"name":" Lunch ","category":"rest","placement":"soft","start":"12:00","end":"13:00"})", R"([])",
                 "", " ", "  Name  "),
         "Name: Lunch 12:00-13:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(accepted(file_of(c.routines)), c.expected) << c.routines;
    // A fixed block that starts where the flexible one ended is fine; one minute earlier overlaps.
    EXPECT_EQ(
        accepted(file_of(
            routine(flexible("A", 60) + "," + fixed("B", "09:00", "10:00") + "," + fixed("C", "08:59", "09:30")))),
        R"(refused: {"kind":"invalid","problems":[{"routine":"Week","block":"B","issue":{"code":"overlaps"}},{"routine":"Week","block":"C","issue":{"code":"overlaps"}}]})");
}

TEST(RoutineFile, KindsNotesPomodoroAndIdentifiers) {
    const std::string text = file_of(
        routine(
            R"({"name":"Lunch","category":"rest","placement":"soft","start":"12:00","minutes":45,"color":"red"},)"
            R"({"name":"Focus","category":"work","placement":"flexible","minutes":50,"pomodoro":{"focusMinutes":25,"breakMinutes":5},"x-teams":{"id":"AAAAAAAA-AAAA-4AAA-8AAA-AAAAAAAAAAAA","part":"second","shortened":true}},)"
            R"({"name":"Meal pomodoro","category":"meal","placement":"flexible","minutes":30,"pomodoro":{"focusMinutes":25,"breakMinutes":5}},)"
            R"({"name":"Long","category":"work","placement":"flexible","minutes":30,"pomodoro":{"focusMinutes":150,"breakMinutes":5}},)"
            R"({"name":"Twin","category":"work","placement":"flexible","minutes":30,"x-teams":{"id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","part":null,"shortened":1}})",
            R"(["sun","mon"])", R"(,"dayStart":"07:00","zeta":{"b":1,"a":2})", "ABCDEF01-2345-4789-8BCD-EF0123456789") +
        "," + routine(flexible("x", 10), "[]", "", "0bcdef01-2345-4789-8bcd-ef0123456789", "Other"));
    auto r = parse_routine_file(text, {});
    ASSERT_TRUE(r) << json::write(to_json(r.error()));
    ASSERT_EQ(r->size(), 2u);
    const auto& first = (*r)[0];
    EXPECT_EQ(first.routine.days, 0b1000001);
    // An upper-case UUID is not the canonical text: it is kept and a new identifier made.
    EXPECT_EQ(first.exchange.id, "ABCDEF01-2345-4789-8BCD-EF0123456789");
    EXPECT_NE(first.routine.id.to_string(), "abcdef01-2345-4789-8bcd-ef0123456789");
    EXPECT_FALSE((*r)[1].exchange.id);
    EXPECT_EQ((*r)[1].routine.id.to_string(), "0bcdef01-2345-4789-8bcd-ef0123456789");
    EXPECT_EQ(json::write(json::Value(first.exchange.routine)), R"({"dayStart":"07:00","zeta":{"b":1,"a":2}})");

    const auto& b = first.routine.blocks;
    ASSERT_EQ(b.size(), 5u);
    EXPECT_EQ(b[0].kind, BlockKind::personal);
    EXPECT_EQ(b[0].placement, Placement::fixed);
    EXPECT_EQ(b[1].id.to_string(), "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
    EXPECT_EQ(b[1].part, BlockPart::second);
    EXPECT_TRUE(b[1].shortened);
    EXPECT_EQ(b[1].pomodoro, (Pomodoro{25, 5}));
    EXPECT_FALSE(b[2].pomodoro);
    EXPECT_FALSE(b[3].pomodoro);
    // The same x-teams id twice in one routine: the second block gets a new one.
    EXPECT_NE(b[4].id, b[1].id);
    EXPECT_FALSE(b[4].shortened);
    std::string notes;
    for (const auto& n : first.notes) notes += json::write(to_json(n));
    EXPECT_EQ(notes, R"({"code":"restAsPersonal","block":"Lunch"}{"code":"softAsFixed","block":"Lunch"})"
                     R"({"code":"pomodoroNotUsed","block":"Meal pomodoro"}{"code":"pomodoroNotUsed","block":"Long"})");
    // The origin keeps the block as written, less x-teams.
    const auto& origin = first.exchange.blocks.at(b[1].id);
    EXPECT_FALSE(origin.original.contains("x-teams"));
    EXPECT_EQ(origin.original.at("minutes"), 50);
    EXPECT_EQ(origin.imported, b[1]);
    EXPECT_EQ(first.exchange.blocks.at(b[0].id).original.at("color"), "red");
}

TEST(RoutineFile, FileMembersGoWithTheFirstRoutineAndStoredIdsAreReused) {
    const std::string text = R"({"format":"quenlor-routine","version":1,"tool":{"v":2},"routines":[)" +
                             routine(flexible("a", 30), "[]", "", "morning", "Morning") + "," +
                             routine(flexible("a", 30), "[]", "", "evening", "Evening") + "]}";
    RoutineWithExchange stored{Routine{Uuid::random_v4(), "Old morning", 1, {}}, Exchange{"morning", {}, {}, {}}};
    auto r = parse_routine_file(text, std::span(&stored, 1));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[0].routine.id, stored.routine.id);
    EXPECT_EQ((*r)[0].replaces, "Old morning");
    EXPECT_EQ(json::write(json::Value((*r)[0].exchange.file)), R"({"tool":{"v":2}})");
    EXPECT_TRUE((*r)[1].exchange.file.empty());
    EXPECT_FALSE((*r)[1].replaces);
    EXPECT_NE((*r)[1].routine.id, stored.routine.id);
}

// A routine named by its identifier's text and one named by the text it was imported under are
// the same stored routine: the second is a duplicate, not a second routine that overwrites it.
TEST(RoutineFile, TwoNamesOfOneStoredRoutineAreADuplicate) {
    RoutineWithExchange stored{Routine{Uuid::random_v4(), "Old morning", 1, {}}, Exchange{"morning", {}, {}, {}}};
    const std::string text = file_of(routine(flexible("a", 30), "[]", "", stored.routine.id.to_string(), "By id") +
                                     "," + routine(flexible("a", 30), "[]", "", "morning", "By text"));
    auto r = parse_routine_file(text, std::span(&stored, 1));
    ASSERT_FALSE(r);
    EXPECT_EQ(json::write(to_json(r.error())),
              R"({"kind":"invalid","problems":[{"routine":"By text","block":null,"issue":{"code":"duplicateId"}}]})");
}

// Written out and read back as a re-import, every routine is what it was; whatever the first
// export wrote, kept members included, a second writes the same.
void expect_round_trip(const std::vector<RoutineWithExchange>& rows, const std::string& context) {
    auto written = write_routine_file(rows);
    ASSERT_TRUE(written) << context;
    auto again = parse_routine_file(*written, rows);
    ASSERT_TRUE(again) << json::write(to_json(again.error())) << "\n" << *written;
    ASSERT_EQ(again->size(), rows.size());
    std::vector<RoutineWithExchange> rows_again;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        EXPECT_EQ((*again)[k].routine, rows[k].routine) << *written;
        rows_again.push_back({(*again)[k].routine, (*again)[k].exchange});
    }
    auto rewritten = write_routine_file(rows_again);
    ASSERT_TRUE(rewritten) << *written;
    ASSERT_EQ(*rewritten, *written) << context;
}

// Mutated files never crash the reader, and each gives either routines or a refusal; what
// it accepts writes out and reads back the same.
TEST(RoutineFile, MutatedFilesGiveARoutineOrAProblem) {
    const std::string seed =
        R"({"format":"quenlor-routine","version":1,"k":[1,{"a":null}],"n":[-0,7],"routines":[)" +
        routine(
            fixed("Desk", "09:00", "10:30") + "," +
                R"({"name":"Pomo","category":"work","placement":"flexible","pomodoro":{"focusMinutes":25,"breakMinutes":5,"count":3},"x-teams":{"id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","part":"first","shortened":false}},)" +
                R"({"name":"Lunch","category":"rest","placement":"soft","start":"12:00","minutes":45})",
            R"(["mon","tue"])", R"(,"dayStart":"08:30")") +
        "," + routine(flexible("x", 20), R"(["fri"])", "", "r2", "Friday") + "]}";
    ASSERT_TRUE(parse_routine_file(seed, {}));
    std::mt19937 rng(20261221);
    const std::string alphabet = "{}[]\":,0123456789-.e truefalsnl\\abc:x";
    int accepted_count = 0;
    for (int i = 0; i < 4000; ++i) {
        std::string t = seed;
        const int edits = 1 + static_cast<int>(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            const std::size_t at = rng() % t.size();
            switch (rng() % 4) {
            case 0: t[at] = alphabet[rng() % alphabet.size()]; break;
            case 1: t.erase(at, 1 + rng() % 12); break;
            case 2: t.insert(at, std::string(1, alphabet[rng() % alphabet.size()])); break;
            default: {
                // Push a number past its limits.
                const auto digit = t.find_first_of("0123456789", at);
                if (digit != std::string::npos) t.insert(digit, std::to_string(rng() % 100000));
            }
            }
        }
        auto r = parse_routine_file(t, {});
        if (!r) {
            if (r.error().kind == ImportErrorKind::invalid) {
                EXPECT_FALSE(r.error().problems.empty()) << t;
            }
            continue;
        }
        ++accepted_count;
        std::vector<RoutineWithExchange> rows;
        for (const auto& ir : *r) rows.push_back({ir.routine, ir.exchange});
        expect_round_trip(rows, t);
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(accepted_count, 0);
}

// Routines made or edited in the agent: any set of blocks that do not overlap, whatever their
// placement, comes back from its own export where it was.
TEST(RoutineFile, AgentRoutinesComeBackWhereTheyAre) {
    auto block = [](std::string name, std::uint32_t start, std::uint32_t end, Placement placement) {
        return Block{Uuid::random_v4(), std::move(name), BlockKind::work, start, end, placement, {}, {}, false};
    };
    auto agent_made = [](Routine r) { return RoutineWithExchange{std::move(r), std::nullopt}; };
    // A flexible block before the first fixed one; a lone flexible block before 08:00; a
    // routine from a file whose "dayStart" an edit has passed.
    Exchange kept_day_start;
    kept_day_start.routine["dayStart"] = "08:30";
    std::vector<std::vector<RoutineWithExchange>> sets = {
        {agent_made({Uuid::random_v4(),
                     "Week",
                     1,
                     {block("Prep", 540, 600, Placement::flexible), block("Meeting", 660, 720, Placement::fixed)}})},
        {agent_made({Uuid::random_v4(), "Early", 2, {block("Run", 450, 510, Placement::flexible)}})},
        {{{Uuid::random_v4(), "Edited", 4, {block("Mail", 420, 450, Placement::flexible)}}, kept_day_start}},
        // Gaps before flexible blocks: between two of them, and after a fixed one.
        {agent_made({Uuid::random_v4(),
                     "Gaps",
                     8,
                     {block("Focus", 540, 600, Placement::flexible), block("Review", 780, 840, Placement::flexible),
                      block("Call", 900, 960, Placement::fixed), block("Wrap", 1020, 1080, Placement::flexible)}})},
    };
    std::mt19937 rng(20261227);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    for (int i = 0; i < 3000; ++i) {
        std::vector<RoutineWithExchange> rows;
        const std::uint32_t routines = 1 + pick(3);
        for (std::uint32_t k = 0; k < routines; ++k) {
            Routine r{Uuid::random_v4(), fmt::format("R{}", k), 0, {}};
            std::uint32_t at = pick(720);
            const std::uint32_t count = pick(6);
            for (std::uint32_t q = 0; q < count; ++q) {
                const std::uint32_t start = at + (pick(3) == 0 ? 0 : pick(120));
                const std::uint32_t end = start + 1 + pick(180);
                if (end > 1439) break;
                Block b = block(fmt::format("B{}", q), start, end, pick(2) ? Placement::fixed : Placement::flexible);
                b.kind = static_cast<BlockKind>(pick(3));
                if (b.kind == BlockKind::work && pick(3) == 0) b.pomodoro = Pomodoro{5 + pick(116), 1 + pick(60)};
                if (pick(4) == 0) b.part = pick(2) ? BlockPart::first : BlockPart::second;
                b.shortened = pick(4) == 0;
                r.blocks.push_back(std::move(b));
                at = end;
            }
            std::optional<Exchange> ex;
            if (pick(3) == 0) {
                ex.emplace();
                const std::uint32_t hour = pick(24);
                ex->routine["dayStart"] = fmt::format("{:02}:{:02}", hour, pick(60));
            }
            rows.push_back({std::move(r), std::move(ex)});
        }
        // One routine per weekday in a file.
        for (std::uint32_t day = 0; day < 7; ++day) {
            auto& days = rows[pick(static_cast<std::uint32_t>(rows.size()))].routine.days;
            if (pick(2)) days = static_cast<std::uint8_t>(days | (1u << day));
        }
        sets.push_back(std::move(rows));
    }
    for (const auto& rows : sets) {
        expect_round_trip(rows, rows.front().routine.name);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace qv::wire
