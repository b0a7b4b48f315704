#pragma once

#include <QString>

// Where Orvane's own files are. In the build tree they sit beside the program
// (`build/Info.json`, `build/libexec/`); installed, under the prefix
// (`share/orvane/Info.json`, `libexec/orvane/`).
namespace InstallPaths {

QString version();
QString programFolder(); // the folder of the running executable
QString infoFile();      // ORVANE_INFO when set, else the build-tree or installed Info.json
QString helperFolder();  // holds orvane-mdfind, mdfind and mdls
QString agentsFolder();  // ORVANE_AGENTS_DIR when set, else the bundled agents server

} // namespace InstallPaths
