// Every failure class on every upload: afterwards each local change is still pending or
// recorded as the server's answer said, never lost, and sent again under the same id.
#include "sync/fixture.hpp"

namespace qv::sync::test {
namespace {

using qv::test::at;

enum class Kind { Discard, Entry, Report, Plan, Break, Screenshot };
enum class State { Pending, Accepted, Refused };

const Uuid kItem = *Uuid::parse("99999999-9999-4999-8999-999999999999");
const Uuid kOwner = *Uuid::parse("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa");

struct Route {
    const char* method;
    std::string path;
};

Route route_of(Kind k) {
    switch (k) {
    case Kind::Discard: return {"POST", "/v1/agent/screenshot-discards"};
    case Kind::Entry: return {"PUT", "/v1/agent/time-entries/" + kItem.to_string()};
    case Kind::Report: return {"POST", "/v1/agent/rejected-entries"};
    case Kind::Plan: return {"PUT", "/v1/agent/day-plan"};
    case Kind::Break: return {"PUT", "/v1/agent/breaks/" + kItem.to_string()};
    case Kind::Screenshot: return {"POST", "/v1/agent/screenshots"};
    }
    return {};
}

const char* name_of(Kind k) {
    static const char* names[] = {"discard", "entry", "report", "plan", "break", "screenshot"};
    return names[static_cast<int>(k)];
}

class Failures : public SyncTest {
protected:
    void make(Kind k) {
        accept_privacy_notice();
        switch (k) {
        case Kind::Discard:
            pending_discard(kItem, kOwner, Uuid::random_v4(), at("2026-12-14T07:00:00Z"), at("2026-12-14T07:50:00Z"),
                            at("2026-12-14T08:00:00Z"));
            break;
        case Kind::Entry: entry(kItem, at("2026-12-14T09:00:00Z"), 2, 1); break;
        case Kind::Report:
            entry(kItem, at("2026-12-14T09:00:00Z"), 1, 1);
            exec("UPDATE time_entries SET rejected_reason = 'time_entry_frozen'");
            break;
        case Kind::Plan: {
            auto db = core->database.lock();
            Block work = work_block(kOwner, 540, 600);
            ASSERT_TRUE(
                upsert_day_plan(**db, {2026, 12, 14}, 0, std::span<const Block>(&work, 1), PlanOrigin::edited()));
            break;
        }
        case Kind::Break: {
            auto db = core->database.lock();
            ASSERT_TRUE(
                insert_break(**db, kItem, BreakKind::personal, at("2026-12-14T11:00:00Z"), at("2026-12-14T11:30:00Z")));
            break;
        }
        case Kind::Screenshot:
            entry(kOwner, at("2026-12-14T09:00:00Z"), 1, 1);
            screenshot(kItem, kOwner, at("2026-12-14T08:30:00Z"));
            break;
        }
    }

    State state(Kind k) {
        const std::string id = "'" + kItem.to_string() + "'";
        switch (k) {
        case Kind::Discard:
            if (count("pending_discards") == 1) return State::Pending;
            // Accepted keeps the cut; refused puts the entry's old end back.
            return scalar("SELECT ended_at FROM time_entries") == at("2026-12-14T07:50:00Z") ? State::Accepted
                                                                                             : State::Refused;
        case Kind::Entry:
            if (count("time_entries", "rejected_reason IS NOT NULL")) return State::Refused;
            return scalar("SELECT synced_revision FROM time_entries") == 2 ? State::Accepted : State::Pending;
        case Kind::Report:
            return scalar("SELECT rejection_reported FROM time_entries") == 1 ? State::Accepted : State::Pending;
        case Kind::Plan: return count("day_plans", "synced_revision = revision") ? State::Accepted : State::Pending;
        case Kind::Break: return count("breaks", "synced_revision = revision") ? State::Accepted : State::Pending;
        case Kind::Screenshot:
            if (count("sent_screenshots", "id = " + id)) return State::Accepted;
            return count("screenshot_outbox", "rejected_reason IS NOT NULL") ? State::Refused : State::Pending;
        }
        return State::Pending;
    }

