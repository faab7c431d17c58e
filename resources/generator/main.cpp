// Synthesises the instruments of the app bundle: one SFZ file per sound with
// its samples, and the two click-track samples.
//
//   quorel_instrument_generator <Samples directory>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "click.h"
#include "dsp.h"
#include "instrument.h"
#include "wav_file.h"

namespace fs = std::filesystem;
using namespace quorel::instruments;

namespace {

// Every note of every instrument is brought to the same loudness over its
// first moments; dynamics come back through the sampler's velocity tracking,
// and the layers differ in tone, not in level. The peak limit leaves headroom
// for a chord of several notes struck together at full velocity.
void normalise(std::vector<double>& x) {
  const std::size_t window = std::min(x.size(), static_cast<std::size_t>(0.4 * kSampleRate));
  double energy = 0.0, peak = 0.0;
  for (std::size_t i = 0; i < window; ++i) energy += x[i] * x[i];
  for (double s : x) peak = std::max(peak, std::abs(s));
  const double rms = std::sqrt(energy / static_cast<double>(window));
  if (rms <= 0.0 || peak <= 0.0) return;
  const double gain = std::min(0.09 / rms, 0.45 / peak);
  for (double& s : x) s *= gain;
}

struct Job {
  const Instrument* instrument;
  Zone zone;
  int layer;
};

bool writeText(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <Samples directory>\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  const std::vector<Instrument> instruments = {piano(), acousticGuitar(), electricBass()};

  // A fresh folder per instrument, so no sample of an earlier layout stays.
  auto freshFolder = [](const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
    if (ec) std::fprintf(stderr, "%s: %s\n", folder.c_str(), ec.message().c_str());
    return !ec;
  };
  std::vector<Job> jobs;
  for (const auto& instrument : instruments) {
    std::error_code ignored;
    fs::remove(root / (instrument.name + ".sfz"), ignored);
    if (!freshFolder(root / instrument.name)) return 1;
    for (const auto& zone : zonesOf(instrument)) {
      for (int layer = 0; layer < static_cast<int>(instrument.layers.size()); ++layer) {
        jobs.push_back({&instrument, zone, layer});
      }
    }
  }
  if (!freshFolder(root / "click-track")) return 1;

  // Longest notes first, so the workers finish together.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const Job& a, const Job& b) { return a.zone.rootKey < b.zone.rootKey; });
  std::atomic<std::size_t> nextJob{0};
  std::mutex errorsMutex;
  std::vector<std::string> errors;
  auto work = [&] {
    for (std::size_t j; (j = nextJob++) < jobs.size();) {
      const Job& job = jobs[j];
      const auto& layer = job.instrument->layers[static_cast<std::size_t>(job.layer)];
      auto samples = job.instrument->render(job.zone.rootKey, layer.renderVelocity);
      // A sampler starts the file at its first sample: begin from silence so
      // that no note starts with a step.
      fadeIn(samples, 0.001);
      normalise(samples);
      const auto file = root / samplePath(*job.instrument, job.zone, job.layer);
      if (auto error = writeWav(file, samples, job.zone.rootKey); !error.empty()) {
        std::lock_guard lock(errorsMutex);
        errors.push_back(std::move(error));
      }
    }
  };
  const unsigned workers = std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
  std::vector<std::thread> threads;
  for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  for (auto& t : threads) t.join();

  for (const auto& [file, samples, key] :
       {std::tuple{"C4.wav", accentClick(), 60}, std::tuple{"C3.wav", plainClick(), 48}}) {
    if (auto error = writeWav(root / "click-track" / file, samples, key); !error.empty()) {
      errors.push_back(std::move(error));
    }
  }
  // The SFZ files come last: they are what the build checks for, so they only
  // appear once everything they name is in place.
  for (const auto& instrument : instruments) {
    const auto file = root / (instrument.name + ".sfz");
    if (!writeText(file, sfzText(instrument))) errors.push_back(file.string() + ": cannot write");
  }
  for (const auto& error : errors) std::fprintf(stderr, "%s\n", error.c_str());
  return errors.empty() ? 0 : 1;
}
