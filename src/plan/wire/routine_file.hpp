#pragma once
// Routine exchange files: the JSON text that carries routines out of the agent and back in.
// The reader checks the whole file and lists every problem it finds; the writer puts back
// what an imported file held beyond what the agent itself uses.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "store/routines.hpp"

namespace qv::wire {

inline constexpr std::string_view kFormat = "quenlor-routine";
inline constexpr std::size_t kMaxRoutines = 50;
inline constexpr std::size_t kMaxBlocks = 100;
inline constexpr std::size_t kMaxNameChars = 80;
// Where flexible blocks start in a routine with neither "dayStart" nor a fixed block: 08:00.
inline constexpr std::uint32_t kDefaultDayCursor = 480;

// "HH:MM", hours 00-23, minutes 00-59; the minute of the day.
std::optional<std::uint32_t> parse_clock_time(std::string_view text);
// "mon" .. "sun" for the set bits of a days bit set (bit 0 Monday), Monday first.
std::vector<std::string_view> weekday_names(std::uint8_t days);

enum class IssueCode : std::uint8_t {
    missing,
    wrongType,
    badTime,
    outOfRange,
    tooManyRoutines,
    tooManyBlocks,
    emptyId,
    duplicateId,
    emptyName,
    nameTooLong,
    unknownDay,
    repeatedDay,
    dayInTwoRoutines,
    unknownCategory,
    unknownPlacement,
    missingStart,
    missingLength,
    endBeforeStart,
    crossesMidnight,
    overlaps,
};
std::string_view wire_name(IssueCode code);

struct ImportIssue {
    IssueCode code;
    std::string field;         // missing, wrongType, badTime, outOfRange
    std::int64_t minimum = 0;  // outOfRange
    std::int64_t maximum = 0;  // outOfRange, tooManyRoutines, tooManyBlocks
    std::string value;         // the day, category or placement as given
    friend bool operator==(const ImportIssue&, const ImportIssue&) = default;
};

struct ImportProblem {
    std::optional<std::string> routine;
    std::optional<std::string> block;
    ImportIssue issue;
    friend bool operator==(const ImportProblem&, const ImportProblem&) = default;
};

enum class NoteCode : std::uint8_t { softAsFixed, restAsPersonal, pomodoroNotUsed };
std::string_view wire_name(NoteCode code);

struct ImportNote {
    NoteCode code;
    std::string block;
    friend bool operator==(const ImportNote&, const ImportNote&) = default;
};

enum class ImportErrorKind : std::uint8_t {
    tooLarge,
    unreadable,
    notJson,
    notRoutineFile,
    unsupportedVersion,
    invalid
};
std::string_view wire_name(ImportErrorKind kind);

struct ImportError {
    ImportErrorKind kind;
    std::string version;                  // unsupportedVersion: the value as compact JSON
    std::vector<ImportProblem> problems;  // invalid
};

struct ImportedRoutine {
    std::string label;
    Routine routine;
    Exchange exchange;
    std::vector<ImportNote> notes;
    std::optional<std::string> replaces;  // the stored routine of the same identifier
};

json::Value to_json(const ImportProblem& problem);
json::Value to_json(const ImportNote& note);
json::Value to_json(const ImportError& error);

// `stored` are the stored routines in name order with their exchange records.
std::expected<std::vector<ImportedRoutine>, ImportError> parse_routine_file(
    std::string_view text, std::span<const RoutineWithExchange> stored);

// The file text of the stored routines (in name order), two-space indented.
std::expected<std::string, std::string> write_routine_file(std::span<const RoutineWithExchange> routines);

}  // namespace qv::wire
