#pragma once

#include <CLI/CLI.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/paths.h"

namespace quorel::host {

// Flags every executable understands.
struct HostOptions {
  PathOverrides paths;                // --bundle --cache-dir --data-dir --config-dir --state-dir
  std::optional<std::string> device;  // --device NAME (else $QUOREL_DEVICE)
  std::optional<std::filesystem::path> cloudFolder;  // --cloud-folder DIR
};

// Adds the common flags to a command line. Subcommands made with
// commandWithCommonFlags() take them too, before or after their own.
void addCommonFlags(CLI::App& app, HostOptions& options);
CLI::App* commandWithCommonFlags(CLI::App& app, const std::string& name,
                                 const std::string& description);

// Parses the command line. Nothing when the program should go on; otherwise its
// exit status: 0 after printing the help it was asked for, 2 after saying what
// is wrong with the command line.
std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv);

// An argument that is a "quorel:" link or a file: the URL it becomes.
CLI::Validator urlOrFileArgument();

}  // namespace quorel::host
