#include "model/FinderModel.h"

#include "agent/Account.h"
#include "agent/AgentServer.h"
#include "model/DesktopServices.h"
#include "model/ToolTexts.h"
#include "platform/FinderError.h"
#include "platform/HomePath.h"
#include "platform/PlatformError.h"
#include "tools/FileActions.h"
#include "tools/Spotlight.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>

namespace {

constexpr auto namePause = std::chrono::milliseconds(120);
constexpr int nameLimit = 50;

const QString signInNeeded = QStringLiteral("Sign in to search with AI.");
const QString stoppedReply = QStringLiteral("The user stopped the search.");
const QString refusedReply = QStringLiteral("The user said no. Don't do it another way.");

QString quoted(const QString &text)
{
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

// The one line a failure shows: a FinderError's sentence, a platform error's
// own text.
QString describeFailure(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const FinderError &e) {
        return e.message;
    } catch (const PlatformError &e) {
        return e.description;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Something went wrong.");
    }
}

// Waits `duration`, or less when `cancel` fires first. Never throws.
// (Awaiting QTimer::timeout through qCoro passes Qt's private signal tag as
// a null reference, which the undefined-behaviour checker rightly rejects.)
class Pause {
public:
    Pause(std::chrono::milliseconds duration, Cancellation cancel) : duration(duration), cancel(std::move(cancel)) { }

    bool await_ready() const { return cancel.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto waiting = std::make_shared<std::coroutine_handle<>>(handle);
        // Whichever comes first resumes; the other finds nothing to do.
        auto wake = [waiting] {
            if (const auto handle = std::exchange(*waiting, {}))
                handle.resume();
        };
        QTimer::singleShot(duration, QCoreApplication::instance(), wake);
        hook = cancel.onCancel(
                [wake] { QMetaObject::invokeMethod(QCoreApplication::instance(), wake, Qt::QueuedConnection); });
    }
    void await_resume() { }

private:
    std::chrono::milliseconds duration;
    Cancellation cancel;
    Cancellation::Hook hook;
};

// A list argument of texts; a wrong type anywhere makes the whole list absent.
std::optional<QStringList> texts(const QJsonValue &value)
{
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        list << element.toString();
    }
    return list;
}

std::optional<QString> text(const QJsonValue &value)
{
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// What waits for a card's answer; the card's resolve resumes it once.
struct CardAnswer {
    std::optional<bool> allowed;
    std::coroutine_handle<> waiting;
};

struct CardAwaiter {
    std::shared_ptr<CardAnswer> answer;
    bool await_ready() const noexcept { return answer->allowed.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) noexcept { answer->waiting = handle; }
    bool await_resume() const noexcept { return *answer->allowed; }
};

QCoro::Task<ToolReply> bridgeTool(QPointer<FinderModel> model, QUuid turn, QString name, QJsonObject arguments,
                                  std::function<QUuid()> currentTurn)
{
    if (!model || currentTurn() != turn)
        co_return ToolReply{stoppedReply, true};
    // Awaited into a named value: g++ 12 mishandles temporaries inside a
    // co_return co_await expression.
    ToolReply reply = co_await model->callTool(std::move(name), std::move(arguments));
    co_return reply;
}

} // namespace

FinderModel::FinderModel(DesktopServices &desktop, QObject *parent) : QObject(parent), m_desktop(desktop) { }

FinderModel::~FinderModel()
{
    // Work still under way notices it through its weak reference and stops.
    if (m_spotlightTask)
        m_spotlightTask->cancel();
    if (m_chatTask)
        m_chatTask->cancel();
    if (m_pendingAsk)
        m_pendingAsk->cancel();
}

// ---- Observation ----------------------------------------------------------

