/*
 * Holds back what the record says about an outcome until TellError runs, so that it reaches the
 * log in order, and passes just the first failure to the listener.
 */
#include "records/RecordKeeper.h"

namespace kx::records {

void RecordKeeper::OnOutcome(const Outcome& outcome) {
    std::optional<std::string> error = record_.OnOutcome(outcome);
    if (std::optional<std::string> notice = record_.TakeNotice()) texts_.push_back(*notice);
    if (!error) return;
    if (!failureTold_ && !firstFailure_) firstFailure_ = *error;
    texts_.push_back(std::move(*error));
}

void RecordKeeper::TellError() {
    if (std::optional<std::string> error = record_.TakeSyncError()) {
        if (!failureTold_ && !firstFailure_) firstFailure_ = *error;
        texts_.push_back(std::move(*error));
    }
    if (texts_.empty() && !firstFailure_) return;
    // Taken first: logging them calls back into AfterLogLine.
    const std::vector<std::string> texts = std::move(texts_);
    // A moved-from vector need not be empty, and the callbacks below can re-enter.
    texts_.clear();
    const std::optional<std::string> failure = std::move(firstFailure_);
    // Moving leaves the optional engaged; unreset, it would tell the listener again.
    firstFailure_.reset();
    if (failure) failureTold_ = true;
    for (const std::string& text : texts)
        if (logLine_) logLine_(text);
    if (failure && onFailure_) onFailure_(*failure);
}

}  // namespace kx::records
