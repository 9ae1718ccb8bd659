#include "core/cache_file.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>

namespace quellary {

void put_in_place(const std::string& dir, const std::string& name,
                  const std::vector<std::pair<const void*, size_t>>& parts) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  static std::atomic<unsigned> counter{0};
  const std::string final_name = dir + "/" + name;
  const std::string tmp = final_name + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return;
  bool ok = true;
  for (const auto& [data, size] : parts) ok = ok && (size == 0 || std::fwrite(data, 1, size, f) == size);
  ok = std::fclose(f) == 0 && ok;
  if (!ok || std::rename(tmp.c_str(), final_name.c_str()) != 0) ::unlink(tmp.c_str());
}

}  // namespace quellary