void FinderModel::notify(Field field)
{
    switch (field) {
    case Field::Query:
        emit queryChanged();
        break;
    case Field::Results:
        emit resultsChanged();
        break;
    case Field::ResultsTitle:
        emit resultsTitleChanged();
        break;
    case Field::Selection:
        emit selectionChanged();
        break;
    case Field::Question:
        emit questionChanged();
        break;
    case Field::Answer:
        emit answerChanged();
        break;
    case Field::Status:
        emit statusChanged();
        break;
    case Field::IsWorking:
        emit isWorkingChanged();
        break;
    case Field::Error:
        emit errorChanged();
        break;
    case Field::Session:
        emit sessionChanged();
        break;
    case Field::Confirmations:
        emit confirmationsChanged();
        break;
    case Field::Renaming:
        emit renamingChanged();
        break;
    case Field::NewName:
        emit newNameChanged();
        break;
    case Field::FocusRequest:
        emit focusRequestChanged();
        break;
    case Field::SignIn:
        emit signInChanged();
        break;
    }
    emit fieldChanged(field);
}

template <typename T>
void FinderModel::assign(T &slot, const T &value, Field field)
{
    if (slot == value)
        return;
    const bool wasInChat = inChat();
    slot = value;
    notify(field);
    if (inChat() != wasInChat)
        emit inChatChanged();
}

void FinderModel::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    assign(m_query, query, Field::Query);
    searchNames();
}

void FinderModel::setResults(const QList<FileItem> &results)
{
    assign(m_results, results, Field::Results);
}
void FinderModel::setResultsTitle(const QString &title)
{
    assign(m_resultsTitle, title, Field::ResultsTitle);
}
void FinderModel::setSelection(const std::optional<QString> &id)
{
    assign(m_selection, id, Field::Selection);
}
void FinderModel::setQuestion(const QString &question)
{
    assign(m_question, question, Field::Question);
}
void FinderModel::setAnswer(const QString &answer)
{
    assign(m_answer, answer, Field::Answer);
}
void FinderModel::setStatus(const std::optional<QString> &status)
{
    assign(m_status, status, Field::Status);
}
void FinderModel::setWorking(bool working)
{
    assign(m_isWorking, working, Field::IsWorking);
}
void FinderModel::setError(const std::optional<QString> &error)
{
    assign(m_error, error, Field::Error);
}
void FinderModel::setSession(const std::optional<QString> &session)
{
    assign(m_session, session, Field::Session);
}
void FinderModel::setRenaming(const std::optional<QString> &id)
{
    assign(m_renaming, id, Field::Renaming);
}
void FinderModel::setNewName(const QString &name)
{
    assign(m_newName, name, Field::NewName);
}
void FinderModel::setFocusRequest(qint64 value)
{
    assign(m_focusRequest, value, Field::FocusRequest);
}
void FinderModel::setSignIn(const std::optional<SignIn> &step)
{
    assign(m_signIn, step, Field::SignIn);
}

bool FinderModel::inChat() const
{
    return m_session.has_value() || m_isWorking || m_signIn.has_value();
}

void FinderModel::bumpFocus()
{
    setFocusRequest(m_focusRequest + 1);
}

// ---- Instant name search --------------------------------------------------

void FinderModel::searchNames()
{
    setSelection(std::nullopt);
    if (inChat())
        return;
    if (m_spotlightTask)
        m_spotlightTask->cancel();
    const QString text = m_query.trimmed();
    if (text.isEmpty()) {
        setResults({});
        setResultsTitle(QString());
        return;
    }
    Cancellation cancel;
    m_spotlightTask = cancel;
    runNameSearch(text, cancel);
}

QCoro::Task<void> FinderModel::runNameSearch(QString text, Cancellation cancel)
{
    QPointer<FinderModel> self(this);
    co_await Pause(namePause, cancel);
    if (!self || cancel.isCancelled())
        co_return;
    const QStringList paths = co_await Spotlight::search(text, nameLimit, cancel);
    if (!self || cancel.isCancelled())
        co_return;
    QList<FileItem> items;
    items.reserve(paths.size());
    for (const QString &path : paths)
        items << FileItem::fromPath(path);
    const bool found = !items.isEmpty();
    setResults(items);
    setResultsTitle(found ? QStringLiteral("File names")
                          : QStringLiteral("No file names match. Press Return to ask AI."));
}

// ---- Asking the agent -----------------------------------------------------

