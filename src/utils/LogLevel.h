// Whether glog writes INFO lines. Below its minimum level glog still builds a
// suppressed line's text and then drops it; lines on hot paths test this first
// (LOG_IF(INFO, infoLogged())) and skip that work.
#pragma once

#include <glog/logging.h>

namespace quarn {

// True when INFO lines reach the log; read anew at each call.
inline bool infoLogged() { return FLAGS_minloglevel <= google::GLOG_INFO; }

}  // namespace quarn
