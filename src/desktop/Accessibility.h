#pragma once

// What assistive technologies learn about the panel beyond the names its
// widgets carry: the roles of our own widgets, which plain QWidgets cannot
// state (a spinner is a busy indicator, an approval card a group).
namespace Accessibility {

// Installs the roles. Call once the application object exists; calling
// again does nothing.
void setUp();

} // namespace Accessibility