void FinderModel::submit()
{
    if (m_selection) {
        for (const FileItem &item : std::as_const(m_results)) {
            if (item.id() == *m_selection) {
                m_desktop.open(item.url);
                return;
            }
        }
    }
    if (!m_signIn)
        ask();
    else
        continueSignIn();
}

void FinderModel::ask()
{
    const QString question = m_query.trimmed();
    if (question.isEmpty() || m_isWorking || m_pendingAsk)
        return;
    if (m_spotlightTask)
        m_spotlightTask->cancel();
    if (!AgentServer::fromConfig().server) {
        startRun(question); // the local server needs no sign-in
        return;
    }
    // The session lives in the keyring, which answers asynchronously; until
    // it has, a second Return must not start a second run.
    Cancellation cancel;
    m_pendingAsk = cancel;
    askWhenSignedIn(question, cancel);
}

QCoro::Task<void> FinderModel::askWhenSignedIn(QString question, Cancellation cancel)
{
    QPointer<FinderModel> self(this);
    std::optional<QString> token;
    try {
        token = co_await Account::token();
    } catch (...) {
        token.reset(); // an unreadable keyring is the same as no session
    }
    if (!self || cancel.isCancelled())
        co_return;
    m_pendingAsk.reset();
    if (m_isWorking)
        co_return;
    if (!token)
        startSignIn(question);
    else
        startRun(question);
}

void FinderModel::startRun(const QString &question)
{
    m_turn = QUuid::createUuid();
    setWorking(true);
    setQuestion(question);
    setAnswer(QString());
    setError(std::nullopt);
    setStatus(QStringLiteral("Starting the search"));
    // Text typed while the stored session was being read is a new entry of
    // the user's, not the question: it stays.
    if (m_query.trimmed() == question)
        setQuery(QString());
    Cancellation cancel;
    m_chatTask = cancel;
    run(question, m_session, m_turn, cancel);
}

QCoro::Task<void> FinderModel::run(QString question, std::optional<QString> resume, QUuid turn, Cancellation cancel)
{
    QPointer<FinderModel> self(this);
    const auto current = [self, turn] { return self && self->m_turn == turn; };

    // The bridges hold the model weakly and drop whatever arrives for a run
    // that is no longer current.
    CallTool callTool = [self, turn](QString name, QJsonObject arguments) {
        return bridgeTool(self, turn, std::move(name), std::move(arguments),
                          [self] { return self ? self->m_turn : QUuid(); });
    };
    FinderAgent::Emit emitEvent = [self, turn](const FinderAgent::Event &event) {
        if (self && self->m_turn == turn)
            self->handle(event);
    };

    std::exception_ptr failure;
    try {
        co_await FinderAgent::send(question, resume, std::move(callTool), std::move(emitEvent), cancel);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!current())
        co_return;
    if (failure) {
        bool cancelled = false;
        bool rejected = false;
        try {
            std::rethrow_exception(failure);
        } catch (const Cancelled &) {
            cancelled = true;
        } catch (const FinderError &e) {
            rejected = e.message == signInNeeded;
        } catch (...) { }
        if (rejected) {
            setSession(std::nullopt);
            startSignIn(question);
        } else if (!cancelled) {
            setError(describeFailure(failure));
        }
    }
    setWorking(false);
    setStatus(std::nullopt);
}

void FinderModel::handle(const FinderAgent::Event &event)
{
    switch (event.kind) {
    case FinderAgent::Event::Kind::Session:
        setSession(event.value);
        break;
    case FinderAgent::Event::Kind::Text:
        // Every piece notifies, even an empty one: views scroll on it.
        m_answer += event.value;
        notify(Field::Answer);
        setStatus(std::nullopt);
        break;
    case FinderAgent::Event::Kind::Status:
        setStatus(event.value);
        break;
    }
}

void FinderModel::stop()
{
    // A question still waiting for the stored session is part of the turn.
    if (m_pendingAsk) {
        m_pendingAsk->cancel();
        m_pendingAsk.reset();
    }
    if (!m_isWorking)
        return;
    m_turn = QUuid::createUuid();
    if (m_chatTask)
        m_chatTask->cancel();
    setWorking(false);
    setStatus(std::nullopt);
    while (!m_confirmations.isEmpty()) {
        const Confirmation card = m_confirmations.takeFirst();
        notify(Field::Confirmations);
        card.resolve(false);
    }
}

