/*
 * Builds the short texts shown to the user and the replies returned to the agent. Labels and
 * counts go through Qt's translation, where %n picks the plural form, while the wording of
 * report() is fixed English.
 */
#include "model/ModelTexts.h"

#include "platform/FinderError.h"
#include "platform/PlatformError.h"

#include <QCoreApplication>

QString ModelTexts::quoted(const QString &text)
{
    //: A file name between quotation marks.
    return QCoreApplication::translate("ModelTexts", "“%1”").arg(text);
}

QString ModelTexts::describeFailure(std::exception_ptr failure)
{
    // Rethrowing is the way to find the type behind an exception_ptr, which must not be null. The
    // specific types stay ahead of std::exception, which would otherwise catch any that derive
    // from it.
    try {
        std::rethrow_exception(failure);
    } catch (const FinderError &e) {
        return e.message;
    } catch (const PlatformError &e) {
        return e.description;
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QCoreApplication::translate("ModelTexts", "Something went wrong.");
    }
}

QString ModelTexts::name(const QUrl &url)
{
    return url.fileName();
}

QString ModelTexts::describe(const QList<QUrl> &urls)
{
    // An empty list takes the counted form too, with 0.
    if (urls.size() == 1)
        return quoted(name(urls.first()));
    return QCoreApplication::translate("ModelTexts", "%n items", nullptr, int(urls.size()));
}

QString ModelTexts::list(const QList<QUrl> &urls)
{
    constexpr qsizetype shown = 8;
    QStringList names;
    for (qsizetype i = 0; i < urls.size() && i < shown; ++i)
        names << name(urls.at(i));
    QString text = names.join(QLatin1Char('\n'));
    // Ten items give eight names and "and 2 more"; exactly eight give no extra line.
    if (urls.size() > shown)
        text += QLatin1Char('\n')
                + QCoreApplication::translate("ModelTexts", "and %n more", nullptr, int(urls.size() - shown));
    return text;
}

ToolReply ModelTexts::report(const QStringList &done, const QStringList &failed, const QString &verb)
{
    QStringList parts;
    if (!done.isEmpty())
        parts << verb + QStringLiteral(": ") + done.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (!failed.isEmpty())
        parts << QStringLiteral("Failed: ") + failed.join(QStringLiteral("; ")) + QLatin1Char('.');
    // Partial success is not an error: one done and one failed item yield both sentences with the
    // flag false.
    return {parts.join(QLatin1Char(' ')), done.isEmpty()};
}
