// Writes the records' JSON text directly, without building a value tree:
// the session list and large result-row sets are written often and this is
// several times faster than to_json + dump. The layout matches
// nlohmann::json::dump exactly (tests compare the two).
#include <cstdio>
#include <string>

#include "model/model.h"
#include "util/utf8.h"

namespace tessavane {
namespace {

// Appends JSON to a string while tracking just enough state to place commas and line breaks.
// Callers must pair each begin with its end and follow each key with exactly one value; nothing
// here checks that.
class Writer {
 public:
  Writer(std::string& out, bool indented) : out_(out), indented_(indented) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view k) {
    separate();
    out_ += '"';
    out_ += k;  // keys are plain ASCII
    // The indented layout has a space after the colon, the compact one has none.
    out_ += indented_ ? "\": " : "\":";
    // Tells the next separate() that the value belongs on this line, with no comma before it.
    after_key_ = true;
  }

  void string(std::string_view s) {
    separate();
    escape(s);
  }
  void optional_string(const std::optional<std::string>& s) {
    // An absent string is written as null, so its key stays in the record; optional_member()
    // leaves the key out instead.
    if (s) string(*s);
    else null();
  }
  void number(uint32_t v) {
    separate();
    out_ += std::to_string(v);
  }
  // The text nlohmann::json writes for a double (shortest round trip).
  void number(double v) {
    separate();
    // The library writes a whole number as 1.0, not 1, and a non-finite one as null.
    out_ += nlohmann::json(v).dump();
  }
  void optional_member(std::string_view k, const std::optional<double>& v) {
    if (!v) return;
    key(k);
    number(*v);
  }
  void null() {
    separate();
    out_ += "null";
  }
  void boolean(bool v) {
    separate();
    out_ += v ? "true" : "false";
  }

 private:
  void newline() {
    out_ += '\n';
    // Two spaces for each open container.
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  // Before a value or key: the comma and line break that precede it.
  void separate() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    // The root value has nothing before it, neither comma nor line break.
    if (depth_ == 0) return;
    // For `[1,2]` the first item clears first_ and the second one writes the comma.
    if (!first_) out_ += ',';
    first_ = false;
    if (indented_) newline();
  }

  void open(char c) {
    separate();
    out_ += c;
    ++depth_;
    // One flag serves all levels: it is set on entering a container, and close() clears it because
    // the closed container is itself an item of its parent.
    first_ = true;
  }

  void close(char c) {
    // Lowered before the line break, so that the bracket lines up with the line that opened it. An
    // empty container still has first_ set and is written as `{}` or `[]` without a break.
    --depth_;
    if (!first_ && indented_) newline();
    out_ += c;
    first_ = false;
  }

  // Copies the leading run of plain ASCII in one append, which for many strings is the whole text.
  // The slower pass starts at the first byte that needs an escape or a UTF-8 check.
  void escape(std::string_view s) {
    out_ += '"';
    std::size_t plain = 0;
    while (plain < s.size()) {
      auto b = static_cast<unsigned char>(s[plain]);
      if (b < 0x20 || b == '"' || b == '\\' || b >= 0x80) break;
      ++plain;
    }
    out_.append(s.data(), plain);
    // The part already copied is pure ASCII, so the cut cannot fall inside a multi-byte character.
    if (plain < s.size()) escape_rest(s.substr(plain));
    out_ += '"';
  }

  void escape_rest(std::string_view s) {
    // Declared outside the `if` because s may become a view of it for the loop below.
    std::string repaired;
    if (!is_valid_utf8(s)) {
      repaired = to_valid_utf8(s);
      s = repaired;
    }
    for (char ch : s) {
      auto b = static_cast<unsigned char>(ch);
      switch (ch) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
          if (b < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", b);
            out_ += buf;
          } else {
            // Bytes from 0x80 up pass unchanged, since the text is valid UTF-8 by now.
            out_ += ch;
          }
      }
    }
  }

  std::string& out_;
  bool indented_;
  int depth_ = 0;
  bool first_ = true;
  bool after_key_ = false;
};

// The write overloads must give the same keys, in the same order and with the same omissions, as
// the to_json overloads in model.cpp. Change both together.
void write(Writer& w, const Broadcast& v) {
  w.begin_object();
  w.key("path"); w.string(v.path);
  w.key("displayName"); w.string(v.display_name);
  w.end_object();
}

void write(Writer& w, const YdRef& v) {
  w.begin_object();
  w.key("episodeUid"); w.string(v.episode_uid);
  w.key("itemUid"); w.string(v.item_uid);
  w.end_object();
}

