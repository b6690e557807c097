// How a running export reports and is stopped: the fraction done, told from
// the exporting thread after every frame, and a flag any thread may set to
// stop it at the next frame.
#pragma once

#include <atomic>
#include <functional>

namespace corvexa::exporting {

struct ExportControl {
    // Called on the exporting thread with 0..1; may be empty. Must not wait
    // for another thread (a window posts it to its own thread).
    std::function<void(double fraction)> progress;
    // When set and true, the export stops, removes what it wrote and reports
    // itself cancelled; may be null.
    const std::atomic<bool>* cancel = nullptr;

    bool cancelled() const { return cancel && cancel->load(std::memory_order_relaxed); }
    void report(double fraction) const {
        if (progress)
            progress(fraction);
    }
};

} // namespace corvexa::exporting
