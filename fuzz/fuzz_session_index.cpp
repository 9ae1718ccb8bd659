// The index file's bytes: parse_session_index must give a record or an error, and
// a record must survive its own file form unchanged, and the direct
// writer must agree with the generic one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "model/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  tessavane::Result<tessavane::SessionIndex> p = tessavane::parse_session_index(text);
  if (!p.ok()) return 0;
  const std::string once = tessavane::dump_file(tessavane::to_json(*p));
  // The direct writer must give the same text as the generic dump.
  if (tessavane::dump_file(*p) != once) std::abort();
  tessavane::Result<tessavane::SessionIndex> again = tessavane::parse_session_index(once);
  if (!again.ok()) std::abort();
  if (tessavane::dump_file(tessavane::to_json(*again)) != once) std::abort();
  return 0;
}
