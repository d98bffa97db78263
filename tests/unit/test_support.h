// Helpers shared by the unit tests: a scratch folder and byte-exact files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace lzhdat {
namespace test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

Bytes ReadFile(const std::string& path);
void WriteFile(const std::string& path, const Bytes& bytes);
bool FileExists(const std::string& path);

// Runs check as it stands, or, for a run as root, who may write to anything,
// as the ordinary user nobody in a child process, whose failures fail the
// calling test.
void CheckAsOrdinaryUser(const std::function<void()>& check);

}  // namespace test
}  // namespace lzhdat
