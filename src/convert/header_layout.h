// Where each field of an LHA member header stands, level by level: the map of
// each layout with the offsets of its fields under it, counted from the
// header's first byte. Multi-byte fields are little-endian.
#pragma once

#include <cstdint>

namespace lzhdat {

// ---- Every level ----
//   offset  size  field
//   2       5     method id, "-xxx-"
//   7       4     compressed size: level 1, the extended headers and the
//                 data; the other levels, the data alone
//   11      4     original size
//   15      4     time: DOS time and date (levels 0, 1), Unix time (2, 3)
//   19      1     attribute: MS-DOS (levels 0, 1), reserved (2, 3)
//   20      1     level
constexpr std::int32_t kMethodAt = 2;
constexpr std::int32_t kMethodLength = 5;
constexpr std::int32_t kCompSizeAt = 7;
constexpr std::int32_t kOrigSizeAt = 11;
constexpr std::int32_t kTimeAt = 15;
constexpr std::int32_t kAttributeAt = 19;
constexpr std::int32_t kLevelAt = 20;

// ---- Levels 0 and 1 ----
// For a name of n bytes, with the fields of TLevel1Header:
//   offset  size  field
//   0       1     iHeaderSize      bytes after the first two; 0 marks the end
//   1       1     iHeaderChecksum  sum mod 256 of bytes 2 .. iHeaderSize + 1
//   15      2     iModTime
//   17      2     iModDate
//   21      1     iLen             name length
//   22      n     cFileName
//   22+n    2     iCRC16           of the data
// Level 0 then has an area, up to iHeaderSize + 2: Unix-like ('U' or 'K', 0,
// Unix time, ..., mode, user id, group id), OS-9 ('9' ...), a PMarc comment.
// Level 1 goes on:
//   24+n    1     bOSID
//   25+n    2     iExtSize         size of the first extended header
//   27+n    k     tailBytes        what stands before iHeaderSize + 2, if more
constexpr std::int32_t kH1HeaderSizeAt = 0;
constexpr std::int32_t kH1ChecksumAt = 1;
constexpr std::int32_t kH1DateAt = 17;
constexpr std::int32_t kH1NameLengthAt = 21;
constexpr std::int32_t kH1NameAt = 22;
// Counted from the end of the name:
constexpr std::int32_t kH1DataCrcAfterName = 0;
constexpr std::int32_t kH0AreaAfterName = 2;
constexpr std::int32_t kH1OsIdAfterName = 2;
constexpr std::int32_t kH1ExtSizeAfterName = 3;
constexpr std::int32_t kH1FixedAfterName = 5;
// The most bytes a header of level 0 or 1 can take: iHeaderSize is 8-bit;
// of level 1, read with its fixed layout, a name of 255 bytes.
constexpr std::int32_t kH0LongestHeader = 255 + 2;
constexpr std::int32_t kH1LongestRead = kH1NameAt + 255 + kH1FixedAfterName;

// A Unix-like area of level 0, 12 bytes or more:
//   offset  size  field
//   0       1     'U' (Unix) or 'K' (OS-9/68K, which writes the time twice)
//   1       1     0
//   2       4     Unix time
//   end-6   2     mode
//   end-4   2     user id
//   end-2   2     group id
constexpr std::int32_t kH0UnixAreaMinimum = 12;
constexpr std::int32_t kH0AreaKindAt = 0;
constexpr std::int32_t kH0AreaZeroAt = 1;
constexpr std::int32_t kH0AreaTimeAt = 2;
constexpr std::int32_t kH0AreaModeFromEnd = 6;
constexpr std::int32_t kH0AreaUserFromEnd = 4;
constexpr std::int32_t kH0AreaGroupFromEnd = 2;

// ---- Levels 2 and 3 ----
//   offset  size  field
//   0       2     level 2: total header size T (OS-9/68K: T - 2)
//                 level 3: 4, the width of the size fields
//   21      2     CRC-16 of the data
//   23      1     OS id
//   24      2     level 2: size of the first extended header; the chain
//                 follows, inside T, padding after it
//   24      4     level 3: total header size T
//   28      4     level 3: size of the first extended header
constexpr std::int32_t kH2TotalSizeAt = 0;
constexpr std::int32_t kH3WordSizeAt = 0;
constexpr std::int32_t kH2DataCrcAt = 21;
constexpr std::int32_t kH2OsIdAt = 23;
constexpr std::int32_t kH2FirstSizeAt = 24;
constexpr std::int32_t kH2FixedLength = 26;
constexpr std::int32_t kH3TotalSizeAt = 24;
constexpr std::int32_t kH3FirstSizeAt = 28;
constexpr std::int32_t kH3FixedLength = 32;

// ---- Extended headers (levels 1, 2, 3) ----
//   offset  size  field
//   0       1     type
//   1       k     data; of type 0x00, the header CRC first (2 bytes)
//   1+k     w     size of the next one, counting all of it; 0 ends the chain
// The size fields are w = 2 bytes wide in levels 1 and 2, 4 in level 3.
constexpr std::int32_t kExtTypeAt = 0;
constexpr std::int32_t kExtDataAt = 1;

// The types the conversion looks at or writes, and the data each holds.
constexpr std::uint8_t kExtHeaderCrc = 0x00;  // CRC-16 of the whole header (2 bytes), maybe more
constexpr std::uint8_t kExtName = 0x01;       // the name; levels 2 and 3 have it only here
constexpr std::uint8_t kExtFolder = 0x02;     // the folder, each part followed by 0xFF
constexpr std::uint8_t kFolderSeparator = 0xFF;
constexpr std::uint8_t kExtAttribute = 0x40;  // MS-DOS attribute (2 bytes)
constexpr std::uint8_t kExtSizes64 = 0x42;    // compressed size (8 bytes), original size (8 bytes)
constexpr std::uint8_t kExtUnixMode = 0x50;   // permission (2 bytes)
constexpr std::uint8_t kExtUnixIds = 0x51;    // group id, user id (2 bytes each)
constexpr std::uint8_t kExtUnixTime = 0x54;   // Unix time (4 bytes)
constexpr std::int32_t kSizes64OrigAt = 8;
constexpr std::int32_t kSizes64Length = 16;

}  // namespace lzhdat
