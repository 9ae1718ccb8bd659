// The file name under which an item's proxy is stored in a session's
// "proxies" directory.
#pragma once

#include <string>

#include "yarrowdesk/records.h"

namespace tessavane {

// The item's uid and extension reduced to ASCII letters, digits, "-" and "_"
// (other characters are dropped), joined by "." when the extension is not
// empty. Never holds "/" nor names another directory, but may be empty or
// start with "." (a uid without allowed characters).
std::string local_filename(const MediaItem& item);

}  // namespace tessavane