void FinderModel::newSearch()
{
    stop();
    setSignIn(std::nullopt);
    m_waitingQuestion.reset();
    setSession(std::nullopt);
    setQuestion(QString());
    setAnswer(QString());
    setError(std::nullopt);
    setResults({});
    setResultsTitle(QString());
    setRenaming(std::nullopt);
    setQuery(QString());
    setSelection(std::nullopt);
    bumpFocus();
}

// ---- App tools and approval cards ----------------------------------------

QUrl FinderModel::normalize(const QString &path) const
{
    const QString expanded = HomePath::expand(path);
    return QUrl::fromLocalFile(QDir::cleanPath(QDir::current().absoluteFilePath(expanded)));
}

QCoro::Task<ToolReply> FinderModel::callTool(QString name, QJsonObject arguments)
{
    if (name == QLatin1String("show_results"))
        co_return showResults(arguments);
    std::optional<ToolReply> reply;
    if (name == QLatin1String("rename_file"))
        reply = co_await renameFile(arguments);
    else if (name == QLatin1String("move_files"))
        reply = co_await moveFilesTool(arguments);
    else if (name == QLatin1String("trash_files"))
        reply = co_await trashFilesTool(arguments);
    if (reply)
        co_return *reply;
    co_return ToolReply{QStringLiteral("Orvane has no tool named ") + name + QLatin1Char('.'), true};
}

ToolReply FinderModel::showResults(const QJsonObject &arguments)
{
    QJsonArray files;
    if (const QJsonValue value = arguments.value(QLatin1String("files")); value.isArray()) {
        files = value.toArray();
        for (const QJsonValue &entry : std::as_const(files)) {
            if (!entry.isObject()) {
                files = {};
                break;
            }
        }
    }
    QList<FileItem> items;
    QSet<QString> seen;
    QStringList missing;
    for (const QJsonValue &entry : std::as_const(files)) {
        const QJsonObject file = entry.toObject();
        const std::optional<QString> path = text(file.value(QLatin1String("path")));
        if (!path)
            continue;
        const QUrl url = normalize(*path);
        if (!m_desktop.exists(url.toLocalFile())) {
            missing << *path;
            continue;
        }
        if (seen.contains(url.path()))
            continue;
        seen.insert(url.path());
        items << FileItem{url, text(file.value(QLatin1String("note"))), FileItem::modificationDate(url)};
    }
    setResults(items);
    setResultsTitle(text(arguments.value(QLatin1String("title"))).value_or(QStringLiteral("Found by AI")));
    setSelection(std::nullopt);

    QString reply = QStringLiteral("The list shows ") + QString::number(items.size()) + QStringLiteral(" files.");
    if (!missing.isEmpty())
        reply += QStringLiteral(" These paths don't exist, so the list leaves them out: ")
                + missing.join(QStringLiteral(", "));
    return {reply, false};
}

QCoro::Task<ToolReply> FinderModel::renameFile(const QJsonObject &arguments)
{
    const std::optional<QString> path = text(arguments.value(QLatin1String("path")));
    const std::optional<QString> newName = text(arguments.value(QLatin1String("new_name")));
    if (!path || !newName)
        co_return ToolReply{QStringLiteral("Give path and new_name."), true};
    const QUrl url = normalize(*path);
    if (!m_desktop.exists(url.toLocalFile()))
        co_return ToolReply{*path + QStringLiteral(" doesn't exist."), true};

    const QString folder = QFileInfo(url.toLocalFile()).absolutePath();
    const QString title = QStringLiteral("Rename ") + quoted(ToolTexts::name(url)) + QStringLiteral(" to ")
            + quoted(*newName) + QLatin1Char('?');
    const bool allowed = co_await confirm(title, HomePath::abbreviate(folder));
    if (!allowed)
        co_return ToolReply{refusedReply, false};
    try {
        const QString renamed = FileActions::rename(url.toLocalFile(), *newName);
        replace(url, QUrl::fromLocalFile(renamed));
        co_return ToolReply{QStringLiteral("Renamed. The new path is ") + renamed + QLatin1Char('.'), false};
    } catch (...) {
        co_return ToolReply{describeFailure(std::current_exception()), true};
    }
}

