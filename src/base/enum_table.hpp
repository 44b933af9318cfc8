#pragma once
// One table per enum for the names it is known by outside the process (wire names, stored
// texts, event and diagnostic codes) and, for failures, the sentence a user reads. Writing a
// name and reading one back both go through the same table, so the two cannot drift apart.
//
// A table lists every value once, in declaration order starting at 0; check it where it is
// defined with `static_assert(covers_in_order(table))`, which also lets a lookup index it.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qv {

template <class E>
struct EnumName {
    E value;
    std::string_view name;
};

template <class E>
struct EnumText {
    E value;
    std::string_view name;      // the code: wire name, event code or diagnostic name
    std::string_view sentence;  // what a user reads
};

template <class Row, std::size_t N>
constexpr bool covers_in_order(const std::array<Row, N>& table) {
    for (std::size_t i = 0; i < N; ++i)
        if (static_cast<std::size_t>(table[i].value) != i) return false;
    return N > 0;
}

// The row of a value; null only for a value outside the enum (a cast from a damaged byte).
template <class Row, std::size_t N>
constexpr const Row* row_of(const std::array<Row, N>& table, decltype(Row::value) value) {
    const auto i = static_cast<std::size_t>(value);
    return i < N && table[i].value == value ? &table[i] : nullptr;
}

template <class Row, std::size_t N>
constexpr std::string_view name_of(const std::array<Row, N>& table, decltype(Row::value) value) {
    const Row* row = row_of(table, value);
    return row ? row->name : std::string_view{};
}

template <class E, std::size_t N>
constexpr std::string_view sentence_of(const std::array<EnumText<E>, N>& table, E value) {
    const EnumText<E>* row = row_of(table, value);
    return row ? row->sentence : std::string_view{};
}

// The names alone, in table order: the words a command argument may take.
template <class Row, std::size_t N>
constexpr std::array<std::string_view, N> names_of(const std::array<Row, N>& table) {
    std::array<std::string_view, N> names{};
    for (std::size_t i = 0; i < N; ++i) names[i] = table[i].name;
    return names;
}

// The value a name stands for; none for a name the table does not hold (exact match).
template <class Row, std::size_t N>
constexpr std::optional<decltype(Row::value)> value_named(const std::array<Row, N>& table, std::string_view name) {
    for (const Row& row : table)
        if (row.name == name) return row.value;
    return std::nullopt;
}

}  // namespace qv
