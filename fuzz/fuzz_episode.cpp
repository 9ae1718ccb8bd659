// The body of a rundown response as fetch_json reads it (invalid UTF-8
// replaced, repeated keys allowed, nesting limited), then the feed and the
// episode walks on whatever document it gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/yarrowdesk_commands.h"
#include "model/json_reader.h"
#include "util/utf8.h"
#include "yarrowdesk/extract.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body(reinterpret_cast<const char*>(data), size);
  tessavane::JsonReadOptions options;
  options.reject_duplicate_keys = false;
  tessavane::Result<nlohmann::json> doc = tessavane::read_json(tessavane::to_valid_utf8(body), options);
  if (!doc.ok()) return 0;
  (void)tessavane::episodes_from_feed(*doc);
  std::vector<tessavane::MediaItem> items = tessavane::flatten_media(*doc);
  for (const tessavane::MediaItem& item : items) {
    if (item.uid.empty()) std::abort();
  }
  // What the window sends back to yd_import must read as the same items.
  nlohmann::json sent = nlohmann::json::parse(tessavane::dump_compact(tessavane::to_json(items)));
  auto back = tessavane::media_items_from_json(sent);
  if (!back.ok() || *back != items) std::abort();
  return 0;
}
