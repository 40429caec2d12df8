// The scripts the collector runs in a platform's chat page.
#pragma once

#include <string>

namespace vantorel::collector {

// Puts the question into the first text area (through the prototype's value setter, so the page's
// framework sees the change) or else the first editable div, with a bubbling "input" event.
// Answers 'textarea', 'ce' or 'NOT_FOUND'. The question is embedded as a JSON string literal.
std::string fill_script(const std::string& question);
// Presses Enter (keydown, keypress, keyup) on the same element. Answers 'enter' or 'NO_EL'.
const std::string& send_script();
// The page's text with each run of white space that holds a line break turned into one line feed
// and every other run into one blank, so lists in the answer keep their lines.
const std::string& answer_text_script();
// The JSON text of up to 30 distinct http(s) links inside the answer area (or the whole body),
// without the page's own host and without the skip list's assets and trackers.
std::string citation_script(const std::string& doubao_domain);

// The probe's three looks at a chat page, each answering JSON text.
const std::string& probe_inputs_script();
const std::string& probe_buttons_script();
const std::string& probe_login_hint_script();

// Fetching a plain page: the meta description, and the canonical links as JSON text.
const std::string& description_script();
const std::string& canonical_script();

}  // namespace vantorel::collector
