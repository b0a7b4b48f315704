#pragma once

// Helpers shared by the model tests.

#include "model/FinderModel.h"
#include "tools/Spotlight.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QMetaEnum>
#include <QObject>
#include <QStringList>

// Generous: the tests run in parallel under sanitizers on a loaded machine.
constexpr int patience = 15000;

// Every change of the model's observed fields, in order, by field name.
class ChangeLog : public QObject {
public:
    explicit ChangeLog(FinderModel &model)
    {
        connect(&model, &FinderModel::fieldChanged, this, [this](FinderModel::Field field) {
            changes << QString::fromLatin1(QMetaEnum::fromType<FinderModel::Field>().valueToKey(int(field)));
        });
    }
    QStringList changes;
    void clear() { changes.clear(); }
};

// Points the configuration at `file` holding `info` (an empty object: the
// local server).
inline void useInfo(const QString &file, const QJsonObject &info)
{
    QFile out(file);
    if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        out.write(QJsonDocument(info).toJson());
    qputenv("ORVANE_INFO", file.toUtf8());
}

// A file under the (temporary) home folder, with its folders; returns its path.
inline QString homeFile(const QString &relative, const QByteArray &content = "content")
{
    const QString path = QDir::home().filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(content);
    return path;
}

inline QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline QList<FileItem> itemsFor(const QStringList &paths)
{
    QList<FileItem> items;
    for (const QString &path : paths)
        items << FileItem::fromPath(path);
    return items;
}

// The freedesktop Trash of the home folder.
inline QString trashFolder()
{
    return QDir(qEnvironmentVariable("XDG_DATA_HOME", QDir::home().filePath(".local/share"))).filePath("Trash");
}

// Replaces the name-search program by a script at `script` that appends each
// searched text to `log` and prints the home folder's files whose names
// contain it; a text beginning with "slow" makes it wait a second first.
inline bool useNameSearchScript(const QString &script, const QString &log)
{
    QFile file(script);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("#!/bin/sh\n"
               "# -onlyin DIR -name TEXT -0\n"
               "echo \"$4\" >> '"
               + log.toUtf8()
               + "'\n"
                 "case \"$4\" in slow*) sleep 1 ;; esac\n"
                 "exec find \"$2\" -type f -name \"*$4*\" -print0\n");
    file.close();
    if (!file.setPermissions(file.permissions() | QFile::ExeOwner))
        return false;
    Spotlight::setProgram(script);
    return true;
}
