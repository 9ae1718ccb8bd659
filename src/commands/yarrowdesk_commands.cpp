/*
 * Fetches feed and episode documents over HTTP and imports media into a session, downloading each
 * file into the session's proxies directory. An import first records the items as pending assets,
 * then takes them one by one through downloading to ready or error, storing the session and
 * emitting an event as it goes. A failed download marks its asset and the loop moves on, while a
 * failed store write ends the import. Bodies stream through ProxyWriter into a temporary file that
 * is renamed only when complete. A retry rebuilds one item from its asset and runs the same
 * import.
 */
#include "commands/yarrowdesk_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <random>
#include <system_error>

#include "commands/session_ops.h"
#include "downloads/local_filename.h"
#include "state/store.h"
#include "model/json_reader.h"
#include "util/utf8.h"
#include "yarrowdesk/extract.h"

namespace tessavane {
namespace {

using nlohmann::json;

// The operating system's own words, as the store reports them.
std::string os_error_text(int err) { return std::generic_category().message(err); }

// Owns one open file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  // A copy would be a second owner and close the same number twice.
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  // Takes ownership of fd and closes the one held before, if there is one.
  void adopt(int fd) {
    reset();
    fd_ = fd;
  }
  int get() const { return fd_; }
  // Closes now; the error number of close(), or 0.
  int reset() {
    // A negative value means nothing is held, so calling this again, as the destructor does after
    // commit, has no effect.
    if (fd_ < 0) return 0;
    int rc = ::close(fd_);
    // Forgotten even when close fails: the number may by then belong to another open file, so it
    // must not be closed a second time.
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
};

// A name for a transfer in progress, unique within the process and unlikely
// to meet another process's.
std::string temporary_name(const std::filesystem::path& destination) {
  // The counter separates transfers within the process, the process id and the salt separate
  // processes. With id 812 and salt 99, "clip.mp4" first gives ".clip.mp4.part-812-99-0", and the
  // next call ends in "-1".
  static std::atomic<unsigned long> counter{0};
  static const unsigned long salt = std::random_device{}();
  // Keeps the name well below the file system's limit of 255 bytes.
  return "." + destination.filename().string().substr(0, 100) + ".part-" + std::to_string(::getpid()) + "-" +
         std::to_string(salt) + "-" + std::to_string(counter.fetch_add(1));
}

// Streams a 2xx response's body into a temporary file beside the destination.
class ProxyWriter : public HttpReceiver {
 public:
  explicit ProxyWriter(std::filesystem::path destination) : destination_(std::move(destination)) {}
  // Any path that ends without a successful commit removes the partial file here.
  ~ProxyWriter() override { discard(); }

  Status on_response(long status) override {
    // Checked before a file is opened, so an error response leaves nothing on disk.
    if (status < 200 || status > 299) return make_error(http_status_text(status));
    // The destination itself must be creatable as a file: an empty file name
    // names the directory.
    std::error_code ec;
    if (std::filesystem::is_directory(destination_, ec)) return make_error(os_error_text(EISDIR));
    // The same directory means the same file system, which rename needs to replace the destination
    // in one step.
    std::filesystem::path dir = destination_.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::path candidate = dir / temporary_name(destination_);
      // O_EXCL makes open fail on an existing name instead of writing into another transfer's
      // file; the loop then tries the next counter value. O_CLOEXEC keeps the descriptor from
      // programs started during the download.
      int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        file_.adopt(fd);
        // Set only once the file has been created here, so discard cannot unlink a file that
        // someone else made.
        temporary_ = candidate;
        return {};
      }
      if (errno != EEXIST) return make_error(os_error_text(errno));
    }
    return make_error(os_error_text(EEXIST));
  }

