#pragma once

// Starts the desktop application (tray, hot key, panel) or, with --snapshot,
// draws the panel into a PNG. Returns the process exit status.
namespace DesktopLaunch {

int run(int &argc, char **argv);

} // namespace DesktopLaunch
