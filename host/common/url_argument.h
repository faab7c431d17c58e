#pragma once

#include <optional>
#include <string>

namespace quorel::host {

// A command-line argument as the URL to open: "quorel:" and "file://" URLs as
// they are, an existing regular file as its absolute file: URL, anything else
// nothing. The runtime's delegate proxy decides whether it can be opened.
std::optional<std::string> urlFromArgument(const std::string& argument);

}  // namespace quorel::host
