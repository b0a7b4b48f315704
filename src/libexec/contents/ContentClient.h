#pragma once

#include <optional>

// The asking side of ContentWire, in orvane-mdfind.
namespace ContentClient {

// Has the running content keeper run orvane-mdfind's command (`argv`
// without the program's name), passing on what it prints and says, and
// returns its exit status. Nothing when no keeper of this user's answers for
// this home: the caller then searches by itself.
std::optional<int> ask(int argc, char **argv);

} // namespace ContentClient
