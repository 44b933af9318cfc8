#include <gtest/gtest.h>

#include "plan/wire/routine_file.hpp"
#include "store/routines.hpp"

namespace qv::wire {
namespace {

const Uuid kA = *Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");
const Uuid kB = *Uuid::parse("bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb");
const Uuid kR = *Uuid::parse("0c0c0c0c-0c0c-4c0c-8c0c-0c0c0c0c0c0c");

std::vector<RoutineWithExchange> import_rows(const std::string& text) {
    auto r = parse_routine_file(text, {});
    EXPECT_TRUE(r) << (r ? "" : json::write(to_json(r.error())));
    std::vector<RoutineWithExchange> rows;
    if (r)
        for (auto& ir : *r) rows.push_back({ir.routine, ir.exchange});
    return rows;
}

TEST(RoutineFileWriter, AgentMadeRoutineInItsExactLayout) {
    Routine r{kR, "Büro", 0, {}};
    r.blocks.push_back({kB, "Late", BlockKind::meal, 1380, 1440, Placement::flexible, {}, BlockPart::first, true});
    r.blocks.push_back({kA, "Focus", BlockKind::work, 540, 600, Placement::fixed, Pomodoro{25, 5}, {}, false});
    const RoutineWithExchange row{r, std::nullopt};
    auto text = write_routine_file(std::span(&row, 1));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({
  "format": "quenlor-routine",
  "version": 1,
  "routines": [
    {
      "id": "0c0c0c0c-0c0c-4c0c-8c0c-0c0c0c0c0c0c",
      "name": "Büro",
      "days": [],
      "blocks": [
        {
          "name": "Focus",
          "category": "work",
          "placement": "fixed",
          "start": "09:00",
          "end": "10:00",
          "pomodoro": {
            "breakMinutes": 5,
            "focusMinutes": 25
          },
          "x-teams": {
            "id": "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
            "part": null,
            "shortened": false
          }
        },
        {
          "name": "Late",
          "category": "meal",
          "placement": "flexible",
          "start": "23:00",
          "end": "24:00",
          "x-teams": {
            "id": "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb",
            "part": "first",
            "shortened": true
          }
        }
      ]
    }
  ]
})");
    // The end 24:00 that the writer needs is no clock text for the reader.
    auto back = parse_routine_file(*text, {});
    ASSERT_FALSE(back);
    EXPECT_EQ(back.error().problems.at(0).issue, (ImportIssue{IssueCode::badTime, "end", 0, 0, {}}));
}

TEST(RoutineFileWriter, KeptMembersComeBackAndSecondWriteIsByteIdentical) {
    const std::string file =
        R"({"format":"quenlor-routine","version":1,"zz":[{"b":1,"a":{"d":1,"c":2}}],"aa":true,)"
        R"("routines":[{"id":"ABCDEF01-2345-4789-8BCD-EF0123456789","name":"Week","days":["tue","mon"],)"
        R"("zeta":1,"dayStart":"07:30","blocks":[)"
        R"({"name":"Pomo","category":"work","placement":"flexible","start":"08:00","end":"09:55",)"
        R"("pomodoro":{"focusMinutes":25,"breakMinutes":5,"longBreakMinutes":15,"longBreakEvery":4,"count":4},)"
        R"("x-teams":{"id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","part":null,"shortened":false}},)"
        R"({"name":"Lunch","category":"rest","placement":"soft","start":"12:00","minutes":45,"y":1,"b":2}]}]})";
    auto rows = import_rows(file);
    ASSERT_EQ(rows.size(), 1u);
    auto text = write_routine_file(rows);
    ASSERT_TRUE(text);
    const auto doc = *json::parse_strict(*text);
    // Members of fixed kinds first, then kept ones in byte order, nested objects too.
    EXPECT_EQ(
        json::write(doc),
        std::string(
            R"({"format":"quenlor-routine","version":1,"routines":[{"id":"ABCDEF01-2345-4789-8BCD-EF0123456789",)"
            R"("name":"Week","days":["mon","tue"],"blocks":[)"
            R"({"name":"Pomo","category":"work","placement":"flexible","start":"08:00","end":"09:55",)"
            R"("pomodoro":{"breakMinutes":5,"count":4,"focusMinutes":25,"longBreakEvery":4,"longBreakMinutes":15},)"
            R"("x-teams":{"id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","part":null,"shortened":false}},)"
            R"({"name":"Lunch","category":"rest","placement":"soft","start":"12:00","end":"12:45","minutes":45,"b":2,"y":1,)"
            R"("x-teams":{"id":")") +
            rows[0].routine.blocks[1].id.to_string() +
            R"(","part":null,"shortened":false}}],"dayStart":"07:30","zeta":1}],"aa":true,"zz":[{"a":{"c":2,"d":1},"b":1}]})");

    // Read back as a re-import of the stored rows: same routine under the same identifier,
    // same kept members, and the next write is byte for byte the same.
    auto again = parse_routine_file(*text, rows);
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)[0].routine, rows[0].routine);
    EXPECT_EQ((*again)[0].replaces, "Week");
    std::vector<RoutineWithExchange> rows2{{(*again)[0].routine, (*again)[0].exchange}};
    // Kept values compare as JSON: the writer sorts members, the reader keeps the file's order.
    auto plain = [](const KeptMembers& k) { return nlohmann::json::parse(json::write(json::Value(k))); };
    EXPECT_EQ(plain(rows2[0].exchange->routine), plain(rows[0].exchange->routine));
    EXPECT_EQ(plain(rows2[0].exchange->file), plain(rows[0].exchange->file));
    EXPECT_EQ(*write_routine_file(rows2), *text);
}

