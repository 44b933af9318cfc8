// The engine's pure pieces: sealing, fingerprints, summary rows and padding, totals arithmetic.
#include <array>
#include <string>

#include <sodium.h>
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "engine/seal.hpp"
#include "engine/totals_math.hpp"
#include "engine/usage_summary.hpp"

namespace qv {
namespace {

using namespace std::chrono_literals;

struct TestKeys {
    std::array<std::uint8_t, crypto_box_PUBLICKEYBYTES> pk{};
    std::array<std::uint8_t, crypto_box_SECRETKEYBYTES> sk{};
    TestKeys() {
        EXPECT_GE(sodium_init(), 0);
        crypto_box_keypair(pk.data(), sk.data());
    }
    std::string open(const std::vector<std::uint8_t>& sealed) const {
        std::string plain(sealed.size() - crypto_box_SEALBYTES, '\0');
        EXPECT_EQ(crypto_box_seal_open(reinterpret_cast<unsigned char*>(plain.data()), sealed.data(), sealed.size(),
                                       pk.data(), sk.data()),
                  0);
        return plain;
    }
};

TEST(Seal, OpensWithTheOrganizationKeyAndIs48BytesLonger) {
    TestKeys keys;
    const std::string plain = "hello";
    auto sealed =
        seal_to_public_key(keys.pk, std::span(reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), plain.size() + 48);
    EXPECT_EQ(keys.open(*sealed), plain);
}

TEST(Seal, RefusesAKeyThatIsNot32Bytes) {
    std::array<std::uint8_t, 31> short_key{};
    std::array<std::uint8_t, 33> long_key{};
    const std::array<std::uint8_t, 1> plain{1};
    EXPECT_EQ(seal_to_public_key(short_key, plain).error().kind, SealError::Kind::InvalidPublicKey);
    EXPECT_EQ(seal_to_public_key(long_key, plain).error().kind, SealError::Kind::InvalidPublicKey);
}

TEST(Fingerprint, Blake2b16InEightGroupsOfFour) {
    // BLAKE2b-128 of 32 zero bytes, computed independently.
    std::array<std::uint8_t, 32> zeros{};
    std::array<std::uint8_t, 16> digest{};
    crypto_generichash(digest.data(), 16, zeros.data(), 32, nullptr, 0);
    const std::string hex = hex_lower(digest);
    EXPECT_EQ(organization_key_fingerprint(zeros), hex);
    const std::string shown = key_fingerprint_display(zeros);
    EXPECT_EQ(shown.size(), 39u);
    EXPECT_EQ(shown, hex.substr(0, 4) + " " + hex.substr(4, 4) + " " + hex.substr(8, 4) + " " + hex.substr(12, 4) +
                         " " + hex.substr(16, 4) + " " + hex.substr(20, 4) + " " + hex.substr(24, 4) + " " +
                         hex.substr(28, 4));
    EXPECT_EQ(hex_lower(std::array<std::uint8_t, 3>{0x00, 0xab, 0x0f}), "00ab0f");
}

TEST(UsageSummary, ScalesDownOnlyWhenTheSamplesExceedTheEntry) {
    AppDurations two_hours{{"editor", 5400s}, {"shell", 1800s}};
    auto halved = summary_rows(two_hours, 1h);
    ASSERT_EQ(halved.size(), 2u);
    EXPECT_EQ(halved[0], (std::pair<std::string, std::uint64_t>{"editor", 2700}));
    EXPECT_EQ(halved[1], (std::pair<std::string, std::uint64_t>{"shell", 900}));

    AppDurations half_hour{{"editor", 1200s}, {"shell", 600s + 999ms}};
    auto kept = summary_rows(half_hour, 1h);
    EXPECT_EQ(kept[0].second, 1200u);
    EXPECT_EQ(kept[1].second, 600u);  // the fraction of a second is dropped
}

std::string fmt_name(int i) { return "app" + std::to_string(100 + i); }

TEST(UsageSummary, LargestFirstTiesInNameOrderAndFortyRowsAtMost) {
    AppDurations ties{{"b", 10s}, {"a", 10s}, {"c", 20s}};
    auto rows = summary_rows(ties, 1h);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].first, "c");
    EXPECT_EQ(rows[1].first, "a");
    EXPECT_EQ(rows[2].first, "b");

    AppDurations forty_one;
    for (int i = 0; i < 41; ++i) forty_one[fmt_name(i)] = std::chrono::seconds(100 + i);
    auto capped = summary_rows(forty_one, 24h);
    ASSERT_EQ(capped.size(), 40u);
    EXPECT_EQ(capped.back().first, "Other");
    EXPECT_EQ(capped.back().second, 100u + 101u);  // the two smallest

    forty_one.erase(fmt_name(0));
    auto exact = summary_rows(forty_one, 24h);
    ASSERT_EQ(exact.size(), 40u);
    EXPECT_NE(exact.back().first, "Other");
}

