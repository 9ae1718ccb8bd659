/*
 * Finds the media files of a session that a scan could not read. The ready assets are copied under
 * the session-list lock, then each path is probed without it, so a slow drive does not block other
 * users of the list.
 */
#include "commands/asset_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "commands/session_ops.h"

namespace tessavane {

std::optional<std::string> file_problem(const std::string& path) {
  if (path.empty() || path.front() != '/') return "not an absolute path";
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return "file not found";
    return std::string("cannot be read: ") + std::strerror(errno);
  }
  // Tested before open(), which could otherwise block on a FIFO without a writer. stat() follows
  // symbolic links, so a link to a regular file passes.
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::string("cannot be read: ") + std::strerror(errno);
  ::close(fd);
  if (st.st_size == 0) return "empty file";
  return std::nullopt;
}

Result<std::vector<AssetProblem>> check_assets(const AppState& state, const std::string& session_id) {
  std::vector<AssetProblem> wanted;  // id and path of each asset a scan would use
  {
    std::lock_guard<std::mutex> lock(state.session_list->mutex);
    const std::vector<Project>& list = state.session_list->value;
    std::optional<std::size_t> index = find_session_index(list, session_id);
    if (!index) return make_error("unknown session");
    for (const Asset& a : list[*index].assets) {
      // Until the check below, the problem field holds the asset's path; file_problem() turns it
      // into the text that is returned.
      if (a.status == AssetStatus::Ready && a.local_path) wanted.push_back({a.id, *a.local_path});
    }
  }
  std::vector<AssetProblem> problems;
  for (AssetProblem& w : wanted) {
    if (std::optional<std::string> p = file_problem(w.problem)) problems.push_back({std::move(w.id), std::move(*p)});
  }
  return problems;
}

nlohmann::ordered_json to_json(const std::vector<AssetProblem>& problems) {
  // Starts as an array so that no problems gives [] rather than null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const AssetProblem& p : problems) {
    nlohmann::ordered_json o;
    o["id"] = p.id;
    o["problem"] = p.problem;
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace tessavane
