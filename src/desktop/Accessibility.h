#pragma once

class QListView;

// What assistive technologies learn about the panel beyond the names its
// widgets carry: the roles of our own widgets, which plain QWidgets cannot
// state (a spinner is a busy indicator, an approval card a group), and the
// controls placed over the rows of a list.
namespace Accessibility {

// Installs the roles. Call once the application object exists; calling
// again does nothing.
void setUp();

// Makes the RowControls placed over the rows of `list` children of those
// rows in the accessibility tree. Call before anything asks for the list's
// interface (setting its accessible name does).
void exposeRowControls(QListView *list);

} // namespace Accessibility
