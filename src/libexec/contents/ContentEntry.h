#pragma once

// The search by contents is a module beside orvane-mdfind, which loads it
// for a search that is not by name: the name search never loads the
// full-text library, and a search by contents starts no second program.
namespace ContentEntry {

inline constexpr char module[] = "orvane-contents.so";

// What the module's entry point is called, and its type: it takes
// orvane-mdfind's arguments and returns its exit status. Nothing is thrown
// out of it (the module may have a C++ library of its own).
inline constexpr char symbol[] = "orvane_contents_main";
using Main = int(int argc, char **argv);

} // namespace ContentEntry
