// TDosClock: Unix times (levels 2 and 3) as the DOS dates and times that a
// level-1 header holds.
#pragma once

#include <cstdint>

namespace lzhdat {

// Unix times as the DOS dates and times of the local time zone, as archivers
// write them; a time before 1980 gives 1980-01-01 00:00:00. The zone's offset
// from UTC is asked of the C library (localtime, which looks at the zone's
// file on every call) once per quarter hour of UTC: zones change their offset
// only on the quarter hour.
class TDosClock {
 public:
  void Convert(std::uint32_t unixTime, std::int32_t& dosTime, std::int32_t& dosDate);

 private:
  std::int64_t quarter_ = -1;  // of the last call to localtime
  std::int64_t offset_ = 0;    // seconds east of UTC there
};

}  // namespace lzhdat
