// The rundown service's commands: reading feeds and episode documents, and
// importing media items into a session with their proxy downloads.
//
// Thread: every function blocks for its network transfers and is meant to run
// as a background task, never on the request thread. The fetch commands are
// stateless; yd_import takes the session list's and the sessions directory's
// locks only for short moments, one at a time, never during a transfer.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "downloads/http_client.h"
#include "model/model.h"
#include "run/app.h"
#include "state/app_state.h"
#include "util/result.h"
#include "yarrowdesk/records.h"

namespace tessavane {

inline constexpr const char* kDownloadProgressEvent = "download://progress";

// Feeds and episode documents are a few hundred kB at most; a body over
// this bound fails ("response body larger than 64 MiB") without being read
// further.
inline constexpr std::size_t kMaxDocumentBytes = 64u << 20;
// A proxy download fails when less than this arrives within this time
// ("download stalled: less than 1 KiB in 30 s"): a server that stops
// sending (or sends a byte now and then) cannot hold the import forever.
inline constexpr std::chrono::seconds kDownloadStallTime{30};
inline constexpr std::size_t kDownloadStallBytes = 1024;

// 15 s to connect, 60 s in all, documents up to kMaxDocumentBytes.
HttpOptions fetch_options();
// 15 s to connect, no total limit (proxies can be large), and the stall
// check above.
HttpOptions download_options();

// GETs `url` and parses the whole body, whatever the status, as one JSON value
// (any kind; a repeated key keeps its last value). Invalid UTF-8 becomes
// U+FFFD; a byte-order mark is kept and therefore fails the parse. Errors: the
// HTTP layer's texts (http_client.h) or the JSON reader's message with line and
// column ("expected value at line 1 column 1", "recursion limit exceeded ...").
Result<nlohmann::json> fetch_json(const std::string& url, const HttpOptions& options = fetch_options());

// The episodes of a feed document: the elements of its "folders" array whose
// "url" is a non-empty string and whose "uid" and "title" are strings, in
// order, duplicates kept. Anything else yields no episode and no error.
std::vector<Episode> episodes_from_feed(const nlohmann::json& feed);

// Command yd_fetch_feed {url}.
Result<std::vector<Episode>> yd_fetch_feed(const std::string& url,
                                           const HttpOptions& options = fetch_options());

// Command yd_fetch_episode {url}: flatten_media of the episode document.
Result<std::vector<MediaItem>> yd_fetch_episode(const std::string& url,
                                                const HttpOptions& options = fetch_options());

// Transfers one proxy file to `destination`, streamed to disk chunk by chunk.
// The body goes to a temporary file beside the destination, which is renamed
// over the destination only once the transfer is complete; on any failure the
// temporary file is removed and an existing destination stays as it was.
// Errors: the HTTP layer's texts, "HTTP <code> <reason>" for a status outside
// 200-299 (nothing is created then), or the operating system's text.
Status download_file(const std::string& url, const std::filesystem::path& destination,
                     const HttpOptions& options = download_options());

// Command yd_import {sessionId, episodeUid, items}: adds the items as
// "pending" assets of the session (an asset whose id is taken already is kept
// as it is), then downloads their proxies one after the other into the
// session's "proxies" directory, emitting "download://progress" before and
// after each transfer and writing the session file after every step. A failed
// download marks its asset "error" and the import goes on. Answers with the
// session as stored last.
// Errors: "unknown session" (also for an id that is not a plain directory name,
// such as "", "." or "a/b", for which nothing is created), the operating
// system's text when the proxies directory cannot be created, or the store's
// text when writing the session file fails (the import stops there).
// A stalled download fails like any other: its asset "error", its progress
// event carrying the text. `download` is for tests (shorter limits).
Result<Project> yd_import(const App& app, const AppState& state, const std::string& session_id,
                          const std::string& episode_uid, std::vector<MediaItem> items,
                          const HttpOptions& download = download_options());

// Command yd_retry_download {sessionId, id}: downloads the proxy of one
// imported asset again, as yd_import does for an item already in the session
// (same events, same writes; the asset keeps its other fields). The item is
// rebuilt from the asset: its remoteUrl, and the extension of that address.
// Errors: those of yd_import, "unknown asset", "not an imported asset".
Result<Project> yd_retry_download(const App& app, const AppState& state, const std::string& session_id,
                                  const std::string& asset_id);

}  // namespace tessavane