void write(Writer& w, const Asset& v) {
  w.begin_object();
  w.key("id"); w.string(v.id);
  w.key("displayName"); w.string(v.display_name);
  w.key("mediatype"); w.string(to_text(v.mediatype));
  w.key("source"); w.string(to_text(v.source));
  w.key("localPath"); w.optional_string(v.local_path);
  w.key("remoteUrl"); w.optional_string(v.remote_url);
  w.key("status"); w.string(to_text(v.status));
  w.key("yarrowdesk");
  if (v.yarrowdesk) write(w, *v.yarrowdesk);
  else w.null();
  w.key("rechthebbende"); w.string(v.rechthebbende);
  w.key("fotobron"); w.string(v.fotobron);
  w.end_object();
}

void write(Writer& w, const Block& v) {
  w.begin_object();
  w.key("asset"); w.string(v.asset);
  w.key("type"); w.string(v.type);
  w.key("start"); w.string(v.start);
  w.key("duration"); w.number(v.duration);
  w.optional_member("assetStart", v.asset_start);
  w.optional_member("score", v.score);
  w.end_object();
}

void write(Writer& w, const ResultRow& v) {
  w.begin_object();
  w.key("id"); w.string(v.id);
  w.key("start"); w.string(v.start);
  w.key("end"); w.string(v.end);
  w.key("reference"); w.string(v.reference);
  w.key("description"); w.string(v.description);
  w.key("type"); w.string(v.type);
  w.key("rightholder"); w.string(v.rightholder);
  w.optional_member("assetStart", v.asset_start);
  // A false flag leaves no key at all, as in to_json.
  if (v.checked) {
    w.key("checked"); w.boolean(true);
  }
  w.end_object();
}

void write(Writer& w, const SkippedAsset& v) {
  w.begin_object();
  w.key("id"); w.string(v.id);
  w.key("asset"); w.string(v.asset);
  w.key("reason"); w.string(v.reason);
  w.end_object();
}

void write(Writer& w, const SessionRef& v) {
  w.begin_object();
  w.key("id"); w.string(v.id);
  w.key("name"); w.string(v.name);
  w.end_object();
}

// The inner call is resolved at instantiation, also through Writer's namespace, so a vector of
// Project finds the overload declared further down.
template <class T>
void write(Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const T& item : items) write(w, item);
  w.end_array();
}

template <class T>
void write(Writer& w, const SharedList<T>& items) {
  // A list that is absent becomes null, while one that is present but empty becomes `[]`.
  if (items) write(w, *items);
  else w.null();
}

void write(Writer& w, const Project& v) {
  w.begin_object();
  w.key("version"); w.number(v.version);
  w.key("projectId"); w.string(v.project_id);
  w.key("name"); w.string(v.name);
  w.key("status"); w.string(to_text(v.status));
  w.key("broadcast");
  if (v.broadcast) write(w, *v.broadcast);
  else w.null();
  w.key("assets"); write(w, v.assets);
  w.key("lastResult"); write(w, v.last_result);
  w.key("resultRows"); write(w, v.result_rows);
  w.key("startTimecode"); w.string(v.start_timecode);
  // Unlike lastResult and resultRows, an absent list here drops the key.
  if (v.skipped) {
    w.key("skipped"); write(w, *v.skipped);
  }
  w.end_object();
}

void write(Writer& w, const SessionIndex& v) {
  w.begin_object();
  w.key("version"); w.number(v.version);
  w.key("sessions"); write(w, v.sessions);
  w.end_object();
}

// An estimate that saves reallocations; a wrong guess costs time or memory, not correctness. Ten
// assets and 100 rows give 512 + 4000 + 20000 = 24512 bytes.
std::size_t size_hint(const Project& p) {
  std::size_t rows = p.result_rows ? p.result_rows->size() : 0;
  return 512 + p.assets.size() * 400 + rows * 200;
}

template <class T>
std::string render(const T& v, bool indented, std::size_t hint) {
  std::string out;
  out.reserve(hint);
  // The Writer refers to `out`, so the text is complete once write() returns.
  Writer w(out, indented);
  write(w, v);
  return out;
}

}  // namespace

// Half as much again leaves room for the indentation: 24512 becomes 36768.
std::string dump_file(const Project& v) { return render(v, true, size_hint(v) * 3 / 2); }
std::string dump_file(const SessionIndex& v) { return render(v, true, 64 + v.sessions.size() * 96); }
std::string dump_compact(const Project& v) { return render(v, false, size_hint(v)); }

std::string dump_compact(const std::vector<Project>& v) {
  std::size_t hint = 2;
  for (const Project& p : v) hint += size_hint(p);
  return render(v, false, hint);
}

}  // namespace tessavane
