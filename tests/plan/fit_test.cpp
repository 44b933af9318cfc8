// Fitting a break into a day plan and working through a break block, as tables of plans.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "plan/day_plan.hpp"
#include "plan/fit.hpp"

namespace qv::plan {
namespace {

// Identifiers 00000000-0000-4000-8000-0000000000NN; new ones count up from 0x80.
Uuid id(std::uint8_t n) {
    std::array<std::uint8_t, 16> b{};
    b[6] = 0x40;
    b[8] = 0x80;
    b[15] = n;
    return Uuid(b);
}

IdSource counter() {
    auto next = std::make_shared<std::uint8_t>(0x80);
    return [next] { return id((*next)++); };
}

Block block(std::uint8_t n, const char* name, BlockKind kind, std::uint32_t start, std::uint32_t end,
            Placement placement = Placement::flexible) {
    Block b;
    b.id = id(n);
    b.name = name;
    b.kind = kind;
    b.start = start;
    b.end = end;
    b.placement = placement;
    return b;
}
Block work(std::uint8_t n, const char* name, std::uint32_t s, std::uint32_t e) {
    return block(n, name, BlockKind::work, s, e);
}
Block fixed(std::uint8_t n, const char* name, std::uint32_t s, std::uint32_t e) {
    return block(n, name, BlockKind::work, s, e, Placement::fixed);
}
Block meal(std::uint8_t n, const char* name, std::uint32_t s, std::uint32_t e) {
    return block(n, name, BlockKind::meal, s, e);
}

// "Name start-end" with F fixed, * shortened, /1 /2 for the split parts, #NN the id's last byte.
std::string show(const Block& b) {
    std::string s = fmt::format("{} {}-{}", b.name, b.start, b.end);
    if (b.placement == Placement::fixed) s += " F";
    if (b.shortened) s += " *";
    if (b.part) s += *b.part == BlockPart::first ? " /1" : " /2";
    s += fmt::format(" #{:02x}", b.id.bytes()[15]);
    return s;
}
std::string show(const std::vector<Block>& blocks) {
    std::string s;
    for (const auto& b : blocks) s += (s.empty() ? "" : ", ") + show(b);
    return s;
}
std::string show(const std::optional<Block>& b) { return b ? show(*b) : "none"; }

struct FitCase {
    const char* what;
    std::vector<Block> plan;
    std::uint32_t now;
    BlockKind kind;
    std::uint32_t minutes;
    // Empty: no fit.
    std::string blocks;
    std::string resumes = "none";
    bool trimmed = false;
    std::string ends_at_fixed = "none";
};

TEST(FitBreak, Table) {
    const FitCase cases[] = {
        {"inside a work block: split, the rest and the next flexible block move back",
         {work(1, "Deep", 540, 720), work(2, "Mail", 720, 780)},
         600,
         BlockKind::meal,
         30,
         "Deep 540-600 /1 #01, Meal 600-630 #81, Deep 630-750 /2 #80, Mail 750-810 #02",
         "Deep 630-750 /2 #80"},
        {"at the block's first minute: no first part",
         {work(1, "Deep", 540, 720)},
         540,
         BlockKind::personal,
         15,
         "Personal 540-555 #81, Deep 555-735 /2 #80",
         "Deep 555-735 /2 #80"},
        {"at the block's end (exclusive): nothing holds the minute",
         {work(1, "Deep", 540, 720)},
         720,
         BlockKind::meal,
         15,
         ""},
        {"a fixed block inside the break ends it early; the rest cannot be placed",
         {work(1, "Deep", 540, 720), fixed(2, "Standup", 620, 640)},
         600,
         BlockKind::meal,
         45,
         "Deep 540-600 /1 #01, Meal 600-620 #81, Standup 620-640 F #02",
         "none",
         true,
         "Standup 620-640 F #02"},
        {"a fixed block at exactly the break's end does not shorten it",
         {work(1, "Deep", 540, 720), fixed(2, "Standup", 645, 660)},
         600,
         BlockKind::meal,
         45,
         "Deep 540-600 /1 #01, Meal 600-645 #81, Standup 645-660 F #02",
         "none",
         true},
        {"pushed work ends at a later fixed block; one pushed into it is dropped",
         {work(1, "Deep", 540, 600), work(2, "Mail", 600, 630), fixed(3, "Review", 660, 700),
          work(4, "Docs", 630, 700)},
         570,
         BlockKind::meal,
         30,
         "Deep 540-570 /1 #01, Meal 570-600 #81, Deep 600-630 /2 #80, Mail 630-660 #02, Review 660-700 F #03",
         "Deep 600-630 /2 #80",
         true},
        {"a meal block the pushed work overlaps is shortened; one wholly before the cursor is dropped",
         {work(1, "Deep", 540, 600), meal(2, "Lunch", 600, 660), meal(3, "Tea", 610, 620)},
         560,
         BlockKind::personal,
         30,
         "Deep 540-560 /1 #01, Personal 560-590 #81, Deep 590-630 /2 #80, Lunch 630-660 * #02",
         "Deep 590-630 /2 #80"},
        {"at the day's end: a break up to 1440 fits, the rest falls off",
         {work(1, "Late", 1380, 1440)},
         1400,
         BlockKind::meal,
         40,
         "Late 1380-1400 /1 #01, Meal 1400-1440 #81"},
        {"past the day's end: no fit", {work(1, "Late", 1380, 1440)}, 1400, BlockKind::meal, 41, ""},
        {"flexible work pushed past midnight ends at 1440",
         {work(1, "Deep", 1300, 1320), work(2, "Night", 1320, 1420)},
         1310,
         BlockKind::meal,
         30,
         "Deep 1300-1310 /1 #01, Meal 1310-1340 #81, Deep 1340-1350 /2 #80, Night 1350-1440 #02",
         "Deep 1340-1350 /2 #80"},
        {"two work blocks hold the minute: the first in the list is split",
         {work(1, "B", 500, 700), work(2, "A", 540, 600)},
         560,
         BlockKind::meal,
         10,
         "B 500-560 /1 #01, A 540-600 #02, Meal 560-570 #81, B 570-710 /2 #80",
         "B 570-710 /2 #80"},
        {"blocks that started earlier stay as they are, even across the break",
         {meal(2, "Snack", 590, 640), work(1, "Deep", 600, 700)},
         610,
         BlockKind::personal,
         20,
         "Snack 590-640 #02, Deep 600-610 /1 #01, Personal 610-630 #81, Deep 630-720 /2 #80",
         "Deep 630-720 /2 #80"},
        {"the empty plan", {}, 600, BlockKind::meal, 30, ""},
        {"a work kind never fits", {work(1, "Deep", 540, 720)}, 600, BlockKind::work, 30, ""},
        {"zero minutes never fit", {work(1, "Deep", 540, 720)}, 600, BlockKind::meal, 0, ""},
        {"outside every work block", {meal(1, "Lunch", 540, 720)}, 600, BlockKind::meal, 30, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto before = c.plan;
        auto fit = fit_break(c.plan, c.now, c.kind, c.minutes, counter());
        EXPECT_EQ(c.plan, before);  // the input is only read
        if (c.blocks.empty()) {
            EXPECT_FALSE(fit.has_value());
            continue;
        }
        ASSERT_TRUE(fit.has_value());
        EXPECT_EQ(show(fit->blocks), c.blocks);
        EXPECT_EQ(show(fit->resumes), c.resumes);
        EXPECT_EQ(fit->trimmed_by_fixed, c.trimmed);
        EXPECT_EQ(show(fit->ends_at_fixed), c.ends_at_fixed);
        EXPECT_EQ(fit->break_block.kind, c.kind);
        EXPECT_EQ(fit->break_block.start, c.now);
    }
}

TEST(FitBreak, PartsKeepTheBlocksPomodoroAndNewIdsAreDrawnInOrder) {
    Block deep = work(1, "Deep", 540, 720);
    deep.pomodoro = Pomodoro{25, 5};
    deep.shortened = true;
    auto fit = fit_break(std::vector<Block>{deep}, 600, BlockKind::meal, 30, counter());
    ASSERT_TRUE(fit);
    ASSERT_EQ(fit->blocks.size(), 3u);
    EXPECT_EQ(fit->blocks[0].pomodoro, deep.pomodoro);
    EXPECT_EQ(fit->blocks[2].pomodoro, deep.pomodoro);
    EXPECT_TRUE(fit->blocks[2].shortened);
    EXPECT_FALSE(fit->break_block.pomodoro);
    EXPECT_EQ(fit->blocks[2].id, id(0x80));  // the second part draws first
    EXPECT_EQ(fit->break_block.id, id(0x81));
}

TEST(FitBreak, HugeEndsDoNotWrap) {
    // A block ending near the 32-bit limit: the second part's end saturates instead of wrapping.
    auto fit = fit_break(std::vector<Block>{work(1, "Odd", 0, 4294967295u)}, 100, BlockKind::meal, 10, counter());
    ASSERT_TRUE(fit);
    EXPECT_EQ(show(fit->resumes), "Odd 110-1440 /2 #80");
}

TEST(FitBreak, PreviewJsonMembersInOrder) {
    auto fit = fit_break(std::vector<Block>{work(1, "Deep", 540, 720), fixed(2, "S", 620, 640)}, 600, BlockKind::meal,
                         45, counter());
    ASSERT_TRUE(fit);
    const auto j = break_preview_json(*fit);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"blocks", "breakBlock", "resumes", "trimmedByFixed", "endsAtFixed"}));
    EXPECT_TRUE(j["resumes"].is_null());
    EXPECT_EQ(j["endsAtFixed"]["name"], "S");
    EXPECT_EQ(j["breakBlock"]["end"], 620);
}

