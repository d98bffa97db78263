// POSIX side of text: there is one character mode, main()'s bytes are the
// arguments, and console text is each unit's low 8 bits.
#include <stdio_ext.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace lzhdat {
namespace platform {

// Paths and text are 8-bit here: there is no mode to choose.
void ChooseCharacterMode() {}

bool WideArguments(std::vector<std::u16string>*) { return false; }

void PutConsoleText(ConsoleStream stream, const std::u16string& text) {
  // Kept from message to message: a run that names every member of a large
  // archive allocates nothing for its lines.
  static std::string bytes;
  // The count is held apart: a store through char* could change anything,
  // text's length included, and the loop would read it anew each time.
  const std::size_t count = text.size();
  bytes.resize(count);
  const char16_t* in = text.data();
  char* out = &bytes[0];
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen units at a time, a line of a large archive's run being some
  // forty; the last sixteen overlap those before them, rather than a unit
  // at a time.
  if (count >= 16) {
    const __m128i low = _mm_set1_epi16(0xFF);
    const auto sixteen = [&](std::size_t at) {
      const __m128i first = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at)), low);
      const __m128i second = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + at + 8)), low);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + at), _mm_packus_epi16(first, second));
    };
    for (; i + 16 <= count; i += 16) sixteen(i);
    if (i < count) sixteen(count - 16);
    i = count;
  }
#endif
  for (; i < count; ++i) out[i] = static_cast<char>(in[i] & 0xFFu);

  // Straight to the descriptor, one write per message rather than the C
  // library's copy and flush; anything it still holds for the stream goes
  // out first, so that the order stays that of the calls.
  std::FILE* file = stream == ConsoleStream::kOutput ? stdout : stderr;
  if (__fpending(file) != 0) std::fflush(file);
  const int fd = stream == ConsoleStream::kOutput ? STDOUT_FILENO : STDERR_FILENO;
  const char* at = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace platform
}  // namespace lzhdat
