// The session records and their single JSON form.
//
// Plain value records: each owns its strings and lists, and a copy behaves as
// a deep copy (the large lists, last result and result rows, are immutable
// and shared between copies; see SharedList).
// JSON output: every field, in the declared order, null for absent optionals.
// JSON input: any key order, unknown keys ignored, a known key twice is an
// error, required fields must be present, defaults otherwise; integers are
// unsigned 32-bit; enumerations are exactly their texts.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.h"

namespace tessavane {

enum class MediaType { Video, Photo, Audio };
enum class AssetSource { Local, Yarrowdesk };
enum class AssetStatus { Pending, Downloading, Ready, Error };
enum class SessionStatus { Idle, Done, Error };

const char* to_text(MediaType v);
const char* to_text(AssetSource v);
const char* to_text(AssetStatus v);
const char* to_text(SessionStatus v);
std::optional<MediaType> media_type_from_text(std::string_view text);
std::optional<AssetSource> asset_source_from_text(std::string_view text);
std::optional<AssetStatus> asset_status_from_text(std::string_view text);
std::optional<SessionStatus> session_status_from_text(std::string_view text);

inline constexpr const char* kDefaultStartTimecode = "00:00:00:00";
std::string default_start_timecode();

// An optional list (null or an array) that copies of a record share. The
// list never changes once made: a change replaces it whole. A copy of the
// record therefore behaves exactly like a deep copy, yet costs one reference
// count instead of copying every element. Reading follows std::optional.
//
// Thread: a SharedList object is a plain value (guard it like any other);
// the list it points to is immutable and may be read from any thread.
template <class T>
class SharedList {
 public:
  SharedList() = default;
  SharedList(std::nullopt_t) {}
  SharedList(std::vector<T> items)
      : items_(std::make_shared<const std::vector<T>>(std::move(items))) {}
  SharedList& operator=(std::nullopt_t) {
    items_.reset();
    return *this;
  }

  bool has_value() const { return items_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  // REQUIRES: has_value().
  const std::vector<T>& operator*() const { return *items_; }
  const std::vector<T>* operator->() const { return items_.get(); }

  void reset() { items_.reset(); }
  // Makes it an empty list.
  void emplace() { *this = std::vector<T>{}; }

 private:
  std::shared_ptr<const std::vector<T>> items_;
};

struct Broadcast {
  std::string path;
  std::string display_name;  // "displayName"
};

struct YdRef {
  std::string episode_uid;  // "episodeUid"
  std::string item_uid;     // "itemUid"
};

struct Asset {
  std::string id;
  std::string display_name;  // "displayName"
  MediaType mediatype = MediaType::Photo;
  AssetSource source = AssetSource::Local;
  std::optional<std::string> local_path;  // "localPath"
  std::optional<std::string> remote_url;  // "remoteUrl"
  AssetStatus status = AssetStatus::Pending;
  std::optional<YdRef> yarrowdesk;
  std::string rechthebbende;
  std::string fotobron;
};

struct Block {
  std::string asset;
  std::string type;
  std::string start;
  uint32_t duration = 0;
  // Optional, written only when present (after the fields above), so results
  // without them keep their text byte for byte ({}: brace-initialisations
  // that stop before them stay free of missing-initializer warnings):
  std::optional<double> asset_start{};  // "assetStart": seconds into the asset where the use begins
  std::optional<double> score{};        // match confidence, 0 (weak) to 1 (certain)
};

// An asset that the last scan could not use, as the scanner named it.
struct SkippedAsset {
  std::string id;      // the asset's id
  std::string asset;   // its displayName
  std::string reason;  // the scanner's words
};

struct ResultRow {
  std::string id;
  std::string start;
  std::string end;
  std::string reference;
  std::string description;
  std::string type;
  std::string rightholder;
  // Seconds into the asset where the use begins (from the block); written
  // only when present.
  std::optional<double> asset_start{};  // "assetStart"
  // The operator has confirmed the row. Written only when true, so rows that
  // were never checked keep their earlier JSON form.
  bool checked = false;
};

struct SessionRef {
  std::string id;
  std::string name;
};

struct SessionIndex {
  uint32_t version = 1;
  std::vector<SessionRef> sessions;
};

struct Project {
  uint32_t version = 1;
  std::string project_id;  // "projectId"
  std::string name;
  SessionStatus status = SessionStatus::Idle;
  std::optional<Broadcast> broadcast;
  std::vector<Asset> assets;
  SharedList<Block> last_result;                       // "lastResult"
  SharedList<ResultRow> result_rows;                   // "resultRows"
  std::string start_timecode = kDefaultStartTimecode;  // "startTimecode"
  // The assets the last scan skipped, set together with last_result. Written
  // (after the fields above) only when set, so a record without it keeps
  // its earlier form byte for byte.
  SharedList<SkippedAsset> skipped;                    // "skipped"
};

// ---- JSON output (keys in record order) ----
nlohmann::ordered_json to_json(const Broadcast& v);
nlohmann::ordered_json to_json(const YdRef& v);
nlohmann::ordered_json to_json(const Asset& v);
nlohmann::ordered_json to_json(const Block& v);
nlohmann::ordered_json to_json(const ResultRow& v);
nlohmann::ordered_json to_json(const SkippedAsset& v);
nlohmann::ordered_json to_json(const SessionRef& v);
nlohmann::ordered_json to_json(const SessionIndex& v);
nlohmann::ordered_json to_json(const Project& v);

// File layout: two-space indent, "[]" for empty arrays, no final line break.
std::string dump_file(const nlohmann::ordered_json& v);
// Bridge / manifest layout: compact, UTF-8 written as is.
std::string dump_compact(const nlohmann::ordered_json& v);
std::string dump_compact(const nlohmann::json& v);

// ---- JSON input from complete document text ----
// Errors carry the reader's message with position, e.g.
// "missing field `version` at line 1 column 2".
// Session files are read by a fast reader first (model/fast_reader.h); where
// it defers, the reference reader below gives the record or the message.
Result<Project> parse_project(std::string_view text);
// The reference reader alone.
Result<Project> parse_project_reference(std::string_view text);
Result<SessionIndex> parse_session_index(std::string_view text);

// ---- JSON input from an already read value (command arguments) ----
// The value must come from read_json (json_reader.h) for duplicate keys to
// have been rejected already.
Result<Project> project_from_json(const nlohmann::json& v);
Result<std::vector<ResultRow>> result_rows_from_json(const nlohmann::json& v);
Result<std::vector<Block>> blocks_from_json(const nlohmann::json& v);
Result<std::vector<SkippedAsset>> skipped_from_json(const nlohmann::json& v);
Result<Asset> asset_from_json(const nlohmann::json& v);
// Plain argument values, with the same messages ("invalid type: integer `5`,
// expected a string").
Result<std::string> string_from_json(const nlohmann::json& v);
Result<std::vector<std::string>> strings_from_json(const nlohmann::json& v);

}  // namespace tessavane

namespace tessavane {

// Fast paths of the two layouts for the records that are large: the same
// text as dump_file(to_json(v)) / dump_compact(to_json(v)), written straight
// from the record (invalid UTF-8 replaced by U+FFFD, as the dumps above do).
std::string dump_file(const Project& v);
std::string dump_file(const SessionIndex& v);
std::string dump_compact(const Project& v);
std::string dump_compact(const std::vector<Project>& v);

}  // namespace tessavane
