#pragma once
// The background loop's screenshot step: when a screenshot is due for the running entry, the
// screens are captured on the blocking pool, queued held back 60 s, made the pending preview
// and shown in the preview window.
#include <functional>
#include <memory>

#include "base/clock.hpp"
#include "base/uuid.hpp"
#include "base/worker_pool.hpp"
#include "capture/capture.hpp"
#include "engine/context.hpp"
#include "engine/preview.hpp"
#include "engine/tick.hpp"

namespace qv::capture {

// The tick's screenshot step: LoopServices::screenshot points at one of these.
class CaptureStep final : public qv::ScreenshotStep {
public:
    struct Deps {
        EngineContext& engine;
        PreviewPort& windows;
        ScreenSource& screens;
        WorkerPool& blocking;
        Sleeper& sleeper;
        // The capture-status report (put_capture_status): true when capturing is possible.
        std::function<bool()> report_capture_status;
        CaptureSettings settings{};
    };

    explicit CaptureStep(Deps deps) : d_(std::move(deps)) {}

    // Runs the whole step for the entry the tick found running. Everything it has to report
    // goes to record_failure; it ends by waking the sync driver.
    void run(const Uuid& entry_id) override;

private:
    void close_previous_window();
    bool queue_without_preview(const Uuid& entry_id, CapturedScreenshot& shot);
    bool queue_with_preview(const Uuid& entry_id, CapturedScreenshot& shot);
    Deps d_;
};

}  // namespace qv::capture
