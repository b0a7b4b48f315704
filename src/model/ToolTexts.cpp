/*
 * Builds the short texts about files for approval cards and for replies to the agent, from file
 * URLs or from lists of finished and failed items.
 */
#include "model/ToolTexts.h"

QString ToolTexts::name(const QUrl &url)
{
    return url.fileName();
}

QString ToolTexts::describe(const QList<QUrl> &urls)
{
    if (urls.size() == 1)
        return QStringLiteral("\u201C") + name(urls.first()) + QStringLiteral("\u201D");
    return QString::number(urls.size()) + QStringLiteral(" items");
}

QString ToolTexts::list(const QList<QUrl> &urls)
{
    constexpr qsizetype shown = 8;
    QStringList names;
    for (qsizetype i = 0; i < urls.size() && i < shown; ++i)
        names << name(urls.at(i));
    QString text = names.join(QLatin1Char('\n'));
    // Ten URLs give eight names and "and 2 more"; exactly eight give no extra line.
    if (urls.size() > shown)
        text += QStringLiteral("\nand ") + QString::number(urls.size() - shown) + QStringLiteral(" more");
    return text;
}

ToolReply ToolTexts::report(const QStringList &done, const QStringList &failed, const QString &verb)
{
    QStringList parts;
    if (!done.isEmpty())
        parts << verb + QStringLiteral(": ") + done.join(QStringLiteral(", ")) + QLatin1Char('.');
    if (!failed.isEmpty())
        parts << QStringLiteral("Failed: ") + failed.join(QStringLiteral("; ")) + QLatin1Char('.');
    // A partial success is not an error. With both lists empty the text is empty and the reply
    // counts as an error.
    return {parts.join(QLatin1Char(' ')), done.isEmpty()};
}
