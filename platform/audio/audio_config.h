#pragma once

#include <cstddef>
#include <cstdint>

// The audio framework's limits and defaults, each with the reason for its value.
// Change them here; nothing else in the framework spells a number of its own.
namespace quorel::audio {

// ---- Format and blocks ----

// The rate the instruments are generated at and the offline renderer writes;
// every sound server we meet runs at it or converts without complaint.
inline constexpr double kDefaultSampleRate = 48000.0;

// The most frames one render call asks of the graph. Nodes size their scratch
// buffers by it; larger device periods are rendered in several calls.
inline constexpr std::uint32_t kDefaultMaxBlockFrames = 1024;

// The period asked of a sound device: 5.3 ms at 48 kHz, short enough for a
// keyboard to feel immediate, long enough for a desktop scheduler to meet.
inline constexpr std::uint32_t kDevicePeriodFrames = 256;

// The null output's block: it paces itself with a sleep, which is coarse; a
// longer block keeps the sleep's error small against the block.
inline constexpr std::uint32_t kNullOutputBlockFrames = 512;

// ---- Time stamps ----

// What the engine adds to one period for an event stamped on the clock by a
// task that runs at its due time (a strum's notes from the main queue, a timer's
// level change): the time such a woken thread may run late on a busy desktop.
// Their delay from due time to sound is one period plus this, every time, so
// that they keep their spacing to the sample however late their tasks ran.
inline constexpr double kLatencyMarginSeconds = 0.004;

// A live event (a bridge call's chord, a keyboard note) is stamped by the thread
// that sends it, as it sends it: it needs no margin for a timer's lateness, and
// the render callbacks' lateness is already taken out by the clock map that
// places it. Its margin covers only the time from reading the stamp to queueing
// the note, and rises for kLivenessWindowSeconds by what a live note that still
// came too late lacked (see LiveMargin).
//
// The least margin: that time on a busy desktop (a log line, a random draw, 128
// stops ahead of a chord), with room to spare.
inline constexpr double kLiveMarginFloorSeconds = 0.0003;
// The most: the scheduled margin. Past it a note is better late now and then
// (by less than a period) than every note late.
inline constexpr double kLiveMarginCeilingSeconds = kLatencyMarginSeconds;
// How long a late live note keeps the margin raised: long enough that the
// next notes of a busy spell find it still up, short enough that a machine that
// has gone quiet gets its low latency back within seconds.
inline constexpr double kLivenessWindowSeconds = 2.0;

// Render callbacks come late, never early, so the engine takes the earliest
// callback of the last second as the truth of where the clock stands against
// its frames: long enough that the earliest one is nearly on time, short enough
// to follow a device clock that drifts from ours. Events stamped on the clock
// are placed by it.
inline constexpr double kClockWindowSeconds = 1.0;

// Live events are placed by the earliest callback of a shorter window: a device
// clock that drifts from ours (the JACK dummy driver's by 0.08%) moves a
// second-old reading by most of a millisecond, and a live note would carry that
// on top of its margin. Any window that holds the last few callbacks is safe:
// the block that takes a live event always holds its own reading.
inline constexpr double kLiveClockWindowSeconds = 0.1;

// Callbacks remembered for the longer window: a second of 24-frame periods.
inline constexpr std::size_t kClockWindowCallbacks = 2048;

// A callback this much later than the estimate is not jitter but lost output
// (an overrun, a suspended device) or a clock that jumped: the engine starts
// its estimate afresh. A device that reports its overruns (JACK, RtAudio) has
// the engine start afresh at once, however small the gap.
inline constexpr double kClockResyncSeconds = 0.1;

// ---- Instrument events ----

// Note events waiting between their senders and the render thread, per
// instrument. Larger than any voice limit (below) with the stop reserve taken
// off, so that a burst of note-ons the voices can hold is never refused.
inline constexpr std::size_t kEventQueueCapacity = 8192;

// Cells kept free for stops: a full queue (the render thread stopped or
// starved) refuses note-ons first, so that no stop is lost and no note hangs.
inline constexpr std::size_t kStopReserve = kEventQueueCapacity / 4;

// Events taken off the queue and waiting on the render thread for their frame
// (a sequencer sends up to a second ahead). When it is full, the rest wait in
// the queue, in order.
inline constexpr std::size_t kPendingEventCapacity = 8192;

// A level change ramps over this many frames (1.3 ms) so that it does not click.
inline constexpr std::uint32_t kLevelRampFrames = 64;

// Programs an instrument has replaced and handed back for freeing off the
// render thread. One is enough while loads are slower than a block; a few more
// let loads in quick succession go through without waiting.
inline constexpr std::size_t kRetiredProgramSlots = 4;

// ---- Voices ----

// The SFZ sampler's polyphony: a sustained chord on a multi-layered piano with
// release triggers stays well below it.
inline constexpr std::uint32_t kSfzDefaultVoices = 256;

// The most voices an SFZ sampler may be given: what the event queue holds.
inline constexpr std::uint32_t kSfzMaxVoices = 4096;

// A stolen voice fades out over this long: short enough to free the voice,
// long enough not to click.
inline constexpr float kStealFadeSeconds = 0.005f;

// The shortest release: a release of zero would cut the wave at any value.
inline constexpr float kMinReleaseSeconds = 0.001f;

// An SFZ voice's envelopes, LFOs and controller targets are stepped once per
// this many frames (1.3 ms), and gains and filter coefficients glide in
// straight lines between the steps: far finer than an ear follows a sweep,
// coarse enough that the steps cost little beside the samples themselves.
inline constexpr int kSfzControlFrames = 64;
// A voice whose modulation moves fast is stepped this often (0.67 ms): one
// with an LFO above kSfzSlowLfoHz (a 20 Hz wave still gets 37 steps a cycle at
// the slower rate), or a filter or pitch envelope stage shorter than
// kSfzSlowStageSeconds.
inline constexpr int kSfzFastControlFrames = 32;
inline constexpr float kSfzSlowLfoHz = 20.0f;
inline constexpr float kSfzSlowStageSeconds = 0.02f;

// LFOs one SFZ voice runs: the older amplitude, filter and pitch LFOs and the
// numbered ones of its region. More are read and not played.
inline constexpr int kSfzVoiceLfos = 8;

// The regions one note may start at once (layers, round robins, microphones).
inline constexpr std::size_t kMaxRegionsPerNote = 256;

// The system sampler plays clicks and short one-shots; a bar of clicks with
// their tails fits many times over.
inline constexpr int kSystemSamplerVoices = 32;

// The system sampler's notes are one-shot: a stop fades them out this fast.
inline constexpr double kSystemSamplerStopFadeSeconds = 0.01;

// Threads that decode an instrument's samples while it loads: the work is
// mostly reading independent files; more would only contend for the disk and
// for the cores the app's other threads need.
inline constexpr unsigned kSampleLoaderThreads = 4;

// ---- Mixing ----

// Inputs of one mixer: the graph has three instruments and a submixer.
inline constexpr std::size_t kMaxMixerInputs = 16;

}  // namespace quorel::audio
