// url_extension, field_text and local_filename on arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "downloads/local_filename.h"
#include "util/utf8.h"
#include "yarrowdesk/extract.h"
#include "yarrowdesk/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Strings reach these helpers from parsed JSON, which is valid UTF-8.
  const std::string text =
      tessavane::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
  // Splits at the first newline: "ab\ncd" gives "ab" and "cd". Without one, first is the whole
  // text and second is empty.
  const size_t cut = text.find('\n');
  const std::string first = text.substr(0, cut);
  const std::string second = cut == std::string::npos ? std::string() : text.substr(cut + 1);

  // No extension is an accepted answer; one that is given must have 1 to 5 bytes and no slash.
  if (auto ext = tessavane::url_extension(text)) {
    if (ext->empty() || ext->size() > 5 || ext->find('/') != std::string::npos) std::abort();
  }

  nlohmann::json field = nlohmann::json::object();
  field["plain"] = first;
  field["value"] = second;
  (void)tessavane::field_text(&field);
  // Same call with only the value key present, this time holding the unsplit text.
  nlohmann::json markup = nlohmann::json::object();
  markup["value"] = text;
  (void)tessavane::field_text(&markup);
  (void)tessavane::field_text(nullptr);

  tessavane::MediaItem item;
  item.uid = first;
  item.extension = second;
  const std::string name = tessavane::local_filename(item);
  // Checked byte by byte, so any part of a non-ASCII character fails too.
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
    if (!ok) std::abort();
  }
  // Dots pass the character check above, so this name needs a test of its own.
  if (name == "..") std::abort();  // would name the session directory
  return 0;
}