QCoro::Task<ToolReply> FinderModel::moveFilesTool(const QJsonObject &arguments)
{
    const QStringList paths = texts(arguments.value(QLatin1String("paths"))).value_or(QStringList());
    const std::optional<QString> toFolder = text(arguments.value(QLatin1String("to_folder")));
    if (paths.isEmpty() || !toFolder)
        co_return ToolReply{QStringLiteral("Give paths and to_folder."), true};
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << normalize(path);
    const QUrl folder = normalize(*toFolder);
    const bool folderExists = m_desktop.exists(folder.toLocalFile());

    const QString title = QStringLiteral("Move ") + ToolTexts::describe(urls) + QStringLiteral(" to ")
            + quoted(ToolTexts::name(folder)) + (folderExists ? QString() : QStringLiteral(", a new folder"))
            + QLatin1Char('?');
    const QString detail =
            ToolTexts::list(urls) + QStringLiteral("\n\u2192 ") + HomePath::abbreviate(folder.toLocalFile());
    const bool allowed = co_await confirm(title, detail);
    if (!allowed)
        co_return ToolReply{refusedReply, false};
    const Changes changes = moveFiles(urls, folder);
    co_return ToolTexts::report(changes.done, changes.failed, QStringLiteral("Moved"));
}

QCoro::Task<ToolReply> FinderModel::trashFilesTool(const QJsonObject &arguments)
{
    const QStringList paths = texts(arguments.value(QLatin1String("paths"))).value_or(QStringList());
    if (paths.isEmpty())
        co_return ToolReply{QStringLiteral("Give paths."), true};
    QList<QUrl> urls;
    for (const QString &path : paths)
        urls << normalize(path);
    const QString title = QStringLiteral("Move ") + ToolTexts::describe(urls) + QStringLiteral(" to the Trash?");
    const bool allowed = co_await confirm(title, ToolTexts::list(urls));
    if (!allowed)
        co_return ToolReply{refusedReply, false};
    const Changes changes = trashFiles(urls);
    co_return ToolTexts::report(changes.done, changes.failed, QStringLiteral("Moved to the Trash"));
}

QCoro::Task<bool> FinderModel::confirm(QString title, QString detail)
{
    emit showRequested();
    auto answer = std::make_shared<CardAnswer>();
    Confirmation card;
    card.id = QUuid::createUuid();
    card.title = std::move(title);
    card.detail = std::move(detail);
    card.resolve = [answer](bool allowed) {
        if (answer->allowed)
            return; // answered already
        answer->allowed = allowed;
        if (const auto waiting = std::exchange(answer->waiting, {}))
            waiting.resume();
    };
    m_confirmations.append(card);
    notify(Field::Confirmations);
    CardAwaiter awaiter{answer};
    const bool allowed = co_await awaiter;
    co_return allowed;
}

void FinderModel::answerConfirmation(bool allow)
{
    if (m_confirmations.isEmpty())
        return;
    const Confirmation card = m_confirmations.takeFirst();
    notify(Field::Confirmations);
    card.resolve(allow);
}

FinderModel::Changes FinderModel::moveFiles(const QList<QUrl> &urls, const QUrl &folder)
{
    Changes changes;
    for (const QUrl &url : urls) {
        try {
            const QString moved = FileActions::move(url.toLocalFile(), folder.toLocalFile());
            replace(url, QUrl::fromLocalFile(moved));
            changes.done << moved;
        } catch (...) {
            changes.failed << ToolTexts::name(url) + QStringLiteral(": ") + describeFailure(std::current_exception());
        }
    }
    return changes;
}

FinderModel::Changes FinderModel::trashFiles(const QList<QUrl> &urls)
{
    Changes changes;
    for (const QUrl &url : urls) {
        try {
            m_desktop.moveToTrash(url.toLocalFile());
        } catch (...) {
            changes.failed << ToolTexts::name(url) + QStringLiteral(": ") + describeFailure(std::current_exception());
            continue;
        }
        QList<FileItem> kept = m_results;
        kept.removeIf([id = url.path()](const FileItem &item) { return item.id() == id; });
        setResults(kept);
        changes.done << url.toLocalFile();
    }
    return changes;
}

