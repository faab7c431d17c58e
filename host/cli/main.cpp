// quorel: the native side without a page. Prints the bridge registry, and runs
// timed scripts of bridge calls with a transcript of everything that happened.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>

#include "host/cli/inspect.h"
#include "host/cli/render_song.h"
#include "host/cli/render_soundfont.h"
#include "host/cli/script_render.h"
#include "host/cli/script_runner.h"
#include "host/common/app_host.h"
#include "host/common/host_options.h"
#include "host/common/sound_identity.h"
#include "host/common/stop_signals.h"
#include "host/common/user_data.h"
#include "platform/appevents/app_event_json.h"
#include "platform/appevents/sqlite_app_events_store.h"
#include "platform/consent/prompted_tracking_authorization.h"

namespace {

// The registry is class-level: listing it runs on the null services and
// touches nothing on disk.
int printMethods() {
  quorel::host::AppHost::Settings settings;
  // Default paths, not the resolved ones: the common flags are accepted with `methods` but do not
  // change what it lists.
  settings.paths = quorel::Paths{};
  quorel::host::AppHost host(std::move(settings));
  std::cout << quorel::bridge::describeRegistry(host.runtime().registry()).dump(2) << '\n';
  return 0;
}

// The paths that the common flags, the environment and the executable's place lead to. Notes about
// them go to stderr, so the JSON lines and answers on stdout stay clear of them.
quorel::Paths resolvedPaths(const quorel::host::HostOptions& options) {
  return quorel::host::resolveInstancePaths(
      options.paths, quorel::processEnvironment(), quorel::executableDirectory(),
      [](std::string_view line) { std::cerr << "quorel: " << line << '\n'; });
}

// What the app would have reported, one JSON object a line, oldest first.
// Reads only: with no outbox yet there is nothing to print and nothing is made.
int printEvents(const quorel::host::HostOptions& options) {
  const auto file = quorel::appEventsFile(resolvedPaths(options).data);
  if (!std::filesystem::exists(file)) return 0;
  // A store that cannot be opened or read ends in a message and status 1, unlike a missing one,
  // which counts as an empty list.
  try {
    for (const auto& event : quorel::openSqliteAppEventsStore(file)->events()) {
      std::cout << quorel::appEventJson(event).dump() << '\n';
    }
  } catch (const std::exception& e) {
    std::cerr << "quorel: cannot read " << file.string() << ": " << e.what() << '\n';
    return 1;
  }
  return 0;
}

// The user's tracking answer, or with --reset forgets it so that the app asks
// again.
int consentCommand(const quorel::host::HostOptions& options, bool reset) {
  // The answer is kept under the config directory, not in the data directory where the outbox is.
  const auto config = resolvedPaths(options).config;
  if (!reset) {
    quorel::PromptedTrackingAuthorization kept(nullptr, quorel::trackingAnswerFile(config));
    std::cout << quorel::trackingStatusText(kept.status()) << '\n';
    return 0;
  }
  try {
    // Having nothing to forget is no failure: both texts go with status 0, and only an exception
    // gives 1.
    std::cout << (quorel::forgetTrackingAnswer(config)
                      ? "tracking answer forgotten: the app asks again\n"
                      : "no tracking answer was kept\n");
  } catch (const std::exception& e) {
    std::cerr << "quorel: cannot forget the tracking answer: " << e.what() << '\n';
    return 1;
  }
  return 0;
}

// What `quorel script` was asked to do. The command line parser writes straight into these
// members, so the object must stay in place until parsing is over. An empty renderFile means a
// plain run; otherwise the engine's sound goes to that file. realtime and renderFile are never
// both set, as the options exclude each other.
struct ScriptCommand {
  bool realtime = false;
  std::string renderFile;
  quorel::host::ScriptRunner::Settings settings;
  std::string file;
};

// Runs or renders one script. The exit status is 2 when the script cannot be opened, 128 plus the
// signal's number when a plain run was stopped (SIGINT is 2, so 130), and otherwise what the
// runner or the renderer returns.
int runScript(const quorel::host::HostOptions& options, const ScriptCommand& command) {
  std::ifstream in(command.file);
  if (!in) {
    std::cerr << "quorel: cannot open " << command.file << '\n';
    return 2;
  }
  // Read to its end before the host exists, so the file plays no part in the timing of the calls.
  const auto script = quorel::host::parseScript(in);
  // A script that runs may be stopped; a render runs to its end.
  if (command.renderFile.empty()) quorel::host::installStopSignals();
  // Made after the stop signals are installed, so a signal that comes while the app starts is
  // already handled. A render lands on the virtual clock here, since --render rules out
  // --realtime.
  quorel::host::AppHost host(options, command.realtime ? quorel::host::TimeMode::Realtime
                                                       : quorel::host::TimeMode::Virtual);
  // The transcript goes to stdout for a render too; the renderer gets stderr for its own messages.
  quorel::host::ScriptRunner runner(host, std::cout, command.settings);
  if (command.renderFile.empty()) {
    // The status is held back until the stop signal has been looked at, because a stopped run must
    // not report the runner's own result.
    const int status = runner.run(script);
    // Stopped by a signal: the stores and the audio client still close on
    // the way out, and the status says it did not run to its end.
    if (const int signal = quorel::host::stopSignal()) return 128 + signal;
    return status;
  }
  return quorel::host::renderScript(host, runner, script, command.settings, command.renderFile,
                                    std::cerr);
}

}  // namespace

