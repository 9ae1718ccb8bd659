/*
 * Builds the backend's shared state, giving each value its own new lock and handle that copies of
 * the state share.
 */
#include "state/app_state.h"

namespace tessavane {

AppState AppState::create(std::filesystem::path sessions_root, std::vector<Project> projects) {
  AppState s;
  s.sessions_root = make_handle(std::move(sessions_root));
  s.session_list = make_handle(std::move(projects));
  s.scanner_child = make_handle(std::shared_ptr<ScannerProcess>());
  s.scan_queue = make_handle(QueueState{});
  return s;
}

}  // namespace tessavane
