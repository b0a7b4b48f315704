/*
 * Runs the file name search that follows typing. Each restart cancels the pending search and
 * starts a coroutine that pauses, asks Spotlight and then writes the rows and their title into the
 * model.
 */
#include "model/NameSearchTask.h"

#include "model/FinderModel.h"
#include "platform/Awaiters.h"
#include "tools/Spotlight.h"

#include <QCoreApplication>
#include <QPointer>

#include <chrono>

namespace {

constexpr auto namePause = std::chrono::milliseconds(120);
constexpr int nameLimit = 50;

QCoro::Task<void> search(QPointer<FinderModel> model, QString text, Cancellation cancel)
{
    co_await Awaiters::pause(namePause, cancel);
    // The model may be destroyed or the search cancelled during any suspension, so both are
    // checked after each co_await.
    if (!model || cancel.isCancelled())
        co_return;
    const QStringList paths = co_await Spotlight::search(text, nameLimit, cancel);
    if (!model || cancel.isCancelled())
        co_return;
    QList<FileItem> items;
    items.reserve(paths.size());
    for (const QString &path : paths)
        items << FileItem::fromPath(path);
    const bool found = !items.isEmpty();
    model->setResults(items);
    model->setResultsTitle(
            found ? QCoreApplication::translate("NameSearchTask", "File names")
                  : QCoreApplication::translate("NameSearchTask", "No file names match. Press Return to ask AI."));
}

} // namespace

void NameSearchTask::restart()
{
    // Comes before the chat check because typing drops the highlight in a chat too.
    m_model.setSelection(std::nullopt);
    if (m_model.inChat())
        return;
    // Also needed for blank text, or a pending search could refill the list cleared below.
    cancel();
    const QString text = m_model.query().trimmed();
    if (text.isEmpty()) {
        m_model.setResults({});
        m_model.setResultsTitle(QString());
        return;
    }
    Cancellation cancellation;
    m_pending = cancellation;
    search(&m_model, text, cancellation);
}

void NameSearchTask::cancel()
{
    if (m_pending)
        m_pending->cancel();
    m_pending.reset();
}