    // What a plain acceptance looks like for each upload.
    FakeReply ok(Kind k) { return json_reply(200, k == Kind::Discard ? R"({"seconds_removed":600})" : "{}"); }
};

struct Case {
    const char* name;
    FakeReply reply;
    SyncOutcome::Kind outcome;
    std::optional<ApiError::Kind> error;
};

FakeReply cut_reply() {
    FakeReply r = json_reply(200, R"({"seconds_removed":600,"padding":"..............................."})");
    r.cut_after = 5;
    return r;
}

FakeReply late_reply() {
    FakeReply r = json_reply(200, R"({"seconds_removed":600})");
    r.delay = std::chrono::milliseconds(1500);  // the client gives up after 500 ms
    return r;
}

// The server applies the request, then the connection closes before the first byte of a reply.
FakeReply dropped_reply() {
    FakeReply r = json_reply(200, R"({"seconds_removed":600})");
    r.drop_connection = true;
    return r;
}

TEST_F(Failures, EveryFailureClassOnEveryUpload) {
    const std::vector<Case> cases = {
        {"500", json_reply(500, "oops"), SyncOutcome::Kind::Api, ApiError::Kind::ServerProblem},
        {"503", json_reply(503, ""), SyncOutcome::Kind::Api, ApiError::Kind::ServerProblem},
        {"429", json_reply(429, ""), SyncOutcome::Kind::Api, ApiError::Kind::Busy},
        {"401", json_reply(401, ""), SyncOutcome::Kind::Revoked, std::nullopt},
        {"lost reply", late_reply(), SyncOutcome::Kind::Api, ApiError::Kind::Unreachable},
        {"dropped before the reply", dropped_reply(), SyncOutcome::Kind::Api, ApiError::Kind::Unreachable},
        {"cut", cut_reply(), SyncOutcome::Kind::Done, std::nullopt},
        {"garbage 2xx", json_reply(200, "<html>"), SyncOutcome::Kind::Done, std::nullopt},
        {"refused", json_reply(400, R"({"error":{"code":"nope","message":"No."}})"), SyncOutcome::Kind::Done,
         std::nullopt},
    };
    for (Kind k : {Kind::Discard, Kind::Entry, Kind::Report, Kind::Plan, Kind::Break, Kind::Screenshot}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(name_of(k)) + " / " + c.name);
            exec(
                "DELETE FROM screenshot_outbox; DELETE FROM sent_screenshots; DELETE FROM pending_discards; "
                "DELETE FROM time_entries; DELETE FROM day_plans; DELETE FROM breaks");
            set_state([](EngineState& s) { s.device_revoked = false; });
            server.clear_replies();
            server.clear_requests();
            install_client(std::chrono::milliseconds(500));
            make(k);
            const Route r = route_of(k);
            server.reply_once(r.method, r.path, c.reply);

            auto first = round();
            ASSERT_TRUE(first.has_value()) << first.error().text();
            SyncOutcome::Kind want = c.outcome;
            std::optional<ApiError::Kind> want_error = c.error;
            State after = State::Pending;
            const bool two_xx = c.reply.status / 100 == 2 && c.reply.delay.count() == 0 && !c.reply.drop_connection;
            if (two_xx) {
                // The server said yes. Only a discard reads its answer; an unreadable one counts
                // as a refusal, undoes the cut, and the round reports it.
                after = State::Accepted;
                if (k == Kind::Discard) {
                    after = State::Refused;
                    want = SyncOutcome::Kind::Api;
                    want_error = ApiError::Kind::UnexpectedResponse;
                }
            } else if (c.reply.status == 400) {
                after = (k == Kind::Report)                     ? State::Accepted
                        : (k == Kind::Plan || k == Kind::Break) ? State::Pending
                                                                : State::Refused;
                // Refused discards, plans and breaks are held for the outcome.
                if (k == Kind::Discard || k == Kind::Plan || k == Kind::Break) {
                    want = SyncOutcome::Kind::Api;
                    want_error = ApiError::Kind::Server;
                }
            }
            EXPECT_EQ(first->kind, want);
            if (want_error) {
                ASSERT_TRUE(first->error.has_value());
                EXPECT_EQ(first->error->kind(), *want_error);
            }
            EXPECT_EQ(state(k), after);

            // The next round against a healthy server settles whatever is left.
            if (c.reply.delay.count()) std::this_thread::sleep_for(std::chrono::milliseconds(1100));
            server.reply(r.method, r.path, ok(k));
            auto second = round();
            ASSERT_TRUE(second.has_value());
            if (after == State::Pending) {
                EXPECT_EQ(state(k), State::Accepted);
                // Sent again under the same id with the same body: the server recognises it.
                auto sent = server.requests_to(r.method, r.path);
                ASSERT_EQ(sent.size(), 2u);
                if (k == Kind::Screenshot) {
                    EXPECT_EQ(sent[0].parts.at(0).content, sent[1].parts.at(0).content);
                } else {
                    EXPECT_EQ(sent[0].body, sent[1].body);
                }
            } else {
                EXPECT_EQ(state(k), after);
                EXPECT_EQ(server.requests_to(r.method, r.path).size(), 1u) << "an answered item is not sent again";
            }
        }
    }
}

