/*
 * Makes and deletes scratch directories with mkdtemp and std::filesystem, and copies whole files
 * between disk and strings as raw bytes.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace tessavane::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so the template must be a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "tessavane-test-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Without owner access to path_, remove_all could not list or empty it; errors go to ec, not out
  // of the destructor.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  // trunc drops old content, so shorter bytes leave no stale tail.
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace tessavane::testing
