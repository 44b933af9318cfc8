// The argument readers of the plan commands: accepted forms and every refused one.
#include <gtest/gtest.h>

#include "plan/readers.hpp"

namespace qv::plan {
namespace {

json::Value J(const char* text) { return json::parse_strict(text).value(); }

const char* kId = "8f0c2f5e-1d2b-4a6c-9e7f-0a1b2c3d4e5f";

TEST(LocalDayReader, AcceptsObjectAndArrayForms) {
    struct Case {
        const char* json;
        LocalDay expected;
    };
    const Case cases[] = {
        {R"({"day":"2026-12-20","weekday":6,"offsetMinutes":60,"minute":735})", {"2026-12-20", 6, 60, 735}},
        {R"({"minute":0,"offsetMinutes":-600,"weekday":0,"day":"x","extra":[1]})", {"x", 0, -600, 0}},
        {R"(["2026-12-20",255,2147483647,4294967295])", {"2026-12-20", 255, 2147483647, 4294967295u}},
        {R"(["2026-12-20",3,-2147483648,1])", {"2026-12-20", 3, -2147483647 - 1, 1}},
    };
    for (const auto& c : cases) {
        auto day = local_day_from_value(J(c.json));
        ASSERT_TRUE(day.has_value()) << c.json << ": " << day.error();
        EXPECT_EQ(*day, c.expected) << c.json;
    }
}

TEST(LocalDayReader, RefusesWrongForms) {
    const char* cases[] = {
        R"({"weekday":1,"offsetMinutes":0,"minute":0})",                        // day missing
        R"({"day":"2026-12-20","weekday":1,"offsetMinutes":0})",                // minute missing
        R"({"day":"2026-12-20","weekday":null,"offsetMinutes":0,"minute":0})",  // null is no number
        R"({"day":20261220,"weekday":1,"offsetMinutes":0,"minute":0})",
        R"({"day":"2026-12-20","weekday":256,"offsetMinutes":0,"minute":0})",
        R"({"day":"2026-12-20","weekday":-1,"offsetMinutes":0,"minute":0})",
        R"({"day":"2026-12-20","weekday":1.5,"offsetMinutes":0,"minute":0})",
        R"({"day":"2026-12-20","weekday":1,"offsetMinutes":2147483648,"minute":0})",
        R"({"day":"2026-12-20","weekday":1,"offsetMinutes":0,"minute":-1})",
        R"({"day":"2026-12-20","weekday":1,"offsetMinutes":0,"minute":4294967296})",
        R"({"day":"2026-12-20","weekday":"1","offsetMinutes":0,"minute":0})",
        R"(["2026-12-20",1,0])",
        R"(["2026-12-20",1,0,0,0])",
        R"("2026-12-20")",
        "null",
    };
    for (const char* c : cases) EXPECT_FALSE(local_day_from_value(J(c)).has_value()) << c;
    // A repeated member never reaches the reader: the strict parser refuses the text.
    EXPECT_FALSE(json::parse_strict(R"({"day":"a","day":"b","weekday":1,"offsetMinutes":0,"minute":0})"));
}

TEST(LocalDayReader, ArgumentErrorNamesKeyAndCommand) {
    auto args = J(R"({"local":{"day":"2026-12-20"}})");
    auto day = parse_local_day(CommandArgs(args, "today_plan"));
    ASSERT_FALSE(day);
    EXPECT_TRUE(day.error().starts_with("invalid args `local` for command `today_plan`: ")) << day.error();

    auto none = J("{}");
    auto missing = parse_local_day(CommandArgs(none, "today_plan"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "invalid args `local` for command `today_plan`: command today_plan missing required key local");
}

std::string block_json(const std::string& members) {
    return std::string(R"({"id":")") + kId + R"(","name":"Deep work",)" + members + "}";
}

TEST(BlockReader, AcceptsTheFormsThePlanUses) {
    struct Case {
        std::string json;
        BlockKind kind;
        Placement placement;
        std::optional<Pomodoro> pomodoro;
        std::optional<BlockPart> part;
    };
    const Case cases[] = {
        {block_json(R"("kind":"work","start":540,"end":600,"placement":"fixed","shortened":false)"), BlockKind::work,
         Placement::fixed, std::nullopt, std::nullopt},
        {block_json(R"("kind":{"meal":null},"start":540,"end":600,"placement":{"flexible":null},"shortened":true,)"
                    R"("pomodoro":null,"part":null)"),
         BlockKind::meal, Placement::flexible, std::nullopt, std::nullopt},
        {block_json(R"("kind":"personal","start":540,"end":600,"placement":"flexible","shortened":false,)"
                    R"("pomodoro":{"break_minutes":5,"work_minutes":25,"x":1},"part":{"second":null})"),
         BlockKind::personal, Placement::flexible, Pomodoro{25, 5}, BlockPart::second},
        {block_json(R"("kind":"work","start":540,"end":600,"placement":"flexible","shortened":false,)"
                    R"("pomodoro":[50,10],"part":"first")"),
         BlockKind::work, Placement::flexible, Pomodoro{50, 10}, BlockPart::first},
        {std::string(R"([")") + kId + R"(","Deep work","work",540,600,"fixed",null,null,false])", BlockKind::work,
         Placement::fixed, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto b = block_from_value(J(c.json.c_str()));
        ASSERT_TRUE(b.has_value()) << c.json << ": " << b.error();
        EXPECT_EQ(b->id.to_string(), kId);
        EXPECT_EQ(b->name, "Deep work");
        EXPECT_EQ(b->kind, c.kind) << c.json;
        EXPECT_EQ(b->placement, c.placement) << c.json;
        EXPECT_EQ(b->pomodoro, c.pomodoro) << c.json;
        EXPECT_EQ(b->part, c.part) << c.json;
        EXPECT_EQ(b->start, 540u);
        EXPECT_EQ(b->end, 600u);
    }
}

TEST(BlockReader, ReadsNumbersAsGivenWithoutCheckingThePlanRules) {
    auto b = block_from_value(
        J(block_json(R"("kind":"work","start":700,"end":2000,"placement":"fixed","shortened":false)").c_str()));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->start, 700u);
    EXPECT_EQ(b->end, 2000u);
    auto backwards = block_from_value(
        J(block_json(R"("kind":"work","start":700,"end":600,"placement":"fixed","shortened":false)").c_str()));
    EXPECT_TRUE(backwards);
}

TEST(BlockReader, RefusesWrongForms) {
    const std::string cases[] = {
        block_json(R"("kind":"work","start":540,"end":600,"placement":"fixed")"),                    // no shortened
        block_json(R"("kind":"Work","start":540,"end":600,"placement":"fixed","shortened":false)"),  // case
        block_json(R"("kind":"break","start":540,"end":600,"placement":"fixed","shortened":false)"),
        block_json(R"("kind":{"work":1},"start":540,"end":600,"placement":"fixed","shortened":false)"),
        block_json(R"("kind":{"work":null,"meal":null},"start":540,"end":600,"placement":"fixed","shortened":false)"),
        block_json(R"("kind":1,"start":540,"end":600,"placement":"fixed","shortened":false)"),
        block_json(R"("kind":"work","start":540,"end":600,"placement":"soft","shortened":false)"),
        block_json(R"("kind":"work","start":-1,"end":600,"placement":"fixed","shortened":false)"),
        block_json(R"("kind":"work","start":540,"end":4294967296,"placement":"fixed","shortened":false)"),
        block_json(R"("kind":"work","start":540.5,"end":600,"placement":"fixed","shortened":false)"),
        block_json(R"("kind":"work","start":540,"end":600,"placement":"fixed","shortened":0)"),
        block_json(
            R"("kind":"work","start":540,"end":600,"placement":"fixed","shortened":false,"pomodoro":{"work_minutes":25})"),
        block_json(R"("kind":"work","start":540,"end":600,"placement":"fixed","shortened":false,"pomodoro":[25])"),
        block_json(R"("kind":"work","start":540,"end":600,"placement":"fixed","shortened":false,"part":"third")"),
        R"({"name":"x","kind":"work","start":540,"end":600,"placement":"fixed","shortened":false})",
        std::string(R"([")") + kId + R"(","Deep work","work",540,600,"fixed",null,false])",
    };
    for (const auto& c : cases) EXPECT_FALSE(block_from_value(J(c.c_str())).has_value()) << c;
}

TEST(BlockReader, IdThatIsNoUuidGivesTheUuidReason) {
    auto b = block_from_value(
        J(R"({"id":"abc","name":"x","kind":"work","start":1,"end":2,"placement":"fixed","shortened":false})"));
    ASSERT_FALSE(b);
    EXPECT_TRUE(b.error().starts_with("UUID parsing failed: ")) << b.error();
}

TEST(BlockReader, ListMustBeAnArray) {
    EXPECT_EQ(blocks_from_value(J("[]")).value().size(), 0u);
    EXPECT_FALSE(blocks_from_value(J("{}")));
    EXPECT_FALSE(blocks_from_value(J("null")));
    // One bad element refuses the list.
    auto list = J((std::string("[") +
                   block_json(R"("kind":"work","start":1,"end":2,"placement":"fixed","shortened":false)") + ",{}]")
                      .c_str());
    EXPECT_FALSE(blocks_from_value(list));
}

TEST(RoutineReader, FormsAndDays) {
    auto obj =
        routine_from_value(J((std::string(R"({"id":")") + kId + R"(","name":"Week","days":31,"blocks":[]})").c_str()));
    ASSERT_TRUE(obj) << obj.error();
    EXPECT_EQ(obj->days, 31);
    auto arr = routine_from_value(J((std::string(R"([")") + kId + R"(","","0",[]])").c_str()));
    EXPECT_FALSE(arr);  // days as text
    auto zero = routine_from_value(J((std::string(R"([")") + kId + R"(","",0,[]])").c_str()));
    ASSERT_TRUE(zero);
    EXPECT_EQ(zero->days, 0);
    for (const char* days : {"256", "-1", "1.0"}) {
        auto r = routine_from_value(
            J((std::string(R"({"id":")") + kId + R"(","name":"W","days":)" + days + R"(,"blocks":[]})").c_str()));
        EXPECT_FALSE(r) << days;
    }
    EXPECT_FALSE(routine_from_value(J((std::string(R"({"id":")") + kId + R"(","name":"W","days":1})").c_str())));
}

TEST(DayAndOffset, Conversions) {
    EXPECT_EQ(parse_day_key("2026-12-20").value(), (CivilDate{2026, 12, 20}));
    for (const char* bad : {"2026-02-30", "2026-13-01", "20261220", "2026-12-2", ""})
        EXPECT_EQ(parse_day_key(bad).error(), PlanError::InvalidDay) << bad;

    struct Case {
        std::int32_t minutes;
        std::optional<std::int32_t> seconds;
    };
    const Case cases[] = {{0, 0},
                          {1559, 93540},
                          {-1559, -93540},
                          {1560, std::nullopt},
                          {-1560, std::nullopt},
                          {100000000, std::nullopt},
                          {-2147483647 - 1, std::nullopt}};
    for (const auto& c : cases) {
        auto r = local_offset(c.minutes);
        if (c.seconds)
            EXPECT_EQ(r.value(), *c.seconds) << c.minutes;
        else
            EXPECT_EQ(r.error(), PlanError::InvalidOffset) << c.minutes;
    }
    EXPECT_EQ(plan_text(PlanError::InvalidOffset), "the time zone offset is not valid");
}

TEST(IdentifierArgs, RoutineIdNullOrMissingIsAbsent) {
    for (const char* text : {R"({})", R"({"routineId":null})"}) {
        auto args = J(text);
        auto id = parse_optional_uuid_arg(CommandArgs(args, "save_day_plan"), "routineId");
        ASSERT_TRUE(id) << text;
        EXPECT_FALSE(*id);
    }
    auto bad = J(R"({"routineId":"abc"})");
    auto id = parse_optional_uuid_arg(CommandArgs(bad, "save_day_plan"), "routineId");
    ASSERT_FALSE(id);
    EXPECT_TRUE(id.error().starts_with("invalid args `routineId` for command `save_day_plan`: UUID parsing failed: "));
    auto number = J(R"({"routineId":5})");
    EXPECT_FALSE(parse_optional_uuid_arg(CommandArgs(number, "save_day_plan"), "routineId"));
}

TEST(BreakKindArg, ReadsBlockKinds) {
    auto meal = J(R"({"kind":"meal"})");
    EXPECT_EQ(parse_break_kind_arg(CommandArgs(meal, "start_break")).value(), BlockKind::meal);
    auto work = J(R"({"kind":{"work":null}})");
    EXPECT_EQ(parse_break_kind_arg(CommandArgs(work, "start_break")).value(), BlockKind::work);
    for (const char* text : {R"({"kind":"pomodoro"})", R"({"kind":"Meal"})", R"({"kind":3})", R"({})"}) {
        auto args = J(text);
        auto k = parse_break_kind_arg(CommandArgs(args, "start_break"));
        ASSERT_FALSE(k) << text;
        EXPECT_TRUE(k.error().starts_with("invalid args `kind` for command `start_break`: ")) << k.error();
    }
}

}  // namespace
}  // namespace qv::plan