// A summary whose JSON text is exactly `n` bytes long.
std::vector<std::pair<std::string, std::uint64_t>> rows_of_length(const Uuid& id, std::size_t n) {
    const std::string base = std::string("{\"entry\":\"") + id.to_string() + "\",\"apps\":[[\"\",0]]}";
    return {{std::string(n - base.size(), 'x'), 0}};
}

TEST(UsageSummary, PadsToBlocksOf4096AndRefusesMoreThan16384) {
    const Uuid id = Uuid::random_v4();
    struct Case {
        std::size_t text;
        std::size_t padded;  // 0: TooLarge
    };
    for (Case c : {Case{4096, 4096}, Case{4097, 8192}, Case{100, 4096}, Case{16384, 16384}, Case{16385, 0}}) {
        auto r = padded_summary(id, rows_of_length(id, c.text));
        if (c.padded == 0) {
            ASSERT_FALSE(r) << c.text;
            EXPECT_EQ(r.error(), SummaryFailure::TooLarge);
            continue;
        }
        ASSERT_TRUE(r && *r) << c.text;
        const SecretBuffer& buf = **r;
        EXPECT_EQ(buf.size(), c.padded) << c.text;
        const std::string_view v = buf.view();
        EXPECT_EQ(v.find_first_not_of(' ', c.text), std::string_view::npos);
        EXPECT_NE(v[c.text - 1], ' ');
    }
    auto none = padded_summary(id, {});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(UsageSummary, InvalidUtf8NameIsAnEncodingFailure) {
    auto r = padded_summary(Uuid::random_v4(), {{std::string("\xff\xfe"), 3}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), SummaryFailure::Encoding);
}

TEST(TotalsMath, SecondsSinceUsesServerDayTotalOnlyWhenAsOfToday) {
    const Millis day = 1'000'000'000'000;
    const Millis h = 3'600'000;
    // Local entry 09:00-11:00, server 3,600 s as of 10:00.
    std::vector<EntrySpan> entries{{day + 9 * h, day + 11 * h}};
    EXPECT_EQ(seconds_since(day, ServerTotals{0, 0, 0, 0, day + 10 * h, 3600}, entries), 7200);
    // As of yesterday: local entries only, clipped at the day start.
    std::vector<EntrySpan> across{{day - h, day + h}};
    EXPECT_EQ(seconds_since(day, ServerTotals{0, 0, 0, 0, day - 2 * h, 9999}, across), 3600);
    EXPECT_EQ(seconds_since(day, ServerTotals{0, 0, 0, 0, day + h, std::nullopt}, across), 3600);
    // Each part is cut to whole seconds before adding; an entry before the start counts 0.
    std::vector<EntrySpan> fractions{{day, day + 1999}, {day, day + 1999}, {day - 5 * h, day - 4 * h}};
    EXPECT_EQ(seconds_since(day, std::nullopt, fractions), 2);
}

TEST(TotalsMath, MonotonicOnlyWhilePendingForTheSameDay) {
    const std::optional<TodayCache> cache = TodayCache{100, 500};
    EXPECT_EQ(monotonic_today_total(cache, 100, 400, true), 500);
    EXPECT_EQ(monotonic_today_total(cache, 100, 600, true), 600);
    EXPECT_EQ(monotonic_today_total(cache, 100, 400, false), 400);
    EXPECT_EQ(monotonic_today_total(cache, 101, 400, true), 400);
    EXPECT_EQ(monotonic_today_total(std::nullopt, 100, 400, true), 400);
}

TEST(TotalsMath, PeriodTotalsNeedBothStartsToMatch) {
    const Millis h = 3'600'000;
    const Millis week = 1'000 * h, month = 900 * h, now = 1'100 * h;
    std::vector<EntrySpan> last_hour{{now - h, now}};
    ServerTotals server{week, month, 36'000, 90'000, now - 2 * h, std::nullopt};

    auto t = compute_period_totals(TotalsPeriod::Week, week, month, server, TotalsSource::Uploading, last_hour);
    EXPECT_EQ(t.seconds, 39'600);
    EXPECT_EQ(t.source, TotalsSource::Uploading);
    EXPECT_EQ(t.as_of_ms, now - 2 * h);
    EXPECT_EQ(
        compute_period_totals(TotalsPeriod::Month, week, month, server, TotalsSource::AllComputers, last_hour).seconds,
        93'600);

    ServerTotals last_month = server;
    last_month.month_start = month - 720 * h;
    for (auto period : {TotalsPeriod::Week, TotalsPeriod::Month}) {
        auto local = compute_period_totals(period, week, month, last_month, TotalsSource::AllComputers, last_hour);
        EXPECT_EQ(local.source, TotalsSource::ThisComputer);
        EXPECT_EQ(local.as_of_ms, std::nullopt);
        EXPECT_EQ(local.seconds, 3600);
    }

    // As of before the period start: local time counts from the start only.
    ServerTotals early = server;
    early.as_of = week - 10 * h;
    std::vector<EntrySpan> straddling{{week - h, week + h}};
    EXPECT_EQ(compute_period_totals(TotalsPeriod::Week, week, month, early, TotalsSource::Offline, straddling).seconds,
              36'000 + 3600);
}

}  // namespace
}  // namespace qv
