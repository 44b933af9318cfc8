#include "capture/step.hpp"

#include <optional>

#include "engine/reporting.hpp"
#include "engine/store_access.hpp"
#include "store/entries.hpp"
#include "store/sent.hpp"

namespace qv::capture {
namespace {

constexpr int kCloseLooks = 40;
constexpr std::chrono::milliseconds kClosePause{50};

QueuedScreenshot queued(const CapturedScreenshot& shot) {
    return QueuedScreenshot{shot.id, shot.captured_at, shot.screen_count, shot.image, shot.thumbnail};
}

}  // namespace

void CaptureStep::close_previous_window() {
    if (!d_.windows.close_preview_window()) {
        record_failure(d_.engine, std::string(display(PreviewWindowError::ShowFailed)));
        return;
    }
    for (int look = 0; look < kCloseLooks; ++look) {
        if (!d_.windows.preview_window_exists()) return;
        d_.sleeper.wait(kClosePause, {});
    }
    if (d_.windows.preview_window_exists())
        record_failure(d_.engine, std::string(display(PreviewWindowError::CloseTimedOut)));
}

bool CaptureStep::queue_without_preview(const Uuid& entry_id, CapturedScreenshot& shot) {
    {
        auto db = lock_database(*d_.engine.core);
        if (!db) {
            record_failure(d_.engine, engine_error_text(std::move(db.error())));
            return false;
        }
        if (quit_decided(*d_.engine.core)) return false;
        if (auto r = queue_screenshot(**db, entry_id, queued(shot), 0); !r) {
            record_failure(d_.engine, engine_error_text(EngineError(r.error())));
            return false;
        }
    }
    auto s = lock_engine_state(*d_.engine.core);
    if (!s) {
        auto text = engine_error_text(std::move(s.error()));
        record_failure(d_.engine, std::move(text));
        return false;
    }
    (*s)->last_capture_at = shot.captured_at;
    return true;
}

bool CaptureStep::queue_with_preview(const Uuid& entry_id, CapturedScreenshot& shot) {
    auto coverage = coverage_seconds(*d_.engine.core);
    if (!coverage) {
        record_failure(d_.engine, engine_error_text(std::move(coverage.error())));
        return false;  // `shot` wipes its previews as it goes
    }
    const Millis sends_at = shot.captured_at + kPreviewHoldMs;
    std::optional<std::string> failure;
    std::optional<PendingPreview> older;
    bool stored = false;
    {
        auto db = lock_database(*d_.engine.core);
        if (!db) {
            failure = engine_error_text(std::move(db.error()));
        } else if (quit_decided(*d_.engine.core)) {
            return false;  // the agent is ending: the picture is dropped, and wiped with `shot`
        } else if (auto covers = capture_interval_start(**db, entry_id, shot.captured_at, *coverage); !covers) {
            failure = engine_error_text(EngineError(covers.error()));
        } else if (auto q = queue_screenshot(**db, entry_id, queued(shot), sends_at); !q) {
            failure = engine_error_text(EngineError(q.error()));
        } else if (auto s = lock_engine_state(*d_.engine.core); !s) {
            failure = engine_error_text(std::move(s.error()));
        } else {
            EngineState& st = **s;
            if (st.pending_preview) {
                older = std::move(st.pending_preview);
                st.pending_preview.reset();
                if (auto r = release_outbox_screenshot(**db, older->screenshot_id); !r)
                    failure = engine_error_text(EngineError(r.error()));
            }
            if (!failure) {
                st.last_capture_at = shot.captured_at;
                PendingPreview p;
                p.screenshot_id = shot.id;
                p.captured_at = shot.captured_at;
                p.covers_from = *covers;
                p.sends_at = sends_at;
                p.screens = shot.screens->take();
                st.pending_preview = std::move(p);
                stored = true;
            }
        }
    }
    older.reset();  // its screens are wiped here, outside the locks
    if (!stored) {
        record_failure(d_.engine, std::move(failure));
        return false;
    }

    if (auto shown = d_.windows.show_preview_window(); !shown) {
        record_failure(d_.engine, std::string(display(PreviewWindowError::ShowFailed)));
        if (auto r = release_preview(*d_.engine.core, shot.id); !r) {
            record_failure(d_.engine, engine_error_text(std::move(r.error())));
            return false;
        }
        return true;
    }
    std::optional<std::pair<Uuid, Millis>> hold;
    if (auto s = lock_engine_state(*d_.engine.core)) {
        if ((*s)->pending_preview)
            hold = std::pair{(*s)->pending_preview->screenshot_id, (*s)->pending_preview->sends_at};
    }
    if (hold) {
        const Millis left = std::max<Millis>(0, hold->second - d_.engine.clock.now_ms());
        d_.windows.spawn_preview_hold(hold->first, std::chrono::milliseconds(left));
    }
    return true;
}

void CaptureStep::run(const Uuid& entry_id) {
    if (d_.report_capture_status && !d_.report_capture_status()) return;
    auto guard = begin_work_guard(d_.engine.core);
    if (!guard || !*guard || quit_decided(*d_.engine.core)) return;
    {
        auto s = lock_engine_state(*d_.engine.core);
        if (!s || (*s)->key_changed) return;
    }
    auto enrollment = read_enrollment_locked(d_.engine.core->database);
    if (!enrollment || !*enrollment) return;
    const auto key = (*enrollment)->public_key;

    close_previous_window();

    const Millis captured_at = d_.engine.clock.now_ms();
    ScreenSource& source = d_.screens;
    const CaptureSettings settings = d_.settings;
    auto job = d_.blocking.submit([&source, captured_at, key, settings] {
        return capture_screenshot_blocking(source, captured_at, key, settings);
    });
    auto result = job.get();

    bool notify = false;
    if (!result) {
        record_failure(d_.engine, result.error().message);
    } else if (!*result) {
        record_failure(d_.engine, describe_capture_error(result->error()));
    } else if (!(*result)->screens) {
        record_failure(d_.engine, describe_capture_error((*result)->screens.error()));
        notify = queue_without_preview(entry_id, **result);
    } else {
        notify = queue_with_preview(entry_id, **result);
    }
    if (notify) d_.windows.show_notification("Quenlor Varez", "Screenshot taken and encrypted.");
    d_.engine.port.wake_sync();
}

}  // namespace qv::capture
