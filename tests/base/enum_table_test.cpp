#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string_view>

#include "base/enum_table.hpp"

using namespace qv;

namespace {

enum class Colour : std::uint8_t { red, green, blue };

constexpr auto kColours = std::to_array<EnumText<Colour>>({
    {Colour::red, "red", "It is red."},
    {Colour::green, "green", "It is green."},
    {Colour::blue, "blue", "It is blue."},
});
static_assert(covers_in_order(kColours));
// The words a command argument may take, in table order.
static_assert(names_of(kColours) == std::array<std::string_view, 3>{"red", "green", "blue"});

// A table that skips or reorders a value is caught where it is defined.
static_assert(!covers_in_order(std::to_array<EnumName<Colour>>({{Colour::red, "red"}, {Colour::blue, "blue"}})));
static_assert(!covers_in_order(std::to_array<EnumName<Colour>>({{Colour::green, "green"}, {Colour::red, "red"}})));

}  // namespace

TEST(EnumTableTest, NamesAndSentencesRoundTrip) {
    for (const auto& row : kColours) {
        EXPECT_EQ(name_of(kColours, row.value), row.name);
        EXPECT_EQ(sentence_of(kColours, row.value), row.sentence);
        EXPECT_EQ(value_named(kColours, row.name), row.value);
    }
    for (std::string_view unknown : {"", "Red", "red ", "purple"})
        EXPECT_FALSE(value_named(kColours, unknown)) << unknown;
    // A byte that is no value of the enum has no row rather than a neighbour's name.
    const auto damaged = static_cast<Colour>(7);
    EXPECT_EQ(row_of(kColours, damaged), nullptr);
    EXPECT_EQ(name_of(kColours, damaged), "");
}