// Numbers the agent has no reading of come back as they were written, through the stored
// exchange record too: "-0" is not 0.0 and an integer beyond 64 bits keeps every digit.
TEST(RoutineFileWriter, KeptNumbersComeBackAsWritten) {
    const std::string file =
        R"({"format":"quenlor-routine","version":1,"z":-0,"big":[123456789012345678901234567890,-98765432109876543210],)"
        R"("huge":-1)" +
        std::string(400, '7') +
        ","
        R"("routines":[{"id":"r","name":"Week","days":[],"w":-0,"blocks":[)"
        R"({"name":"A","category":"work","placement":"flexible","minutes":30,"v":-0,"f":-0.0}]}]})";
    auto rows = import_rows(file);
    ASSERT_EQ(rows.size(), 1u);
    auto stored = exchange_to_json(*rows[0].exchange);
    ASSERT_TRUE(stored);
    auto back = parse_exchange(*stored);
    ASSERT_TRUE(back);
    rows[0].exchange = std::move(*back);
    auto text = write_routine_file(rows);
    ASSERT_TRUE(text);
    const std::string huge = R"("huge": -1)" + std::string(400, '7');
    for (const char* kept : {R"("z": -0)", R"("w": -0)", R"("v": -0,)", R"("f": 0.0)", "123456789012345678901234567890",
                             "-98765432109876543210", huge.c_str()})
        EXPECT_NE(text->find(kept), std::string::npos) << kept << "\n" << *text;
    EXPECT_EQ(*write_routine_file(import_rows(*text)), *text);
}

TEST(RoutineFileWriter, EditsInTheAgentReplaceTheFileSpellings) {
    const std::string file =
        R"({"format":"quenlor-routine","version":1,"routines":[{"id":"w","name":"Week","days":[],"blocks":[)"
        R"({"name":"Rest","category":"rest","placement":"soft","start":"12:00","end":"13:00"},)"
        R"({"name":"Pomo","category":"work","placement":"flexible","start":"14:00","end":"15:55",)"
        R"("pomodoro":{"focusMinutes":25,"breakMinutes":5,"longBreakMinutes":15,"longBreakEvery":4,"count":4}},)"
        R"({"name":"Unused","category":"meal","placement":"flexible","start":"16:00","end":"16:30","pomodoro":{"focusMinutes":25,"breakMinutes":5}}]}]})";
    auto rows = import_rows(file);
    ASSERT_EQ(rows.size(), 1u);
    auto& blocks = rows[0].routine.blocks;
    auto block_of = [](const json::Value& doc, std::size_t i) { return doc["routines"][0]["blocks"][i]; };

    // Unchanged: the file's own spellings, the unused pomodoro as it was.
    auto doc = *json::parse_strict(*write_routine_file(rows));
    EXPECT_EQ(block_of(doc, 0)["category"], "rest");
    EXPECT_EQ(block_of(doc, 0)["placement"], "soft");
    EXPECT_EQ(json::write(block_of(doc, 2)["pomodoro"]), R"({"breakMinutes":5,"focusMinutes":25})");

    blocks[0].kind = BlockKind::meal;
    blocks[0].placement = Placement::flexible;
    blocks[1].end = 16 * 60;  // longer: the count no longer fits
    blocks[2].end = 16 * 60 + 45;
    doc = *json::parse_strict(*write_routine_file(rows));
    EXPECT_EQ(block_of(doc, 0)["category"], "meal");
    EXPECT_EQ(block_of(doc, 0)["placement"], "flexible");
    EXPECT_EQ(json::write(block_of(doc, 1)["pomodoro"]),
              R"({"breakMinutes":5,"focusMinutes":25,"longBreakEvery":4,"longBreakMinutes":15})");
    EXPECT_FALSE(block_of(doc, 2).contains("pomodoro"));  // neither has one and the length changed

    blocks[1].pomodoro.reset();
    blocks[2].pomodoro = Pomodoro{50, 10};
    doc = *json::parse_strict(*write_routine_file(rows));
    EXPECT_FALSE(block_of(doc, 1).contains("pomodoro"));
    EXPECT_EQ(json::write(block_of(doc, 2)["pomodoro"]), R"({"breakMinutes":10,"focusMinutes":50})");
}

TEST(RoutineFileWriter, FileMembersOnceAndFromTheFirstRoutineInNameOrder) {
    Exchange a;
    a.file = {{"format", "x"}, {"version", 9}, {"routines", 1}, {"tool", "first"}};
    Exchange b;
    b.file = {{"tool", "second"}, {"extra", 1}};
    const std::vector<RoutineWithExchange> rows{{Routine{kA, "A", 1, {}}, a}, {Routine{kB, "B", 2, {}}, b}};
    const auto doc = *json::parse_strict(*write_routine_file(rows));
    EXPECT_EQ(json::write(doc),
              R"({"format":"quenlor-routine","version":1,"routines":[)"
              R"({"id":"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa","name":"A","days":["mon"],"blocks":[]},)"
              R"({"id":"bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb","name":"B","days":["tue"],"blocks":[]}],)"
              R"("extra":1,"tool":"first"})");
}

}  // namespace
}  // namespace qv::wire
