#include "platform/audio/output/rtaudio_driver.h"

#include <RtAudio.h>
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdarg>

namespace quorel::audio {

namespace {
// ALSA prints to standard error for every card it looks for and does not find;
// on a machine without sound that is noise, and the reason reaches our log
// anyway through the driver's answer.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
// The default output, when the API names one that plays; else the first
// device that does. RtAudio lists PulseAudio's devices by description: where
// two share one, it marks no default, and the first it lists is the monitor of
// an output (a recording source).
unsigned int outputDevice(RtAudio& audio) {
  const unsigned int preferred = audio.getDefaultOutputDevice();
  if (audio.getDeviceInfo(preferred).outputChannels > 0) return preferred;
  for (unsigned int id = 0; id < audio.getDeviceCount(); ++id) {
    if (audio.getDeviceInfo(id).outputChannels > 0) return id;
  }
  return preferred;
}

}  // namespace

RtAudioDriver::RtAudioDriver(std::string clientName) : client_name_(std::move(clientName)) {}

RtAudioDriver::~RtAudioDriver() {
  stop();
}

int RtAudioDriver::callback(void* output, void*, unsigned int frames, double, unsigned int status,
                            void* user) {
  auto* self = static_cast<RtAudioDriver*>(user);
  auto* buffer = static_cast<float*>(output);
  // The device ran dry before this call: it played frames we never rendered.
  if (status & RTAUDIO_OUTPUT_UNDERFLOW) self->source_->discontinuity();
  // Non-interleaved: the left channel's block, then the right channel's.
  self->source_->render(buffer, buffer + frames, frames);
  return 0;
}

std::optional<std::string> RtAudioDriver::start(RenderSource& source, const RenderFormat& wanted) {
  if (isRunning()) return std::nullopt;
  stop();
  snd_lib_error_set_handler(&quietAlsa);
  std::string reasons;
  // JACK has a driver of its own (JackDriver), which hears the server go.
  const RtAudio::Api order[] = {RtAudio::LINUX_PULSE, RtAudio::LINUX_ALSA};
  std::vector<RtAudio::Api> compiled;
  RtAudio::getCompiledApi(compiled);
  for (RtAudio::Api api : order) {
    if (std::find(compiled.begin(), compiled.end(), api) == compiled.end()) continue;
    const std::string name = RtAudio::getApiDisplayName(api);
    try {
      auto audio = std::make_unique<RtAudio>(api);
      audio->showWarnings(false);
      if (audio->getDeviceCount() == 0) {
        reasons += (reasons.empty() ? "" : "; ") + name + ": no device";
        continue;
      }
      RtAudio::StreamParameters parameters;
      parameters.deviceId = outputDevice(*audio);
      parameters.nChannels = 2;
      const RtAudio::DeviceInfo info = audio->getDeviceInfo(parameters.deviceId);
      auto rate = static_cast<unsigned int>(wanted.sampleRate);
      if (!info.sampleRates.empty() && std::find(info.sampleRates.begin(), info.sampleRates.end(),
                                                 rate) == info.sampleRates.end()) {
        rate = info.preferredSampleRate ? info.preferredSampleRate : info.sampleRates.back();
      }
      RtAudio::StreamOptions options;
      options.flags = RTAUDIO_NONINTERLEAVED | RTAUDIO_SCHEDULE_REALTIME;
      options.streamName = client_name_;
      unsigned int bufferFrames = std::min<unsigned int>(kDevicePeriodFrames, wanted.maxFrames);
      source_ = &source;
      audio->openStream(&parameters, nullptr, RTAUDIO_FLOAT32, rate, &bufferFrames,
                        &RtAudioDriver::callback, this, &options);
      RenderFormat format;
      format.sampleRate = audio->getStreamSampleRate();
      format.maxFrames = std::max<std::uint32_t>(bufferFrames, wanted.maxFrames);
      source.prepareRender(format, {.periodFrames = bufferFrames});
      audio->startStream();
      audio_ = std::move(audio);
      api_name_ = name;
      if (api == RtAudio::LINUX_PULSE) {
        // Without a watch the sound still plays; it only stays where it is.
        default_watch_ = DefaultSinkWatch::start([this](const std::string& sink) {
          std::lock_guard lock(handler_mutex_);
          if (on_change_) {
            on_change_({.lost = false, .reason = "the default output is now \"" + sink + "\""});
          }
        });
      }
      return std::nullopt;
    } catch (const std::exception& e) {
      reasons += (reasons.empty() ? "" : "; ") + name + ": " + e.what();
    }
  }
  source_ = nullptr;
  return "no audio device could be opened (" + reasons + ")";
}

void RtAudioDriver::setRouteHandler(RouteHandler handler) {
  std::lock_guard lock(handler_mutex_);
  on_change_ = std::move(handler);
}

void RtAudioDriver::stop() {
  default_watch_.reset();
  if (!audio_) return;
  try {
    // abortStream, not stopStream: the JACK back end's stopStream waits on a
    // condition with a mutex it never locked, which may never wake. Nothing is
    // lost by not draining: a stop is a rebuild, a pause or the end.
    if (audio_->isStreamRunning()) audio_->abortStream();
    if (audio_->isStreamOpen()) audio_->closeStream();
  } catch (const std::exception&) {
    // The stream is going away either way.
  }
  audio_.reset();
  api_name_.clear();
  source_ = nullptr;
}

bool RtAudioDriver::isRunning() const {
  return audio_ && audio_->isStreamRunning();
}

}  // namespace quorel::audio
