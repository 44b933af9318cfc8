#include "base/time.hpp"

#include <algorithm>
#include <charconv>
#include <ctime>
#include <optional>

#include <fmt/format.h>

namespace qv {
namespace {

constexpr std::int64_t kMinSeconds = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kMaxSeconds = 253402300799;  // 9999-12-31T23:59:59Z

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool read_digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

}  // namespace

bool is_valid_date(const CivilDate& d) {
    return std::chrono::year_month_day{std::chrono::year{d.year}, std::chrono::month{d.month}, std::chrono::day{d.day}}
        .ok();
}

std::int64_t days_from_civil(const CivilDate& d) {
    std::chrono::sys_days days{
        std::chrono::year_month_day{std::chrono::year{d.year}, std::chrono::month{d.month}, std::chrono::day{d.day}}};
    return days.time_since_epoch().count();
}

CivilDate civil_from_days(std::int64_t days) {
    std::chrono::year_month_day ymd{std::chrono::sys_days{std::chrono::days{days}}};
    return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day())};
}

std::uint32_t weekday_of(const CivilDate& d) {
    // 1970-01-01 was a Thursday (3 when Monday is 0).
    return static_cast<std::uint32_t>(((days_from_civil(d) % 7) + 7 + 3) % 7);
}

std::string format_date(const CivilDate& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }

std::expected<CivilDate, std::string> parse_date(std::string_view s) {
    int y, m, d;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !read_digits(s, 0, 4, y) || !read_digits(s, 5, 2, m) ||
        !read_digits(s, 8, 2, d))
        return std::unexpected(std::string("the date must be written as YYYY-MM-DD"));
    CivilDate date{y, static_cast<unsigned>(m), static_cast<unsigned>(d)};
    if (!is_valid_date(date)) return std::unexpected(std::string("the date does not exist"));
    return date;
}

std::expected<std::string, std::string> format_rfc3339(const Rfc3339& t) {
    if (t.offset_seconds % 60 != 0) return std::unexpected(std::string("the UTC offset has seconds"));
    if (t.offset_seconds <= -86400 || t.offset_seconds >= 86400)
        return std::unexpected(std::string("the UTC offset is 24 hours or more"));
    if (t.nanos > 999'999'999) return std::unexpected(std::string("the fraction is out of range"));
    if (t.seconds > kMaxSeconds + 86400 || t.seconds < kMinSeconds - 86400)
        return std::unexpected(std::string("the year is outside 0 to 9999"));
    std::int64_t local = t.seconds + t.offset_seconds;
    if (local < kMinSeconds || local > kMaxSeconds)
        return std::unexpected(std::string("the year is outside 0 to 9999"));
    std::int64_t days = floor_div(local, 86400);
    std::int64_t secs = local - days * 86400;
    CivilDate d = civil_from_days(days);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", d.year, d.month, d.day, secs / 3600,
                                  (secs / 60) % 60, secs % 60);
    if (t.nanos != 0) {
        std::string frac = fmt::format("{:09}", t.nanos);
        while (frac.back() == '0') frac.pop_back();
        out += '.';
        out += frac;
    }
    if (t.offset_seconds == 0) {
        out += 'Z';
    } else {
        int off = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
        out += fmt::format("{}{:02}:{:02}", t.offset_seconds < 0 ? '-' : '+', off / 3600, (off / 60) % 60);
    }
    return out;
}

std::expected<std::string, std::string> format_rfc3339_millis(Millis ms, std::int32_t offset_seconds) {
    std::int64_t secs = floor_div(ms, 1000);
    // The remainder taken directly: secs * 1000 leaves the range for the earliest instants.
    std::int64_t rem = ms % 1000;
    if (rem < 0) rem += 1000;
    auto nanos = static_cast<std::uint32_t>(rem * 1'000'000);
    return format_rfc3339({secs, nanos, offset_seconds});
}

