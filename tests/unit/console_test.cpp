#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/text/console.h"
#include "unit/test_support.h"

namespace lzhdat {
namespace {

// Points file descriptors 1 and 2 at one file, as a console shared by both
// streams would be, and puts them back afterwards.
class ConsoleTest : public testing::Test {
 protected:
  void SetUp() override {
    std::fflush(stdout);
    std::fflush(stderr);
    saved_out_ = ::dup(STDOUT_FILENO);
    saved_err_ = ::dup(STDERR_FILENO);
    ASSERT_GE(saved_out_, 0);
    ASSERT_GE(saved_err_, 0);
    const int fd = ::open(dir_.File("console").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ASSERT_GE(fd, 0);
    ::dup2(fd, STDOUT_FILENO);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
    captured_ = true;
  }

  void TearDown() override { Restore(); }

  // What has reached the file so far. Read while the streams still point at
  // it, so only what the calls flushed themselves is there.
  std::string FileNow() const {
    const test::Bytes bytes = test::ReadFile(dir_.File("console"));
    return std::string(bytes.begin(), bytes.end());
  }

  // Puts the streams back; failures are reported only after this, so that
  // they reach the real console.
  std::string Captured() {
    Restore();
    return FileNow();
  }

 private:
  void Restore() {
    if (!captured_) return;
    captured_ = false;
    // Anything still buffered would be a fault of the code under test; drop it
    // into the file rather than onto the real console.
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    ::close(saved_out_);
    ::close(saved_err_);
  }

  test::TempDir dir_;
  int saved_out_ = -1;
  int saved_err_ = -1;
  bool captured_ = false;
};

TEST_F(ConsoleTest, WritesEveryUnitAZeroOneIncluded) {
  struct Case {
    const char* name;
    String text;
    std::string bytes;
  };
  const Case cases[] = {
#ifdef _WIN32  // the streams stay in text mode
      {"plain", u"abc\n", "abc\r\n"},
#else
      {"plain", u"abc\n", "abc\n"},
#endif
      {"zero unit in the middle", String(u"ab\0cd", 5), std::string("ab\0cd", 5)},
#ifndef _WIN32  // in wide mode U+0100 takes the console's code page
      {"U+0100 after a letter", String{u'a', u'\x0100', u'b'}, std::string("a\0b", 3)},
#endif
      {"U+20AC", String(1, u'\x20AC'), "\xAC"},
      {"empty", String(), ""},
  };
  // Each call is checked on its own, right after it returns.
  std::vector<std::string> out_seen;
  std::vector<std::string> err_seen;
  std::size_t before = FileNow().size();
  for (const Case& c : cases) {
    PutStdout(c.text);
    std::string now = FileNow();
    out_seen.push_back(now.substr(before));
    before = now.size();
    PutStderr(c.text);
    now = FileNow();
    err_seen.push_back(now.substr(before));
    before = now.size();
  }
  Captured();
  for (std::size_t i = 0; i < out_seen.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(out_seen[i], cases[i].bytes);
    EXPECT_EQ(err_seen[i], cases[i].bytes);
  }
}

TEST_F(ConsoleTest, EachCallIsFlushedSoTheStreamsKeepCallOrder) {
  PutStderr(u"error 1\n");
  PutStdout(u"out 1\n");
  PutStderr(u"error 2");
  PutStdout(u"out 2\n");
#ifdef _WIN32  // the streams stay in text mode
  EXPECT_EQ(Captured(), "error 1\r\nout 1\r\nerror 2out 2\r\n");
#else
  EXPECT_EQ(Captured(), "error 1\nout 1\nerror 2out 2\n");
#endif
}

// Text another part left in the C library's buffer (no line end, so that
// not even a line-buffered stream has sent it) goes out ahead of the message
// that follows it, before the call returns.
TEST_F(ConsoleTest, TextHeldByTheCLibraryGoesOutFirst) {
  std::fputs("held 1, ", stdout);
  PutStdout(u"out 2, ");
  std::fputs("held 3, ", stderr);
  PutStderr(u"error 4");
  const std::string now = FileNow();
  Captured();
  EXPECT_EQ(now, "held 1, out 2, held 3, error 4");
}

}  // namespace
}  // namespace lzhdat
