#include "convert/level1_member.h"

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>

#include "convert/extended_header.h"

namespace lzhdat {
namespace {

// Up to this size a member's data is read before its header is written, when
// the source holds it all, and goes out with the header in one write.
constexpr std::int64_t kLargestSmallMember = 64 * 1024;

constexpr std::int64_t kSecondsPerDay = 86400;
constexpr std::int64_t kQuarterHour = 900;

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar, and
// back: years counted in 400-year eras from March, so that the leap day ends
// a year.
std::int64_t DaysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t yearOfEra = year - era * 400;
  const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(std::int64_t days, std::int64_t& year, std::int64_t& month, std::int64_t& day) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  month = shifted < 10 ? shifted + 3 : shifted - 9;
  year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// The prefix with the first bytes of the source that share its chunks, so that
// the chunks fall where a copy of the member's bytes in one piece puts them.
std::int32_t CopyPrefixChunks(TStream& source, TStream& target, const std::vector<std::uint8_t>& prefix,
                              std::int32_t count) {
  std::array<std::uint8_t, kCopyBufferSize> chunk;
  const auto held = static_cast<std::int32_t>(prefix.size());
  for (std::int32_t done = 0; done < held;) {
    const std::int32_t fromPrefix = std::min(kCopyBufferSize, held - done);
    std::copy_n(prefix.begin() + done, fromPrefix, chunk.begin());
    const std::int32_t fromSource = std::min(kCopyBufferSize - fromPrefix, count);
    source.ReadBytes(chunk.data() + fromPrefix, fromSource);
    target.WriteBytes(chunk.data(), fromPrefix + fromSource);
    done += fromPrefix;
    count -= fromSource;
  }
  return count;
}

}  // namespace

void TDosClock::Convert(std::uint32_t unixTime, std::int32_t& dosTime, std::int32_t& dosDate) {
  const std::int64_t utc = unixTime;
  dosTime = 0;
  dosDate = (1 << 5) | 1;  // 1980-01-01
  if (utc / kQuarterHour != quarter_) {
    const std::time_t t = static_cast<std::time_t>(unixTime);
    const std::tm* local = std::localtime(&t);
    if (local == nullptr) return;
    const std::int64_t seconds = DaysFromCivil(local->tm_year + 1900, local->tm_mon + 1, local->tm_mday) * kSecondsPerDay +
                                 local->tm_hour * 3600 + local->tm_min * 60 + local->tm_sec;
    offset_ = seconds - utc;
    quarter_ = utc / kQuarterHour;
  }
  const std::int64_t local = utc + offset_;
  const std::int64_t days = (local >= 0 ? local : local - (kSecondsPerDay - 1)) / kSecondsPerDay;
  const std::int64_t inDay = local - days * kSecondsPerDay;
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  CivilFromDays(days, year, month, day);
  if (year < 1980) return;
  dosTime = static_cast<std::int32_t>(((inDay / 3600) << 11) | ((inDay / 60 % 60) << 5) | (inDay % 60 / 2));
  dosDate = static_cast<std::int32_t>(((year - 1980) << 9) | (month << 5) | day);
}

void WriteMember(TStream& source, TStream& target, TMember& member) {
  TLevel1Header& header = member.header;
  if (member.chainInSource) {
    const THeaderChain chain = ReadHeaderChain(source, header);
    header.WriteToStream(target);
    CopyMemberWithCrc(source, target, header, chain);
    return;
  }

  const std::int32_t baseLength = header.SerializedLength();
  const std::int64_t chainLength = static_cast<std::int64_t>(member.chain.size());
  // Data the source does not hold ends the copy as a short read, not here.
  const std::int64_t held = std::min<std::int64_t>(member.dataSize, std::int64_t{source.Size()} - source.Pos());
  const std::int64_t total = baseLength + chainLength + static_cast<std::int64_t>(member.prefix.size()) + held;
  if (target.Pos() >= 0 && target.Pos() + total > std::numeric_limits<std::int32_t>::max()) {
    throw TStreamWriteException();
  }

  const std::vector<std::uint8_t>& chain = member.chain;
  const auto headLength = static_cast<std::size_t>(baseLength + chainLength);
  // A small member the source holds whole goes out in the same write.
  const std::int64_t bytes = static_cast<std::int64_t>(member.prefix.size()) + member.dataSize;
  const bool whole = bytes <= kLargestSmallMember && held == member.dataSize;
  std::vector<std::uint8_t>& block = member.scratch;
  block.resize(headLength + (whole ? static_cast<std::size_t>(bytes) : 0));
  header.SerializeTo(block.data());
  std::copy(chain.begin(), chain.end(), block.begin() + baseLength);
  if (!member.crcFields.empty()) {
    std::uint8_t* inChain = block.data() + baseLength;
    for (const std::int32_t field : member.crcFields) inChain[field] = inChain[field + 1] = 0;
    const std::uint16_t crc = UpdateCrc16(0, block.data(), headLength);
    for (const std::int32_t field : member.crcFields) {
      inChain[field] = static_cast<std::uint8_t>(crc);
      inChain[field + 1] = static_cast<std::uint8_t>(crc >> 8);
    }
  }
  if (whole) {
    std::copy(member.prefix.begin(), member.prefix.end(), block.begin() + static_cast<std::ptrdiff_t>(headLength));
    source.ReadBytes(block.data() + headLength + member.prefix.size(), member.dataSize);
    target.WriteBytes(block.data(), static_cast<std::int32_t>(block.size()));
    return;
  }
  target.WriteBytes(block.data(), static_cast<std::int32_t>(headLength));
  const std::int32_t rest = CopyPrefixChunks(source, target, member.prefix, member.dataSize);
  CopyStreamBytes(source, target, rest, kCopyBufferSize);
}

}  // namespace lzhdat
