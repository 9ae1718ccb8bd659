// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessavane::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Whole file content; empty when it cannot be read.
std::string read_file(const std::filesystem::path& p);
// Writes (creating parents) exactly `bytes`.
void write_file(const std::filesystem::path& p, std::string_view bytes);

}  // namespace tessavane::testing
