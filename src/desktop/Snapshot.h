#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

class FinderModel;
class QWidget;

// Pictures of the panel without a person at the keyboard: with --snapshot
// and a path the application launches as usual, optionally types a query
// and presses Return, waits for the interface to settle, writes a PNG of the
// panel and exits.
namespace Snapshot {

struct Request {
    QString path;                 // the PNG to write, as given
    std::optional<QString> query; // typed before the first wait
    bool submit = false;          // press Return after the first wait
};

// The request in the program's arguments (the program name first); none
// without "--snapshot" or when it is the last argument.
std::optional<Request> parse(const QStringList &arguments);

// Exit statuses: 0 once the picture has been attempted (also when it could
// not be written), 1 when the panel could not be drawn.
enum Status { Written = 0, NoPicture = 1 };

// Draws `panel` into a PNG at `path`: the picture alone, without text
// chunks or other added properties. A failure to write is not reported.
Status write(QWidget *panel, const QString &path);

// The sequence: set the query, wait 1.5 s, submit and wait for the model to
// stop working if asked, then write the picture and end the application's
// event loop with the status.
QCoro::Task<void> run(Request request, FinderModel &model, QWidget *panel);

} // namespace Snapshot