std::expected<Rfc3339, std::string> parse_rfc3339(std::string_view s) {
    auto bad = [] { return std::unexpected(std::string("the date-time is not in RFC 3339 form")); };
    int y, mo, d, h, mi, se;
    if (s.size() < 20 || !read_digits(s, 0, 4, y) || s[4] != '-' || !read_digits(s, 5, 2, mo) || s[7] != '-' ||
        !read_digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !read_digits(s, 11, 2, h) || s[13] != ':' ||
        !read_digits(s, 14, 2, mi) || s[16] != ':' || !read_digits(s, 17, 2, se))
        return bad();
    CivilDate date{y, static_cast<unsigned>(mo), static_cast<unsigned>(d)};
    if (!is_valid_date(date) || h > 23 || mi > 59 || se > 59) return bad();
    std::size_t pos = 19;
    std::uint32_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        std::size_t n = pos - start;
        if (n == 0 || n > 9) return bad();
        int v = 0;
        read_digits(s, start, n, v);
        nanos = static_cast<std::uint32_t>(v);
        for (std::size_t k = n; k < 9; ++k) nanos *= 10;
    }
    if (pos >= s.size()) return bad();
    std::int32_t offset = 0;
    if (s[pos] == 'Z' || s[pos] == 'z') {
        ++pos;
    } else if (s[pos] == '+' || s[pos] == '-') {
        int oh, om;
        if (!read_digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
            !read_digits(s, pos + 4, 2, om) || oh > 23 || om > 59)
            return bad();
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return bad();
    }
    if (pos != s.size()) return bad();
    std::int64_t local = days_from_civil(date) * 86400 + h * 3600 + mi * 60 + se;
    return Rfc3339{local - offset, nanos, offset};
}

std::expected<Millis, std::string> parse_rfc3339_millis(std::string_view s) {
    auto t = parse_rfc3339(s);
    if (!t) return std::unexpected(t.error());
    // Four-digit years keep seconds far inside the range of milliseconds.
    return t->seconds * 1000 + static_cast<Millis>(t->nanos / 1'000'000);
}

std::int32_t local_offset_seconds(Millis at) {
    auto secs = static_cast<std::time_t>(floor_div(at, 1000));
    std::tm tm{};
    if (!localtime_r(&secs, &tm)) return 0;
    return static_cast<std::int32_t>(tm.tm_gmtoff);
}

CivilDate local_date_of(Millis at) {
    auto secs = static_cast<std::time_t>(floor_div(at, 1000));
    std::tm tm{};
    if (!localtime_r(&secs, &tm)) return civil_from_days(floor_div(at, 86'400'000));
    return {tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday)};
}

Millis local_midnight(const CivilDate& d) {
    // Where a change back from daylight saving repeats midnight, the date starts at the first one.
    std::optional<std::time_t> earliest;
    for (int dst : {0, 1}) {
        std::tm want{};
        want.tm_year = d.year - 1900;
        want.tm_mon = static_cast<int>(d.month) - 1;
        want.tm_mday = static_cast<int>(d.day);
        want.tm_isdst = dst;
        const std::time_t t = std::mktime(&want);
        std::tm got{};
        if (t == static_cast<std::time_t>(-1) || !localtime_r(&t, &got)) continue;
        if (got.tm_year == d.year - 1900 && got.tm_mon == static_cast<int>(d.month) - 1 &&
            got.tm_mday == static_cast<int>(d.day) && got.tm_hour == 0 && got.tm_min == 0 && got.tm_sec == 0)
            earliest = earliest ? std::min(*earliest, t) : t;
    }
    if (earliest) return static_cast<Millis>(*earliest) * 1000;
    std::tm tm{};
    tm.tm_year = d.year - 1900;
    tm.tm_mon = static_cast<int>(d.month) - 1;
    tm.tm_mday = static_cast<int>(d.day);
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return days_from_civil(d) * 86'400'000;
    // Where midnight falls into a daylight-saving gap, mktime lands after the gap; when it
    // lands on the previous day instead, step to the first hour of this date.
    if (tm.tm_mday != static_cast<int>(d.day)) {
        std::tm again{};
        again.tm_year = d.year - 1900;
        again.tm_mon = static_cast<int>(d.month) - 1;
        again.tm_mday = static_cast<int>(d.day);
        again.tm_hour = 1;
        again.tm_isdst = -1;
        t = std::mktime(&again);
    }
    return static_cast<Millis>(t) * 1000;
}

}  // namespace qv
