#pragma once

#include "tools/AppTool.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

class FinderModel;

// The agent's app tools, answered by the model: show_results fills the
// result list; rename_file, move_files and trash_files wait for an approval
// card and then change the files through ResultActions.
namespace AppTools {

// Answers one app-tool call of the current run by its name, or an unknown
// name. Never fails; refusals and bad arguments are answers. Files change
// only after the user allowed the card.
QCoro::Task<ToolReply> call(FinderModel &model, QString name, QJsonObject arguments);

} // namespace AppTools