// Declares the whole command line, parses it once, then runs the one command chosen. The options
// are bound to locals by reference, so these must outlive the parse, and their values mean nothing
// new before it.
int main(int argc, char** argv) {
  quorel::host::describeSoundStreams();
  CLI::App cli("The native side without a page.", "quorel");
  quorel::host::HostOptions options;
  quorel::host::addCommonFlags(cli, options);
  // Exactly one subcommand is needed, which is why the last return can take `script` for granted.
  cli.require_subcommand(1);

  quorel::host::commandWithCommonFlags(cli, "methods", "print the bridge registry as JSON");

  ScriptCommand script;
  auto* scriptCommand = quorel::host::commandWithCommonFlags(
      cli, "script", "run a script of timed bridge calls and print the transcript");
  // The option is kept in a variable so that --render can name it as excluded.
  auto* realtime = scriptCommand->add_flag(
      "--realtime", script.realtime, "run on the real clock and play through the sound device");
  scriptCommand
      ->add_option("--render", script.renderFile,
                   "render what the engine plays on the virtual clock into a WAV file")
      ->type_name("OUT.wav")
      ->excludes(realtime);
  // The default shown in the help is read from the bound member at this point, so a default has to
  // be set in the settings' type, not assigned further down.
  scriptCommand
      ->add_option("--tail", script.settings.tail,
                   "seconds that delayed work may run after the last call")
      ->type_name("SECONDS")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  scriptCommand->add_option("--until", script.settings.until, "run at least this many seconds")
      ->type_name("SECONDS")
      ->check(CLI::NonNegativeNumber);
  scriptCommand->add_option("file", script.file, "the script: one JSON call a line")
      ->type_name("FILE")
      ->required();

  std::string inspected;
  auto* inspect = quorel::host::commandWithCommonFlags(
      cli, "inspect", "print what a Standard MIDI File holds, as the app reads it, as JSON");
  inspect->add_option("file", inspected, "the MIDI file")->type_name("SONG.mid")->required();

  quorel::host::SongRenderRequest render;
  auto* renderCommand = quorel::host::commandWithCommonFlags(
      cli, "render",
      "render a song the way the app plays it into a 24-bit WAV file that never clips, as fast "
      "as it can");
  renderCommand->add_option("song", render.song, "the MIDI file")
      ->type_name("SONG.mid")
      ->required();
  renderCommand->add_option("out", render.out, "the WAV file to write")
      ->type_name("OUT.wav")
      ->required();
  // Not checked against the bundle here: which bundle is meant is known only once the flags are
  // parsed.
  renderCommand->add_option("--sound", render.sound, "the instrument of the song's notes")
      ->type_name("NAME")
      ->capture_default_str();
  // Read when the help is printed, after --bundle has been taken.
  renderCommand->footer([&options] {
    const auto instruments = resolvedPaths(options).instruments();
    const auto sounds = quorel::host::soundsInBundle(instruments);
    std::string text = "Sounds (--sound) in " + instruments.string() + ":";
    for (const auto& sound : sounds) text += " " + sound;
    // The folder is named even when it holds no sounds, so a mistaken --bundle shows in the help.
    return sounds.empty() ? text + " none" : text;
  });
  renderCommand->add_flag("--click", render.click, "add the click track");
  renderCommand->add_option("--tempo", render.tempo, "the tempo the start position is counted in")
      ->type_name("BPM")
      ->check(CLI::Range(1.0, 1000.0))
      ->capture_default_str();
  // The parser splits the text at the slash, so "6/8" becomes {6, 8}. The initial 4 and 4 stand
  // when the option is not given. With expected(2) there are two numbers either way, and the
  // indexing after the parse relies on that.
  std::vector<int> signature{4, 4};
  renderCommand->add_option("--time-signature", signature, "beats to the bar / beat note")
      ->type_name("N/D")
      ->delimiter('/')
      ->expected(2)
      ->check(CLI::Range(1, 255).description(""))
      ->default_str("4/4");
  renderCommand
      ->add_option("--length", render.lengthInBeats,
                   "the song's length in beats (default: the file's, in whole beats)")
      ->type_name("BEATS")
      ->check(CLI::Range(0.0, 100000.0));
  renderCommand->add_option("--position", render.position, "where to start, in beats")
      ->type_name("BEATS")
      ->check(CLI::Range(0.0, 100000.0));
  // Kept in a variable because both --seconds and --soundfont exclude it.
  auto* loops = renderCommand->add_option("--loops", render.loops, "how many times to play it")
                    ->type_name("N")
                    ->check(CLI::Range(1, 10000))
                    ->capture_default_str();
  // The range begins above zero, so a render of no length is refused while parsing. It is the one
  // length option that also works with --soundfont.
  renderCommand->add_option("--seconds", render.seconds, "render this long instead")
      ->type_name("S")
      ->check(CLI::Range(0.001, 36000.0))
      ->excludes(loops);
  auto* allTracks =
      renderCommand->add_flag("--all-tracks", render.allTracks,
                              "play every track's notes on the song's sound, not only the first's");
  // Stays empty unless --soundfont is given, and that is how the render branch below picks its
  // renderer.
  std::filesystem::path soundFont;
  // Options excluded by name must already exist on this subcommand, or CLI11 throws while the
  // command line is being set up. This one therefore has to come after --sound, --click, --tempo
  // and the others it names.
  renderCommand
      ->add_option("--soundfont", soundFont,
                   "play the song as a General MIDI player would, every channel on its "
                   "program from this SoundFont 2 or 3 bank, once from its start")
      ->type_name("BANK.sf2|.sf3")
      ->excludes(allTracks)
      ->excludes("--sound")
      ->excludes("--click")
      ->excludes("--tempo")
      ->excludes("--time-signature")
      ->excludes("--length")
      ->excludes("--position")
      ->excludes(loops);

  quorel::host::commandWithCommonFlags(
      cli, "events", "list the app-events outbox (what would have been reported) as JSON lines");
  bool resetConsent = false;
  auto* consent = quorel::host::commandWithCommonFlags(cli, "consent",
                                                       "print the tracking answer the app keeps");
  consent->add_flag("--reset", resetConsent, "forget it, so that the app asks again");

  // A value here means the program is done, with that exit status, as after a help text or a wrong
  // argument. Below this line the bound locals hold what the user gave.
  if (auto status = quorel::host::parseCommandLine(cli, argc, argv)) return *status;
  if (cli.got_subcommand("methods")) return printMethods();
  if (cli.got_subcommand("events")) return printEvents(options);
  if (cli.got_subcommand("consent")) return consentCommand(options, resetConsent);
  if (cli.got_subcommand("render")) {
    // The request keeps two separate numbers while the option fills a vector, so they are copied
    // over after the parse: 6/8 gives numerator 6 and denominator 8.
    render.numerator = signature[0];
    render.denominator = signature[1];
    // Progress is shown only when stderr is a terminal, so a log file or a pipe does not fill up
    // with it.
    render.progress = isatty(STDERR_FILENO) != 0;
    if (!soundFont.empty()) {
      // Gets neither the host options nor the tempo, position and loop settings. The exclusions
      // above see to it that a user who gives one of those settings is told so, instead of having
      // it dropped.
      return quorel::host::renderSoundFontSong(
          {soundFont, render.song, render.out, render.seconds, render.progress}, std::cerr);
    }
    return quorel::host::renderSong(options, render, std::cerr);
  }
  if (cli.got_subcommand("inspect")) {
    return quorel::host::inspectMidiFile(inspected, std::cout, std::cerr);
  }
  // The other subcommands have returned by now, so this is `script`.
  return runScript(options, script);
}
