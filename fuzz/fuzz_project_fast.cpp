// A session file's bytes through the fast reader and the reference reader:
// where the fast reader answers, the reference reader must accept the text
// and give the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "model/fast_reader.h"
#include "model/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<tessavane::Project> fast = tessavane::read_project_fast(text);
  if (!fast) return 0;
  tessavane::Result<tessavane::Project> reference = tessavane::parse_project_reference(text);
  if (!reference.ok()) std::abort();
  if (tessavane::dump_file(*fast) != tessavane::dump_file(*reference)) std::abort();
  return 0;
}
