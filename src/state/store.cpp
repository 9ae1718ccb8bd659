#include "state/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <system_error>
#include <thread>
#include <algorithm>

#include "model/fast_reader.h"
#include "util/utf8.h"

namespace tessavane {
namespace fs = std::filesystem;

namespace {

std::atomic<RenameFunction> g_rename{&::rename};

std::string os_error(int err) { return std::generic_category().message(err); }

// Owns a POSIX file descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the error of close().
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Reads a store file whole. Only regular files are read (a FIFO would block
// start-up, a device never end), and at most kMaxStoreFileBytes.
Result<std::string> read_whole_file(const fs::path& path) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return make_error(os_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return make_error(os_error(errno));
  if (!S_ISREG(st.st_mode)) return make_error("not a regular file");
  const std::string too_large =
      "file larger than " + std::to_string(kMaxStoreFileBytes >> 20) + " MiB";
  if (static_cast<std::uintmax_t>(st.st_size) > kMaxStoreFileBytes) return make_error(too_large);
  std::string data;
  if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error(errno));
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > kMaxStoreFileBytes) return make_error(too_large);
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(os_error(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The file system flushes renames to stable storage only when the directory
// itself is synced.
void sync_directory(const fs::path& dir) {
  Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fsync(fd.get());
}

Status create_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);  // mode 0777 before the umask
  if (ec) return make_error(ec.message());
  return {};
}

}  // namespace

// Replaces dir/name whole: writes dir/name.tmp, flushes it, renames it over
// dir/name and flushes the directory. On failure dir/name is untouched and
// the temporary file is removed, so that a full disk does not keep a partial
// copy (a stale one left by a crash is truncated by the next write).
Status replace_file(const fs::path& dir, const std::string& name, std::string_view bytes) {
  if (Status s = create_dirs(dir); !s.ok()) return s;
  fs::path target = dir / name;
  fs::path tmp = dir / (name + ".tmp");
  auto fail = [&tmp](int err) -> Status {
    (void)::unlink(tmp.c_str());
    return make_error(os_error(err));
  };
  {
    Fd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return make_error(os_error(errno));
    if (Status s = write_all(fd.get(), bytes); !s.ok()) {
      (void)::unlink(tmp.c_str());
      return s;
    }
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (fd.close() != 0) return fail(errno);
  }
  if (g_rename.load()(tmp.c_str(), target.c_str()) != 0) return fail(errno);
  sync_directory(dir);
  return {};
}

namespace {

// Reads dir/name as a record; a file the file system does not know gives
// the default record. `fast` (may be null) is tried first: a record it gives
// comes from valid UTF-8, so the check below would pass anyway.
template <class T, class Parse>
Result<T> load_record(const fs::path& dir, const char* name, const char* corrupt_prefix,
                      std::optional<T> (*fast)(std::string_view), Parse parse) {
  fs::path path = dir / name;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return T{};
  auto text = read_whole_file(path);
  if (!text.ok()) return make_error(text.error());
  if (fast) {
    if (std::optional<T> rec = fast(*text)) return std::move(*rec);
  }
  if (!is_valid_utf8(*text)) return make_error("stream did not contain valid UTF-8");
  auto rec = parse(*text);
  if (!rec.ok()) return make_error(corrupt_prefix + rec.error());
  return std::move(rec).value();
}

}  // namespace

void set_rename_function_for_testing(RenameFunction fn) { g_rename = fn ? fn : &::rename; }

Result<fs::path> app_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg) / kApplicationId;
  const char* home = std::getenv("HOME");
  if (home && *home && fs::path(home).is_absolute()) {
    return fs::path(home) / ".local" / "share" / kApplicationId;
  }
  return make_error("app data dir");
}

bool is_safe_session_id(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find('/') == std::string_view::npos && id.find('\0') == std::string_view::npos;
}

std::optional<fs::path> session_dir(const fs::path& sessions_root, std::string_view id) {
  if (!is_safe_session_id(id)) return std::nullopt;
  return sessions_root / fs::path(std::string(id));
}

Result<SessionIndex> load_index(const fs::path& sessions_root) {
  return load_record<SessionIndex>(sessions_root, "index.json", "corrupt index.json: ",
                                   nullptr, parse_session_index);
}

Status save_index(const fs::path& sessions_root, const SessionIndex& index) {
  return replace_file(sessions_root, "index.json", dump_file(index));
}

Result<Project> load_project(const fs::path& session_dir) {
  return load_record<Project>(session_dir, "project.json", "corrupt project.json: ",
                              read_project_fast, parse_project_reference);
}

Status save_project(const fs::path& session_dir, const Project& project) {
  return replace_file(session_dir, "project.json", dump_file(project));
}

namespace {

// The session directories below the root, by name: what start-up lists when
// the index cannot be read.
std::vector<SessionRef> session_directories(const fs::path& sessions_root) {
  std::vector<SessionRef> refs;
  std::error_code ec;
  for (fs::directory_iterator it(sessions_root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    std::string name = it->path().filename().string();
    if (!is_safe_session_id(name)) continue;
    std::error_code file_ec;
    if (!fs::exists(it->path() / "project.json", file_ec)) continue;  // not (or no longer) a session
    refs.push_back(SessionRef{name, ""});
  }
  std::sort(refs.begin(), refs.end(),
            [](const SessionRef& a, const SessionRef& b) { return a.id < b.id; });
  return refs;
}

}  // namespace

std::vector<Project> open_store(const fs::path& sessions_root, std::ostream& diagnostics) {
  (void)create_dirs(sessions_root);
  auto index = load_index(sessions_root);
  std::vector<SessionRef> refs;
  if (index.ok()) {
    refs = std::move(index->sessions);
  } else {
    // Starting empty would let the next index write drop every session.
    refs = session_directories(sessions_root);
    diagnostics << "cannot read index.json (" << index.error() << "): listing the "
                << refs.size() << " session directories instead\n";
  }
  // Reading and parsing the files is independent per session: spread it
  // over a few threads, then keep the results (and messages) in index order.
  std::vector<std::optional<Result<Project>>> loaded(refs.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t i = next++; i < refs.size(); i = next++) {
      auto dir = session_dir(sessions_root, refs[i].id);
      if (!dir) {
        loaded[i] = Result<Project>(make_error("invalid session id"));
        continue;
      }
      // A missing file would load as a blank record that no command can
      // reach; such an entry is left over by an interrupted write.
      struct stat st {};
      fs::path file = *dir / "project.json";
      if (::stat(file.c_str(), &st) != 0) {
        loaded[i] = Result<Project>(make_error(os_error(errno)));
        continue;
      }
      loaded[i] = load_project(*dir);
      if (loaded[i]->ok() && (*loaded[i])->project_id.empty()) {
        loaded[i] = Result<Project>(make_error("no projectId"));
      }
    }
  };
  unsigned threads = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 4);
  if (refs.size() < 8) threads = 1;
  std::vector<std::thread> pool;
  for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
  work();
  for (auto& t : pool) t.join();

  std::vector<Project> projects;
  projects.reserve(refs.size());
  for (std::size_t i = 0; i < refs.size(); ++i) {
    Result<Project>& project = *loaded[i];
    if (!project.ok()) {
      diagnostics << "skipping unreadable session " << refs[i].id << ": " << project.error() << "\n";
      continue;
    }
    projects.push_back(std::move(project).value());
  }
  diagnostics.flush();
  return projects;
}

}  // namespace tessavane
