// Small project.json texts for the record reader tests.
#pragma once

#include <string>

namespace tessavane::testing {

inline const char* const kAsset =
    R"({"id":"a1","displayName":"clip.mp4","mediatype":"video","source":"local","status":"ready"})";

// A minimal valid project (version 1, id "p1", one asset kAsset) with
// `members` (each starting with a comma) added at the end of the object.
inline std::string project_with(const std::string& members) {
  return R"({"version":1,"projectId":"p1","assets":[)" + std::string(kAsset) + "]" + members + "}";
}

}  // namespace tessavane::testing