void FinderModel::replace(const QUrl &from, const QUrl &to)
{
    const QString id = from.path();
    for (qsizetype i = 0; i < m_results.size(); ++i) {
        if (m_results.at(i).id() != id)
            continue;
        const bool wasSelected = m_selection && *m_selection == id;
        QList<FileItem> results = m_results;
        results[i] = FileItem{to, results.at(i).note, FileItem::modificationDate(to)};
        setResults(results);
        if (wasSelected)
            setSelection(to.path());
        return;
    }
}

// ---- Actions on results ---------------------------------------------------

void FinderModel::moveSelection(int step)
{
    if (m_results.isEmpty())
        return;
    qsizetype position = -1;
    if (m_selection) {
        for (qsizetype i = 0; i < m_results.size(); ++i) {
            if (m_results.at(i).id() == *m_selection) {
                position = i;
                break;
            }
        }
    }
    if (position < 0) {
        if (step >= 1)
            setSelection(m_results.first().id());
        return;
    }
    const qsizetype next = position + step;
    if (next < 0)
        setSelection(std::nullopt);
    else if (next < m_results.size())
        setSelection(m_results.at(next).id());
}

void FinderModel::trash(const FileItem &item)
{
    const Changes changes = trashFiles({item.url});
    if (!changes.failed.isEmpty())
        setError(changes.failed.join(QLatin1Char('\n')));
}

void FinderModel::commitRename()
{
    if (m_renaming) {
        for (const FileItem &item : std::as_const(m_results)) {
            if (item.id() != *m_renaming)
                continue;
            const QUrl url = item.url;
            try {
                const QString renamed = FileActions::rename(url.toLocalFile(), m_newName);
                replace(url, QUrl::fromLocalFile(renamed));
            } catch (...) {
                setError(describeFailure(std::current_exception()));
            }
            break;
        }
    }
    setRenaming(std::nullopt);
    bumpFocus();
}

void FinderModel::moveToFolder(const FileItem &item, const QUrl &folder)
{
    const Changes changes = moveFiles({item.url}, folder);
    if (!changes.failed.isEmpty())
        setError(changes.failed.join(QLatin1Char('\n')));
}

// ---- Sign-in ----------------------------------------------------------------

void FinderModel::startSignIn(const QString &question)
{
    m_waitingQuestion = question;
    setSignIn(SignIn::enterEmail());
    setQuestion(QString());
    setAnswer(QString());
    setError(std::nullopt);
    setQuery(Account::email().value_or(QString()));
    bumpFocus();
}

void FinderModel::continueSignIn()
{
    const QString input = m_query.trimmed();
    if (!m_signIn || input.isEmpty() || m_isWorking)
        return;
    AgentServer server = AgentServer::fromConfig();
    setWorking(true);
    setError(std::nullopt);
    signInStep(*m_signIn, std::move(server), input);
}

QCoro::Task<void> FinderModel::signInStep(SignIn step, AgentServer server, QString input)
{
    QPointer<FinderModel> self(this);
    std::exception_ptr failure;
    try {
        if (step.step == SignIn::Step::Email)
            co_await server.sendCode(input);
        else
            co_await server.signIn(step.email, input);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        setError(describeFailure(failure));
    } else if (step.step == SignIn::Step::Email) {
        setSignIn(SignIn::enterCode(input));
        setQuery(QString());
    } else {
        setSignIn(std::nullopt);
        setQuery(m_waitingQuestion.value_or(QString()));
        m_waitingQuestion.reset();
    }
    setWorking(false);
    bumpFocus();
    if (!m_signIn && !m_query.isEmpty())
        ask();
}

void FinderModel::signOut()
{
    newSearch();
    [](AgentServer server) -> QCoro::Task<void> {
        try {
            co_await server.signOut();
        } catch (...) {
            // Nothing to show: the session is removed locally in any case.
        }
    }(AgentServer::fromConfig());
}
