/*
 * Remembers the file: URLs handed to the app and, when asked, copies one of those files into the
 * caches directory. A URL must first come in through handed(); copy() then looks up the very same
 * text, turns it into a path, reads the file within the size limit and writes it under a checked
 * name. The same bytes are also parsed as MIDI, and a file that does not parse is still copied,
 * only without "song". The URL list is used under mutex_, while reading and writing the file
 * happen outside it.
 */
#include "host/common/opened_files.h"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include "host/common/page_channel.h"
#include "platform/core/atomic_file.h"
#include "platform/core/paths.h"
#include "platform/midi/midi_file.h"
#include "platform/sequencer/file_timing.h"

namespace quorel::host {

using bridge::Json;

namespace {

// What the sequencer needs to play the song as the file has it: its length in
// whole beats, and the tempo and time signature at its start.
Json songOf(const std::string& bytes, const std::string& name) {
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const midi::ReadResult read = midi::parseMidiFile({data, bytes.size()}, name);
  if (!read) return nullptr;
  const sequencer::FileTiming timing(*read.file);
  // Tracks may end at different ticks; the song lasts until the latest of them.
  double beats = 0.0;
  for (const midi::Track& track : read.file->tracks) {
    beats = std::max(beats, timing.beatOf(track.endTick));
  }
  double tempo = 120.0;
  if (!timing.tempoMap().changes().empty()) {
    // 60e6 microseconds make a minute: 500000 per quarter gives 120. Without a tempo change the
    // 120 above stays.
    tempo = 60e6 / timing.tempoMap().changes().front().microsPerQuarter;
  }
  Json signature = {4, 4};
  // A signature that begins later says nothing of the start, so 4/4 stays in that case.
  if (!timing.timeSignatures().empty() && timing.timeSignatures().front().beat == 0.0) {
    const auto& first = timing.timeSignatures().front();
    signature = {first.numerator, first.denominator};
  }
  // The 1e-9 absorbs rounding in the tick conversion: 16.0000000001 beats give 16, not 17, while
  // 16.5 give 17. An empty song still counts as one beat.
  return {{"lengthInBeats", std::max(1.0, std::ceil(beats - 1e-9))},
          {"tempo", tempo},
          {"timeSignature", signature}};
}

// The copy's name: the file's own where the page could name it, else a
// plain one with its extension.
std::string copyName(const std::filesystem::path& file) {
  const std::string name = file.filename().string();
  if (isPlainFileName(name) && name.size() <= kMaxCacheFileNameBytes) return name;
  std::string extension = file.extension().string();
  // The extension is tried behind an "x" because it is judged as the end of a name, not as a name.
  // One longer than 16 bytes, its dot included, is dropped.
  if (!isPlainFileName("x" + extension) || extension.size() > 16) extension.clear();
  return "opened-file" + extension;
}

}  // namespace

void OpenedFiles::handed(const std::string& url) {
  if (url.rfind("file:", 0) != 0) return;
  std::lock_guard lock(mutex_);
  // A URL handed again moves to the end and so counts as the newest. Removing it before the size
  // check keeps a full list from losing another URL for it.
  urls_.erase(std::remove(urls_.begin(), urls_.end(), url), urls_.end());
  if (urls_.size() == kMaxKept) urls_.erase(urls_.begin());
  urls_.push_back(url);
}

bool OpenedFiles::wasHanded(const std::string& url) {
  std::lock_guard lock(mutex_);
  return std::find(urls_.begin(), urls_.end(), url) != urls_.end();
}

Json OpenedFiles::copy(const Json& options) {
  const auto found = options.find("url");
  if (found == options.end() || !found->is_string()) return {{"error", "\"url\" must be a text"}};
  const std::string url = found->get<std::string>();
  if (!wasHanded(url)) return {{"error", "that file was not handed to the app"}};
  gchar* local = g_filename_from_uri(url.c_str(), nullptr, nullptr);
  if (!local) return {{"error", "not a local file's URL"}};
  const std::filesystem::path file(local);
  // GLib allocated the text, and the path above holds its own copy by now.
  g_free(local);

  std::error_code ec;
  const auto size = std::filesystem::file_size(file, ec);
  if (ec || !std::filesystem::is_regular_file(file, ec)) {
    return {{"error", "the file is not there any more"}};
  }
  if (size > midi::kMaxFileSize) return {{"error", "the file is larger than 16 MB"}};
  // Read to one byte past the limit: a file that grew meanwhile is refused too.
  std::ifstream in(file, std::ios::binary);
  std::string bytes(midi::kMaxFileSize + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return {{"error", "the file could not be read"}};
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > midi::kMaxFileSize) return {{"error", "the file is larger than 16 MB"}};

  const std::string name = copyName(file);
  // The error code is not looked at here; the result of the write below decides the answer.
  std::filesystem::create_directories(caches_, ec);
  const FileWriteResult written = writeFileAtomically(caches_ / name, bytes);
  if (!written.ok()) return {{"error", "could not write " + name + ": " + written.message()}};
  Json out{{"name", name}, {"bytes", bytes.size()}};
  if (Json song = songOf(bytes, name); !song.is_null()) out["song"] = std::move(song);
  return out;
}

}  // namespace quorel::host
