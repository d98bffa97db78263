// The command line: options from a table, "--" to end them, and the paths.
#pragma once

#include <vector>

#include "support/text/string.h"

namespace lzhdat {

// What the arguments ask for.
struct TCommandLine {
  enum class Action {
    kConvert,  // the paths, whatever their number (the entry checks it)
    kHelp,
    kVersion,
    kRefused,  // an argument that looks like an option and is none
  };
  Action action = Action::kConvert;
  std::vector<String> paths;
  String refused;             // for kRefused: the argument as given
  bool recompress = false;    // --lh5: members not -lh5- are recompressed
  bool smallest = false;      // --best: as --lh5, and every member encoded as small as the encoder can
  bool optionsEnded = false;  // "--" was seen: every argument after it is a path
};

// Reads arguments[1] on, in order: the first option that ends the run (help,
// the version) or an unknown one decides; "-" alone and anything after "--"
// are paths.
TCommandLine ParseCommandLine(const std::vector<String>& arguments);

// The options' lines of the help, their descriptions in one column.
String OptionsHelp();

}  // namespace lzhdat
