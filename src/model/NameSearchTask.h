#pragma once

#include "platform/Cancellation.h"

#include <optional>

class FinderModel;

// The instant name search behind the search field.
//
// restart() runs after every change of the query: it clears `selection`;
// outside a chat, after a 120 ms pause that the next restart() cancels, it
// replaces `results` and `resultsTitle` with up to 50 name matches, newest
// first ("File names", or "No file names match. Press Return to ask AI.").
// A blank query empties both at once. A search that was overtaken never
// writes, even when its program has already answered.
class NameSearchTask {
public:
    explicit NameSearchTask(FinderModel &model) : m_model(model) { }
    ~NameSearchTask() { cancel(); }
    NameSearchTask(const NameSearchTask &) = delete;
    NameSearchTask &operator=(const NameSearchTask &) = delete;

    void restart();
    // Drops the pending search, if any.
    void cancel();

private:
    FinderModel &m_model;
    std::optional<Cancellation> m_pending;
};