struct ThroughCase {
    const char* what;
    std::vector<Block> plan;
    std::uint32_t now;
    std::string blocks;  // empty: nothing changes
};

TEST(WorkThroughPlan, Table) {
    const std::vector<Block> day = {work(1, "Deep", 540, 720), meal(2, "Lunch", 720, 780), work(3, "Mail", 780, 840)};
    const ThroughCase cases[] = {
        {"middle minute", day, 735, "Deep 540-720 #01, Lunch 720-735 * #02, Work 735-780 #80, Mail 780-840 #03"},
        {"first minute: the break block leaves", day, 720, "Deep 540-720 #01, Work 720-780 #80, Mail 780-840 #03"},
        {"last minute", day, 779, "Deep 540-720 #01, Lunch 720-779 * #02, Work 779-780 #80, Mail 780-840 #03"},
        {"the end minute is outside", day, 780, ""},
        {"a work minute", day, 600, ""},
        {"two break blocks hold the minute: the first in the list is cut",
         {block(5, "Errand", BlockKind::personal, 700, 760), meal(2, "Lunch", 720, 780)},
         730,
         "Errand 700-730 * #05, Lunch 720-780 #02, Work 730-760 #80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = work_through_plan(c.plan, c.now, counter());
        if (c.blocks.empty()) {
            EXPECT_FALSE(r.has_value());
            continue;
        }
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(show(*r), c.blocks);
    }
}

TEST(SortBlocks, StableByStart) {
    std::vector<Block> b = {work(1, "a", 600, 700), work(2, "b", 500, 600), work(3, "c", 600, 610),
                            work(4, "d", 500, 501)};
    sort_blocks_by_start(b);
    EXPECT_EQ(show(b), "b 500-600 #02, d 500-501 #04, a 600-700 #01, c 600-610 #03");
}

}  // namespace
}  // namespace qv::plan
