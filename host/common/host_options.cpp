/*
 * Defines the shared command-line flags and turns the outcome of parsing into an exit status.
 * addCommonFlags() binds the flags to fields of the caller's HostOptions, which must therefore
 * outlive the parse. parseCommandLine() then fills those fields, and the checks attached to the
 * options run on the way.
 */
#include "host/common/host_options.h"

#include <iostream>

#include "build_info.h"
#include "host/common/url_argument.h"
#include "platform/store/store_names.h"

namespace quorel::host {

void addCommonFlags(CLI::App& app, HostOptions& options) {
  // "NAME VERSION", the form help2man reads for the man pages.
  app.set_version_flag("--version", app.get_name() + " " + kVersion, "print the version and quit");
  const char* group = "Common";
  app.add_option("--bundle", options.paths.bundle, "the app bundle (web root, instruments)")
      ->type_name("DIR")
      ->group(group);
  app.add_option("--cache-dir", options.paths.caches, "caches (files the page writes)")
      ->type_name("DIR")
      ->group(group);
  app.add_option("--data-dir", options.paths.data, "data (the cloud store's hub)")
      ->type_name("DIR")
      ->group(group);
  app.add_option("--config-dir", options.paths.config, "configuration (local defaults, ids)")
      ->type_name("DIR")
      ->group(group);
  app.add_option("--state-dir", options.paths.state, "state (how the window was left)")
      ->type_name("DIR")
      ->group(group);
  app.add_option("--device", options.device, "this instance's device name (else $QUOREL_DEVICE)")
      ->envname("QUOREL_DEVICE")
      ->check([](const std::string& name) { return deviceIdProblem(name).value_or(""); })
      ->type_name("NAME")
      ->group(group);
  app.add_option("--cloud-folder", options.cloudFolder,
                 "a folder that a file-sync engine keeps in step between machines")
      ->type_name("DIR")
      ->group(group);
}

CLI::App* commandWithCommonFlags(CLI::App& app, const std::string& name,
                                 const std::string& description) {
  // The parent reads the common flags wherever they stand.
  return app.add_subcommand(name, description)->fallthrough();
}

std::optional<int> parseCommandLine(CLI::App& app, int argc, char** argv) {
  // CLI11 reports requests for help and version as exceptions derived from ParseError. Their
  // handlers must stand before the general one, or asking for help would print an error and return
  // 2.
  try {
    app.parse(argc, argv);
    return std::nullopt;
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help("", CLI::AppFormatMode::All);
    return 0;
  } catch (const CLI::CallForVersion& version) {
    std::cout << version.what() << '\n';
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << app.get_name() << ": " << e.what() << "\n(" << app.get_name()
              << " --help lists every flag)\n";
    return 2;
  }
}

CLI::Validator urlOrFileArgument() {
  return CLI::Validator(
      [](std::string& argument) -> std::string {
        auto url = urlFromArgument(argument);
        if (!url) return "not a quorel: URL or a file: " + argument;
        // The validator gets the argument by reference, so the option stores the rewritten text:
        // an existing file given by a relative name arrives as its absolute file: URL, while a
        // "quorel:" link stays as it was.
        argument = *url;
        return {};
      },
      "quorel:URL|FILE");
}

}  // namespace quorel::host
