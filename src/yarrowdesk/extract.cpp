/*
 * Walks a parsed episode document depth first and gathers its media items in one list, with
 * repeated uids dropped. flatten_media starts collect with an empty list, an empty uid set and
 * blank rights; collect then calls itself for nested values and passes down the rights in force.
 * Elements of an "items" array go through as_media_item, which takes the extension from
 * url_extension and unicode_lower; objects found elsewhere are walked but not tested. field_text,
 * with trim_unicode, reduces the credit fields to plain text.
 */
#include "yarrowdesk/extract.h"

#include <glib.h>

#include <memory>

namespace tessavane {
namespace {

using nlohmann::json;

// Strings that GLib allocates must go back through g_free, not delete.
struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

// The code points of the Unicode White_Space property.
bool is_white_space(gunichar c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Null means the key is absent; a member holding JSON null gives a non-null pointer, so callers
// still check the type. The pointer refers into the document and lasts only as long as that value
// is unchanged.
const json* member(const json& obj, const char* key) {
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Only the JSON boolean counts: 1 or "true" is not true here.
bool is_true(const json* v) { return v != nullptr && v->is_boolean() && v->get<bool>(); }

const std::string* non_empty_string(const json* v) {
  if (v == nullptr || !v->is_string()) return nullptr;
  const auto* s = v->get_ptr<const std::string*>();
  return s->empty() ? nullptr : s;
}

// One pass from left to right; inserted text is not scanned again. `from` must not be empty,
// because pos would then never advance and the loop would not end.
void replace_all(std::string* text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text->size());
  size_t pos = 0;
  while (true) {
    size_t hit = text->find(from, pos);
    if (hit == std::string::npos) break;
    out.append(*text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(*text, pos, std::string::npos);
  *text = std::move(out);
}

// The media item test: the item when `element` qualifies, else nothing.
std::optional<MediaItem> as_media_item(const json& element, const RightsContext& context) {
  if (!element.is_object()) return std::nullopt;
  const std::string* uid = non_empty_string(member(element, "uid"));
  if (uid == nullptr) return std::nullopt;

  MediaItem item;
  item.uid = *uid;
  if (const json* title = member(element, "title"); title != nullptr && title->is_string()) {
    item.title = title->get<std::string>();
  }

  // The flags outrank "mediatype" and are tried in this order: an element with both isaudio and
  // isvideo true becomes Audio. The text is consulted only when no flag is true.
  if (is_true(member(element, "isaudio"))) {
    item.mediatype = MediaType::Audio;
  } else if (is_true(member(element, "isvideo"))) {
    item.mediatype = MediaType::Video;
  } else if (is_true(member(element, "isimage"))) {
    item.mediatype = MediaType::Photo;
  } else {
    const json* type = member(element, "mediatype");
    if (type == nullptr || !type->is_string()) return std::nullopt;
    const auto& t = type->get_ref<const std::string&>();
    if (t == "audio") {
      item.mediatype = MediaType::Audio;
    } else if (t == "video") {
      item.mediatype = MediaType::Video;
    } else if (t == "image") {
      item.mediatype = MediaType::Photo;
    } else {
      // An unknown type disqualifies the element, so collect walks into it instead of adding it.
      return std::nullopt;
    }
  }

  const std::string* proxy = nullptr;
  if (const json* instances = member(element, "instances");
      instances != nullptr && instances->is_object()) {
    proxy = non_empty_string(member(*instances, "proxy"));
  }
  // An empty or non-string "proxy" counts as absent and falls back to "url". Without either
  // address the element is no media item.
  if (proxy == nullptr) proxy = non_empty_string(member(element, "url"));
  if (proxy == nullptr) return std::nullopt;
  item.proxy_url = *proxy;

  // The address outranks the "extension" member, which is used only when the address yields none.
  // With neither, the extension stays empty and the item still qualifies.
  if (auto ext = url_extension(item.proxy_url)) {
    item.extension = unicode_lower(*ext);
  } else if (const json* ext_member = member(element, "extension");
             ext_member != nullptr && ext_member->is_string()) {
    item.extension = unicode_lower(ext_member->get_ref<const std::string&>());
  }

  item.fotobron = context.fotobron;
  item.rechthebbende = context.rechthebbende;
  return item;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  while (begin < end) {
    const char* next = g_utf8_next_char(begin);
    if (!is_white_space(g_utf8_get_char(begin))) break;
    begin = next;
  }
  // Steps back by whole characters, since white space such as U+3000 takes several bytes. For
  // all-blank text begin has already reached end, so this loop does not run and the result is
  // empty.
  while (end > begin) {
    const char* prev = g_utf8_find_prev_char(begin, end);
    if (prev == nullptr || !is_white_space(g_utf8_get_char(prev))) break;
    end = prev;
  }
  return std::string(begin, end);
}

std::string unicode_lower(std::string_view text) {
  // g_utf8_strdown stops at a NUL, which JSON text may hold ("\u0000"): map
  // the pieces between NULs one by one.
  std::string out;
  // "A", NUL, "B" gives "a", NUL, "b": each NUL is put back by hand, and the last piece, possibly
  // empty, ends the loop.
  while (true) {
    size_t nul = text.find('\0');
    std::string_view piece = text.substr(0, nul);
    GCharPtr lower(g_utf8_strdown(piece.data(), static_cast<gssize>(piece.size())));
    out.append(lower.get());
    if (nul == std::string_view::npos) return out;
    out.push_back('\0');
    text.remove_prefix(nul + 1);
  }
}

std::optional<std::string> url_extension(std::string_view url) {
  // Traced for "/a/clip.MP4?x=1": the query goes, the part after the first slash is "a/clip.MP4",
  // the last segment is "clip.MP4" and the result is "MP4". Case is kept; as_media_item lowers it.
  std::string_view rest = url.substr(0, url.find('?'));
  if (size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    rest.remove_prefix(scheme + 3);
  }
  size_t slash = rest.find('/');
  // Stopping here keeps the dot of a bare host name from being read as the start of an extension.
  if (slash == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(slash + 1);
  std::string_view segment = rest.substr(rest.rfind('/') + 1);  // npos + 1 == 0
  size_t dot = segment.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string_view candidate = segment.substr(dot + 1);
  if (candidate.empty() || candidate.size() > 5) return std::nullopt;
  return std::string(candidate);
}

std::string field_text(const json* value) {
  if (value == nullptr || !value->is_object()) return "";
  if (const json* plain = member(*value, "plain"); plain != nullptr && plain->is_string()) {
    std::string trimmed = trim_unicode(plain->get_ref<const std::string&>());
    if (!trimmed.empty()) return trimmed;
  }
  const json* marked = member(*value, "value");
  if (marked == nullptr || !marked->is_string()) return "";

  // "<" and ">" are ASCII, so a byte walk sees the same characters as a code
  // point walk and never splits a multi-byte sequence.
  std::string text;
  // The brackets and everything between them are dropped. A "<" that is never closed drops the
  // rest of the text, and a lone ">" vanishes too.
  bool inside_tag = false;
  for (char c : marked->get_ref<const std::string&>()) {
    if (c == '<') {
      inside_tag = true;
    } else if (c == '>') {
      inside_tag = false;
    } else if (!inside_tag) {
      text.push_back(c);
    }
  }
  // Decoding follows tag removal, so a decoded "<" stays as text. Because the ampersand goes
  // first, "&amp;lt;" becomes "&lt;" and then "<".
  replace_all(&text, "&amp;", "&");
  replace_all(&text, "&lt;", "<");
  replace_all(&text, "&gt;", ">");
  replace_all(&text, "&nbsp;", " ");
  return trim_unicode(text);
}

void collect(const json& node, std::vector<MediaItem>* out,
             std::unordered_set<std::string>* seen, const RightsContext& context) {
  if (node.is_array()) {
    for (const auto& element : node) collect(element, out, seen, context);
    return;
  }
  if (!node.is_object()) return;

  // Lives in this call's frame, which outlasts the recursive calls that receive it through
  // `effective`.
  RightsContext own;
  const RightsContext* effective = &context;
  if (const json* fields = member(node, "fields"); fields != nullptr && fields->is_object()) {
    // Both credits are replaced together: one missing from this "fields" object becomes empty
    // rather than inherited.
    own.fotobron = field_text(member(*fields, "fotobron"));
    own.rechthebbende = field_text(member(*fields, "rechthebbende"));
    effective = &own;
  }

  if (const json* items = member(node, "items"); items != nullptr && items->is_array()) {
    for (const auto& element : *items) {
      if (auto item = as_media_item(element, *effective)) {
        // The first occurrence wins, along with its rights. A later duplicate is dropped and not
        // walked either.
        if (seen->insert(item->uid).second) out->push_back(std::move(*item));
      } else {
        collect(element, out, seen, *effective);
      }
    }
  }

  // nlohmann::json keeps object members in a std::map ordered by
  // std::string's comparison, which is byte-wise (unsigned).
  for (auto it = node.begin(); it != node.end(); ++it) {
    // Handled above, ahead of the other members. Walking it here again would enter the media items
    // themselves.
    if (it.key() == "items") continue;
    collect(it.value(), out, seen, *effective);
  }
}

std::vector<MediaItem> flatten_media(const json& document) {
  std::vector<MediaItem> out;
  std::unordered_set<std::string> seen;
  collect(document, &out, &seen, RightsContext{});
  return out;
}

}  // namespace tessavane
