// What the diagnostics report says of the machine: the operating system with its distribution and
// kernel, and the processor architecture.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vantorel {

// The distribution's name from os-release text: PRETTY_NAME, else NAME and VERSION; nullopt
// when the text names none. Values may be quoted as in a shell ("..." or '...').
std::optional<std::string> distribution_from_os_release(std::string_view text);

// "linux · <distribution> · 内核 <kernel release>", the parts that cannot be read left out.
std::string system_description();
// The machine's architecture as the kernel names it ("x86_64", "aarch64").
std::string machine_architecture();

}  // namespace vantorel
