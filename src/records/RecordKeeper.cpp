#include "records/RecordKeeper.h"

namespace kx::records {

void RecordKeeper::OnOutcome(const Outcome& outcome) {
    if (std::optional<std::string> error = record_.OnOutcome(outcome)) error_ = std::move(error);
}

void RecordKeeper::TellError() {
    if (!error_) return;
    // Taken first: logging it calls back into AfterLogLine.
    const std::string text = std::move(*error_);
    error_.reset();
    if (logLine_) logLine_(text);
}

}  // namespace kx::records