  Status on_chunk(std::string_view bytes) override {
    // write may take only part of the bytes: if 6 of 10 are accepted, the next round offers the
    // remaining 4.
    while (!bytes.empty()) {
      ssize_t n = ::write(file_.get(), bytes.data(), bytes.size());
      if (n < 0) {
        // Interrupted by a signal before anything was written, so the same bytes are offered
        // again.
        if (errno == EINTR) continue;
        return make_error(os_error_text(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  // Closes the complete file and puts it in the destination's place.
  Status commit() {
    // Closed before the rename because close can still report a failed write. In that case the
    // destination is untouched and the destructor removes the temporary file.
    if (int err = file_.reset(); err != 0) return make_error(os_error_text(err));
    // Replaces an existing destination atomically: a reader finds either the old file or the
    // complete new one.
    if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
      return make_error(os_error_text(errno));
    }
    // The name no longer belongs to this object; cleared, it gives the destructor nothing to
    // unlink.
    temporary_.clear();
    return {};
  }

 private:
  void discard() {
    file_.reset();
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
  }

  std::filesystem::path destination_;
  std::filesystem::path temporary_;  // empty: none (yet, or any more)
  FileDescriptor file_;
};

Asset asset_for(const MediaItem& item, const std::string& episode_uid) {
  Asset asset;
  // The item's uid serves as the asset id. yd_import relies on this to detect items it already has
  // and to address them in set_status.
  asset.id = item.uid;
  asset.display_name = item.title.empty() ? local_filename(item) : item.title;
  asset.mediatype = item.mediatype;
  asset.source = AssetSource::Yarrowdesk;
  asset.remote_url = item.proxy_url;
  asset.status = AssetStatus::Pending;
  asset.yarrowdesk = YdRef{episode_uid, item.uid};
  asset.rechthebbende = item.rechthebbende;
  asset.fotobron = item.fotobron;
  return asset;
}

void emit_progress(const App& app, const std::string& id, size_t index, size_t total,
                   const char* status, const std::string* message) {
  json payload = json::object();  // keys sorted
  payload["id"] = id;
  payload["index"] = index;
  payload["status"] = status;
  payload["total"] = total;
  // Only error events pass a message; in the others the key is absent rather than null.
  if (message != nullptr) payload["message"] = *message;
  app.emit(kDownloadProgressEvent, payload);
}

}  // namespace

// Documents are held in memory, so both their total time and their size are bounded.
HttpOptions fetch_options() {
  HttpOptions o{kConnectTimeout, kFetchTotalTimeout};
  o.max_body_bytes = kMaxDocumentBytes;
  return o;
}

// No total time limit, as a large file may rightly take long; a transfer that is too slow is ended
// by the stall limits instead.
HttpOptions download_options() {
  HttpOptions o{kConnectTimeout, std::nullopt};
  o.stall_time = kDownloadStallTime;
  o.stall_bytes = kDownloadStallBytes;
  return o;
}

Result<json> fetch_json(const std::string& url, const HttpOptions& options) {
  auto response = http_get_all(url, options);
  if (!response) return make_error(response.error());
  JsonReadOptions read_options;
  // A document that repeats a key is accepted rather than refused.
  read_options.reject_duplicate_keys = false;
  // The body is parsed where it lies; only a body with invalid UTF-8 is
  // copied, to repair it.
  std::string& body = response->body;
  if (!is_valid_utf8(body)) body = to_valid_utf8(body);
  return read_json(body, read_options);
}

// Tolerant by design of its checks: a document without a folders array gives an empty list, and an
// unusable folder is skipped without affecting the others. An empty title or uid is kept, an empty
// url is not.
std::vector<Episode> episodes_from_feed(const json& feed) {
  std::vector<Episode> episodes;
  if (!feed.is_object()) return episodes;
  auto folders = feed.find("folders");
  if (folders == feed.end() || !folders->is_array()) return episodes;
  for (const auto& folder : *folders) {
    if (!folder.is_object()) continue;
    auto uid = folder.find("uid");
    auto title = folder.find("title");
    auto url = folder.find("url");
    // The type test must come before get_ref, which throws when the value is not a string.
    if (url == folder.end() || !url->is_string() || url->get_ref<const std::string&>().empty()) {
      continue;
    }
    if (uid == folder.end() || !uid->is_string()) continue;
    if (title == folder.end() || !title->is_string()) continue;
    episodes.push_back(Episode{uid->get<std::string>(), title->get<std::string>(),
                               url->get<std::string>()});
  }
  return episodes;
}

// Fails only when the fetch or the parse does; a feed of the wrong shape comes back as zero
// episodes.
Result<std::vector<Episode>> yd_fetch_feed(const std::string& url, const HttpOptions& options) {
  auto document = fetch_json(url, options);
  if (!document) return make_error(document.error());
  return episodes_from_feed(*document);
}

Result<std::vector<MediaItem>> yd_fetch_episode(const std::string& url,
                                                const HttpOptions& options) {
  auto document = fetch_json(url, options);
  if (!document) return make_error(document.error());
  return flatten_media(*document);
}

Status download_file(const std::string& url, const std::filesystem::path& destination,
                     const HttpOptions& options) {
  // Lives on the stack, so the early return below destroys it and removes the partial file.
  ProxyWriter writer(destination);
  if (Status st = http_get(url, options, &writer); !st) return st;
  return writer.commit();
}

Result<Project> yd_import(const App& app, const AppState& state, const std::string& session_id,
                          const std::string& episode_uid, std::vector<MediaItem> items,
                          const HttpOptions& download) {
  const StateArcs arcs = state.arcs();
  std::filesystem::path root;
  {
    std::lock_guard<std::mutex> lock(arcs.sessions_root->mutex);
    root = arcs.sessions_root->value;
  }
  // The id becomes a directory name: one that would leave the sessions
  // directory cannot belong to any session, and nothing is created for it.
  std::optional<std::filesystem::path> dir = session_dir(root, session_id);
  if (!dir) return make_error("unknown session");
  const std::filesystem::path proxies = *dir / "proxies";
  std::error_code ec;
  // An existing directory is no error, so a second import or a retry passes.
  std::filesystem::create_directories(proxies, ec);
  if (ec) return make_error(os_error_text(ec.value()));

  for (const MediaItem& item : items) {
    Asset asset = asset_for(item, episode_uid);
    // The lock is taken per item and the session looked up each time, because its position may
    // change whenever the lock is free.
    std::lock_guard<std::mutex> lock(arcs.session_list->mutex);
    std::vector<Project>& sessions = arcs.session_list->value;
    std::optional<size_t> found = find_session_index(sessions, session_id);
    if (!found) return make_error("unknown session");
    std::vector<Asset>& assets = sessions[*found].assets;
    // An asset that already has this id is kept as it is, with any edited name or rights. This
    // lets a retry pass through: nothing is added, and the download below updates the existing
    // asset.
    bool taken = std::any_of(assets.begin(), assets.end(),
                             [&](const Asset& a) { return a.id == item.uid; });
    if (!taken) assets.push_back(std::move(asset));
  }
  // Puts all the items on disk as pending before the first transfer. With no items it still
  // reports an unknown session.
  if (auto stored = persist_session(arcs, session_id); !stored) return stored;

  const size_t total = items.size();
  for (size_t index = 0; index < total; ++index) {
    const MediaItem& item = items[index];
    // No lock is held during the transfer, so the session may change meanwhile. If the asset is
    // gone, set_status does nothing; if the session is gone, the next persist_session ends the
    // import.
    set_status(arcs, session_id, item.uid, AssetStatus::Downloading, std::nullopt);
    if (auto stored = persist_session(arcs, session_id); !stored) return stored;
    emit_progress(app, item.uid, index, total, "downloading", nullptr);

    const std::filesystem::path destination = proxies / local_filename(item);
    Status downloaded = download_file(item.proxy_url, destination, download);
    if (downloaded) {
      // The path is stored only after commit has renamed the file, so a ready asset does not point
      // at a partial one.
      set_status(arcs, session_id, item.uid, AssetStatus::Ready, destination.string());
      emit_progress(app, item.uid, index, total, "ready", nullptr);
    } else {
      // Passing no path leaves an earlier local_path in place.
      set_status(arcs, session_id, item.uid, AssetStatus::Error, std::nullopt);
      emit_progress(app, item.uid, index, total, "error", &downloaded.error());
    }
    if (auto stored = persist_session(arcs, session_id); !stored) return stored;
  }
  return persist_session(arcs, session_id);
}

Result<Project> yd_retry_download(const App& app, const AppState& state, const std::string& session_id,
                                  const std::string& asset_id) {
  MediaItem item;
  std::string episode_uid;
  {
    // The fields are copied out and the lock released before yd_import, which takes the same
    // mutex.
    std::lock_guard<std::mutex> lock(state.session_list->mutex);
    const std::vector<Project>& sessions = state.session_list->value;
    std::optional<size_t> found = find_session_index(sessions, session_id);
    if (!found) return make_error("unknown session");
    const std::vector<Asset>& assets = sessions[*found].assets;
    auto a = std::find_if(assets.begin(), assets.end(), [&](const Asset& x) { return x.id == asset_id; });
    if (a == assets.end()) return make_error("unknown asset");
    // A local asset has no address to fetch from; all three are needed to rebuild the item.
    if (a->source != AssetSource::Yarrowdesk || !a->remote_url || !a->yarrowdesk) {
      return make_error("not an imported asset");
    }
    item.uid = a->id;
    item.title = a->display_name;
    item.mediatype = a->mediatype;
    item.proxy_url = *a->remote_url;
    item.rechthebbende = a->rechthebbende;
    item.fotobron = a->fotobron;
    episode_uid = a->yarrowdesk->episode_uid;
  }
  // The same file name as the import gave it when the address names the
  // extension (the usual case); lower case, as the episode's items have it.
  if (std::optional<std::string> ext = url_extension(item.proxy_url)) {
    for (char& ch : *ext) {
      // Changes ASCII letters only, whatever the locale: "MP4" becomes "mp4".
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    item.extension = std::move(*ext);
  }
  // A list of one, so the progress events carry index 0 and total 1.
  return yd_import(app, state, session_id, episode_uid, {std::move(item)});
}

}  // namespace tessavane
