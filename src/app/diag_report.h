// The diagnostics report for support: version, machine, data files, sign-in state, current project
// and upload progress, the settings file, the latest unclean exits and the collection platforms, as
// Markdown-like text. It tells whether the user is signed in and how long the token is, never a
// token, key or password.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

class App;

// The report's text: its lines joined with line feeds, none after the last.
std::string diag_report_text();

// The lines of a text as the report counts them: split at line feeds, a carriage return before a
// line feed dropped, no empty line after a final line feed.
std::vector<std::string_view> text_lines(std::string_view text);

// v2_diag_export.
void register_diag_commands(App& app);

}  // namespace vantorel
