/*
 * Reads a snapshot request from the arguments, drives the model through it on timers and ends the
 * event loop with the result of write(). run() is a coroutine, so the interface keeps working and
 * painting during its waits.
 */
#include "desktop/Snapshot.h"

#include "model/FinderModel.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotimer.h>

#include <chrono>

using namespace std::chrono_literals;

namespace Snapshot {

std::optional<Request> parse(const QStringList &arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--snapshot"));
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    Request request;
    request.path = arguments.at(at + 1);
    // "--snapshot a.png --submit" has no query, while "--snapshot a.png report --submit" has the
    // query "report".
    if (at + 2 < arguments.size() && arguments.at(at + 2) != QLatin1String("--submit"))
        request.query = arguments.at(at + 2);
    request.submit = arguments.contains(QStringLiteral("--submit"));
    return request;
}

Status write(QWidget *panel, const QString &path)
{
    if (!panel)
        return NoPicture;
    QImage picture = panel->grab().toImage();
    if (picture.isNull())
        return NoPicture;
    // The format is named in the save call, so the path needs no .png ending.
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        picture.save(&file, "PNG");
    return Written;
}

QCoro::Task<void> run(Request request, FinderModel &model, QWidget *panel)
{
    // Model and panel can be destroyed during a wait; these pointers then become null.
    QPointer<FinderModel> alive(&model);
    QPointer<QWidget> target(panel);
    if (request.query)
        model.setQuery(*request.query);
    co_await QCoro::sleepFor(1500ms);
    if (request.submit && alive) {
        alive->submit();
        // No upper limit: a run that never ends means no picture.
        while (alive && alive->isWorking())
            co_await QCoro::sleepFor(500ms);
        co_await QCoro::sleepFor(500ms);
    }
    QCoreApplication::exit(write(target.data(), request.path));
}

} // namespace Snapshot
