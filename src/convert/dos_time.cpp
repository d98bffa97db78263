// Unix times as DOS dates and times of the local time zone.
#include "convert/dos_time.h"

#include <ctime>

namespace lzhdat {
namespace {

// Dates and times are worked out as plain day and second counts, without leap seconds, so each day
// here has exactly 86400 seconds.
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kQuarterHour = 900;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and
// back: years counted in 400-year eras from March, so that the leap day ends
// a year.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // January and February count as months 10 and 11 of the year before, which puts 29 February last
  // in its year.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero; taking 399 off a negative year first makes it round down, so
  // yearOfEra stays within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  // For months counted from March as 0, (153 * m + 2) / 5 gives the days before month m: 0, 31,
  // 61, 92 and so on.
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t& year, std::int64_t& month, std::int64_t& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  // Taking the leap days out of dayOfEra first leaves 365 days to each year, so the plain division
  // cannot slip at a year's end.
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  month = shifted < 10 ? shifted + 3 : shifted - 9;
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

void TDosClock::Convert(std::uint32_t unixTime, std::int32_t& dosTime, std::int32_t& dosDate) {
  const std::int64_t utc = unixTime;
  dosTime = 0;
  dosDate = (1 << 5) | 1;  // 1980-01-01
  // quarter_ starts at -1, which no unsigned time can give, so the first call has to ask
  // localtime.
  if (utc / kQuarterHour != quarter_) {
    const std::time_t t = static_cast<std::time_t>(unixTime);
    const std::tm* local = std::localtime(&t);
    // The 1980 defaults are already set, and the cached quarter and offset stay as they were.
    if (local == nullptr) return;
    // The local clock reading is counted as if it were UTC, so its distance from utc is the zone's
    // offset: 3600 one hour east.
    const std::int64_t seconds = DaysFromCivil(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday) * kSecondsPerDay +
                                 local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
    offset_ = seconds - utc;
    quarter_ = utc / kQuarterHour;
  }
  const std::int64_t local = utc + offset_;
  // Rounds down for times that fall before 1970 locally: utc 0 at offset -3600 gives day -1 and
  // 82800 seconds into it, 23:00.
  const std::int64_t days = (local >= 0 ? local : local - (kSecondsPerDay - 1)) / kSecondsPerDay;
  const std::int64_t inDay = local - days * kSecondsPerDay;
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  CivilFromDays(days, year, month, day);
  if (year < 1980) return;
  // Seconds are stored halved, so odd ones round down: 13:45:31 becomes 13 << 11 | 45 << 5 | 15. A
  // 32-bit Unix time ends in 2106, so the year needs at most 126 of the 127 its seven bits hold.
  dosTime = static_cast<std::int32_t>(((inDay / 3600) << 11) | ((inDay / 60 % 60) << 5) | (inDay % 60 / 2));
  dosDate = static_cast<std::int32_t>(((year - 1980) << 9) | (month << 5) | day);
}

}  // namespace lzhdat
