#include "model/ModelTexts.h"

#include "platform/FinderError.h"
#include "platform/PlatformError.h"

QString ModelTexts::quoted(const QString &text)
{
    return QStringLiteral("\u201C") + text + QStringLiteral("\u201D");
}

QString ModelTexts::describeFailure(std::exception_ptr failure)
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

QString ModelTexts::name(const QUrl &url)
{
    return url.fileName();
}

QString ModelTexts::describe(const QList<QUrl> &urls)
{
    if (urls.size() == 1)
        return quoted(name(urls.first()));
    return QString::number(urls.size()) + QStringLiteral(" items");
}

QString ModelTexts::list(const QList<QUrl> &urls)
{
    constexpr qsizetype shown = 8;
    QStringList names;
    for (qsizetype i = 0; i < urls.size() && i < shown; ++i)
        names << name(urls.at(i));
    QString text = names.join(QLatin1Char('\n'));
    if (urls.size() > shown)
        text += QStringLiteral("\nand ") + QString::number(urls.size() - shown) + QStringLiteral(" more");
    return text;
}

ToolReply ModelTexts::report(const QStringList &done, const QStringList &failed, const QString &verb)
{
    QStringList parts;
    if (!done.isEmpty())
        parts << verb + QStringLiteral(": ") + done.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (!failed.isEmpty())
        parts << QStringLiteral("Failed: ") + failed.join(QStringLiteral("; ")) + QLatin1Char('.');
    return {parts.join(QLatin1Char(' ')), done.isEmpty()};
}
