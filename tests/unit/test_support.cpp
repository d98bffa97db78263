/*
 * Gives tests a scratch folder, whole-file reads and writes of raw bytes, and a way to run a check
 * without root's rights. The folder gets a random name, drawn again while taken, and goes with its
 * object. Files are opened in binary mode, so Windows translates no line ends.
 */
#include "unit/test_support.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

namespace lzhdat {
namespace test {

// A name taken by another process, or left by a killed one, is passed over:
// create_directory makes the folder only where there was none.
TempDir::TempDir() {
  std::random_device seed;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate = base / ("lzhdat-test-" + std::to_string(seed()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("cannot make a scratch folder in " + base.string() + ": every name tried is taken");
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void CheckAsOrdinaryUser(const std::function<void()>& check) {
#ifndef _WIN32
  if (::geteuid() == 0) {
    // The group changes first, since after setuid the process may no longer change it. Exit status
    // 2 (no change of user) and 1 (check failed) both miss the awaited 0.
    EXPECT_EXIT(
        {
          if (::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(2);
          check();
          std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
    return;
  }
#endif
  check();
}

}  // namespace test
}  // namespace lzhdat
