#pragma once

#include <QJsonObject>

// The information file (Info.json): packaging configuration written at build
// time, or the file ORVANE_INFO names.
namespace InfoFile {

// Read anew on every call. Missing, unreadable or not a JSON object: empty.
QJsonObject read();

} // namespace InfoFile
