/*
 * Parses the file that InstallPaths::infoFile() names; broken JSON gives a null document, which
 * the isObject() test turns into an empty object.
 */
#include "platform/InfoFile.h"

#include "platform/InstallPaths.h"

#include <QFile>
#include <QJsonDocument>

QJsonObject InfoFile::read()
{
    QFile file(InstallPaths::infoFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    return document.isObject() ? document.object() : QJsonObject{};
}
