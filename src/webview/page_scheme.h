// The "lxrapp" page scheme: a pure function from the request path to the reply. It knows exactly
// the three pages (main page, reminder settings, connection failure) and answers everything else
// with "not found"; the status is 200 in every case.
#pragma once

#include <string>

#include "../platform/shell.h"

namespace vantorel {

// `path` is the request URI's path; anything from "?" on is ignored.
platform::SchemeReply page_scheme_reply(const std::string& path);

}  // namespace vantorel