TEST_F(Failures, RefusedEntryStopsLocallyAndIsReportedOnce) {
    entry(kItem, at("2026-12-14T09:00:00Z"), 3, 1);
    exec("UPDATE time_entries SET is_running = 1, app_usage = x'01'");
    server.reply("PUT", "/v1/agent/time-entries/*",
                 json_reply(409, R"({"error":{"code":"time_entry_frozen","message":"m"}})"));
    server.reply("POST", "/v1/agent/rejected-entries", json_reply(201, "{}"));
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
    EXPECT_EQ(text("SELECT rejected_reason FROM time_entries"), "time_entry_frozen");
    EXPECT_EQ(scalar("SELECT is_running FROM time_entries"), 0);
    EXPECT_EQ(scalar("SELECT app_usage IS NULL FROM time_entries"), 1);
    EXPECT_EQ(scalar("SELECT rejection_reported FROM time_entries"), 1);
    EXPECT_EQ(round()->kind, SyncOutcome::Kind::Done);
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(Failures, AReplyDroppedOnAReusedConnectionIsNotSentAgainInTheSameRound) {
    for (int i = 0; i < 3; ++i) entry(Uuid::random_v4(), at("2026-12-14T09:00:00Z") + i * 3'600'000, 1, 0);
    server.reply_once("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    server.reply_once("PUT", "/v1/agent/time-entries/*", dropped_reply());
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    auto outcome = round();
    EXPECT_EQ(outcome->kind, SyncOutcome::Kind::Api);
    EXPECT_EQ(outcome->error->kind(), ApiError::Kind::Unreachable);
    // The server saw the second entry once: it stays unsynced for the next round to send.
    EXPECT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(count("time_entries", "synced_revision = 1"), 1);
}

TEST_F(Failures, ServerGoneMidRoundKeepsTheRest) {
    for (int i = 0; i < 3; ++i) entry(Uuid::random_v4(), at("2026-12-14T09:00:00Z") + i * 3'600'000, 1, 0);
    server.reply_once("PUT", "/v1/agent/time-entries/*", json_reply(204, ""));
    server.reply("PUT", "/v1/agent/time-entries/*", json_reply(503, ""));
    auto outcome = round();
    EXPECT_EQ(outcome->kind, SyncOutcome::Kind::Api);
    EXPECT_EQ(count("time_entries", "synced_revision = 1"), 1);
    EXPECT_EQ(count("time_entries", "synced_revision = 0"), 2);
    EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace qv::sync::test
