// A folder packed into a new DAT: every regular file under it, recursively,
// as an -lh5- member with a level-1 header as the archivers of the game's
// time wrote them (OS id M, attribute 0x20, a DOS time, the name in lower
// case, the folder path in a 0x02 extended header with a header CRC after
// it), sorted by stored path so that one folder always gives the same bytes.
#pragma once

#include "convert/convert.h"
#include "support/text/string.h"

namespace lzhdat {

// The DAT a folder becomes when none is named: the folder's path, without a
// closing separator, with ".DAT" added.
String DefaultDatPath(const String& folderPath);

// Packs folderPath into datPath, created or replaced through a scratch file.
// False after an open failure or an empty folder, reported on standard error
// with nothing written; a file that cannot be stored, or that changes while
// it is read, raises an error before the DAT is replaced.
bool PackFolder(const String& folderPath, const String& datPath, TEffort effort = TEffort::kFast);

}  // namespace lzhdat
