#include "platform/audio/instruments/sfz/sfz_voice.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numbers>
#include <type_traits>

#include "platform/audio/audio_config.h"
#include "platform/audio/instruments/sfz/sfz_filter_blocks.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The voice loops are most of what a song's render costs: on a processor
// with AVX2 they run a copy of themselves, everything they call compiled in,
// built for it (three-operand instructions, none of the register copies),
// chosen once as the program loads. The two give the same samples.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUOREL_VOICE_LOOP __attribute__((target_clones("avx2", "default"), flatten))
#else
#define QUOREL_VOICE_LOOP
#endif

namespace quorel::audio::sfz {
namespace {

constexpr int kTaps = InterpolationTables::kTaps;
constexpr int kBefore = kTaps / 2 - 1;  // taps before the current frame
constexpr int kAfter = kTaps / 2;       // taps after it

double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

// Rows of kTaps coefficients for positions 0, 1/P, ..., 1 between frames;
// each row sums to one so that every position passes DC unchanged.
std::vector<float> makeTable(int phaseBits) {
  constexpr double kCutoff = 0.9;
  constexpr double kBeta = 9.0;
  const int phases = 1 << phaseBits;
  std::vector<float> table(static_cast<std::size_t>(phases + 1) * kTaps);
  for (int p = 0; p <= phases; ++p) {
    double frac = static_cast<double>(p) / phases;
    double row[kTaps], sum = 0;
    for (int t = 0; t < kTaps; ++t) {
      double d = (t - kBefore) - frac;
      double x = d / (kTaps / 2.0);
      double window =
          std::abs(x) >= 1 ? 0 : besselI0(kBeta * std::sqrt(1 - x * x)) / besselI0(kBeta);
      double arg = std::numbers::pi * d * kCutoff;
      double sinc = std::abs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
      row[t] = kCutoff * sinc * window;
      sum += row[t];
    }
    for (int t = 0; t < kTaps; ++t)
      table[static_cast<std::size_t>(p) * kTaps + t] = static_cast<float>(row[t] / sum);
  }
  return table;
}

// The 4-point cubic's rows (Catmull-Rom: through the two frames either side
// of the position, with the slopes of its neighbours), for positions 0, 1/P,
// ..., 1; each sums to one.
std::vector<float> makeCubicTable(int phaseBits) {
  constexpr int taps = InterpolationTables::kCubicTaps;
  const int phases = 1 << phaseBits;
  std::vector<float> table(static_cast<std::size_t>(phases + 1) * taps);
  for (int p = 0; p <= phases; ++p) {
    const double t = static_cast<double>(p) / phases, t2 = t * t, t3 = t2 * t;
    const double row[taps] = {-0.5 * t3 + t2 - 0.5 * t, 1.5 * t3 - 2.5 * t2 + 1,
                              -1.5 * t3 + 2 * t2 + 0.5 * t, 0.5 * t3 - 0.5 * t2};
    for (int k = 0; k < taps; ++k)
      table[static_cast<std::size_t>(p) * taps + k] = static_cast<float>(row[k]);
  }
  return table;
}

// A table in fixed point. Each row is rounded so that it still sums to one
// exactly, every tap within one step of its value: down first, then up for the
// taps that lost the most until the sum is whole.
template <int Taps, int One>
std::vector<std::int16_t> makeFixedTable(const std::vector<float>& table) {
  const std::size_t rows = table.size() / Taps;
  std::vector<std::int16_t> fixedTable(rows * Taps);
  for (std::size_t p = 0; p < rows; ++p) {
    const float* row = table.data() + p * Taps;
    int fixed[Taps], sum = 0, order[Taps];
    double lost[Taps];
    for (int t = 0; t < Taps; ++t) {
      const double exact = static_cast<double>(row[t]) * One;
      fixed[t] = static_cast<int>(std::floor(exact));
      lost[t] = exact - fixed[t];
      sum += fixed[t];
      order[t] = t;
    }
    std::sort(order, order + Taps, [&](int a, int b) { return lost[a] > lost[b]; });
    for (int k = 0; k < One - sum && k < Taps; ++k) ++fixed[order[k]];
    for (int t = 0; t < Taps; ++t)
      fixedTable[p * Taps + static_cast<std::size_t>(t)] = static_cast<std::int16_t>(fixed[t]);
  }
  return fixedTable;
}

// Where the voice may read its whole window straight from memory: away from
// the loop seam while looping, and anywhere in the padded sample otherwise.
struct FastRange {
  std::int64_t lo, hi;
};

FastRange fastRange(const Voice& v) {
  const Region& r = *v.region;
  if (v.looping) return {v.wrapped ? r.loopStart + kBefore : 0, r.loopEnd - kAfter};
  return {0, r.end};
}

// The frame a tap reads, with the loop seam joined.
std::int64_t tapIndex(const Voice& v, std::int64_t index) {
  const Region& r = *v.region;
  if (v.looping) {
    std::int64_t length = r.loopEnd - r.loopStart + 1;
    if (index > r.loopEnd) return r.loopStart + (index - r.loopEnd - 1) % length;
    if (v.wrapped && index < r.loopStart) return r.loopEnd - (r.loopStart - index - 1) % length;
  }
  return std::clamp<std::int64_t>(index, -kPadFrames, v.region->sample->frames + kPadFrames - 1);
}

// The row of a table of 2^PhaseBits positions nearest to a position's
// fraction of a frame (32 bits of it).
template <int PhaseBits>
inline std::uint64_t nearestPhase(std::uint32_t frac) {
  constexpr int shift = 32 - PhaseBits;
  return (static_cast<std::uint64_t>(frac) + (1u << (shift - 1))) >> shift;
}

template <InterpolationQuality Q>
const float* coefficients(const InterpolationTables& tables, std::uint32_t frac, float* scratch) {
  if constexpr (Q == InterpolationQuality::Cubic) {
    return tables.cubicTable() + nearestPhase<InterpolationTables::kCubicPhaseBits>(frac) *
                                     InterpolationTables::kCubicTaps;
  } else if constexpr (Q == InterpolationQuality::Default) {
    return tables.defaultTable() +
           nearestPhase<InterpolationTables::kDefaultPhaseBits>(frac) * kTaps;
  } else {
    constexpr int shift = 32 - InterpolationTables::kHighPhaseBits;
    const float* a = tables.highTable() + static_cast<std::size_t>(frac >> shift) * kTaps;
    const float* b = a + kTaps;
    float mix =
        static_cast<float>(frac & ((1u << shift) - 1)) * (1.0f / static_cast<float>(1u << shift));
    for (int t = 0; t < kTaps; ++t) scratch[t] = a[t] + mix * (b[t] - a[t]);
    return scratch;
  }
}

#if defined(__SSE2__)
// One output frame from kTaps 16-bit frames and a row of the fixed-point
// table: the sums stay exact in 32 bits (a tap is at most 0.9 in magnitude and
// a row's taps 1.41 together, under 2^31 with samples and taps of 2^15).
template <int Channels>
inline FrameLanes interpolateFixed(const std::int16_t* x, const std::int16_t* c) {
  const auto* xv = reinterpret_cast<const __m128i*>(x);
  const auto* cv = reinterpret_cast<const __m128i*>(c);
  __m128i sum;
  if constexpr (Channels == 2) {
    // L0 R0 L1 R1 -> L0 L1 R0 R1, so that each pair is one channel's.
    auto pairs = [](__m128i v) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xD8), 0xD8); };
    // The row's pairs doubled, c0 c1 c0 c1 c2 c3 c2 c3 ..., to meet both
    // channels: cheaper than a stereo table of twice the size in the cache.
    const __m128i row = _mm_loadu_si128(cv);
    sum =
        _mm_add_epi32(_mm_madd_epi16(pairs(_mm_loadu_si128(xv)), _mm_unpacklo_epi32(row, row)),
                      _mm_madd_epi16(pairs(_mm_loadu_si128(xv + 1)), _mm_unpackhi_epi32(row, row)));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xEE));  // (L, R) of all four pairs
  } else {
    sum = _mm_madd_epi16(_mm_loadu_si128(xv), _mm_loadu_si128(cv));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xEE));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x55));
    sum = _mm_shuffle_epi32(sum, 0);
  }
  constexpr float kScale = 1.0f / InterpolationTables::kFixedOne;
  return _mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(kScale));
}

// The same for the cubic's four frames: one multiply-add of all of them.
template <int Channels>
inline FrameLanes interpolateCubicFixed(const std::int16_t* x, const std::int16_t* c) {
  const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
  __m128i sum;
  if constexpr (Channels == 2) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
    const __m128i pairs = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xD8), 0xD8);
    sum = _mm_madd_epi16(pairs, _mm_unpacklo_epi32(row, row));  // (L01, R01, L23, R23)
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xEE));
  } else {
    sum = _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x)), row);
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x55));
    sum = _mm_shuffle_epi32(sum, 0);
  }
  constexpr float kScale = 1.0f / InterpolationTables::kCubicFixedOne;
  return _mm_mul_ps(_mm_cvtepi32_ps(sum), _mm_set1_ps(kScale));
}
#endif

#if defined(__SSE2__)
// Captures a mono 16-bit voice's frames [j, end) four at a time, two frames to
// a multiply-add, and returns where it stopped (fewer than four before end).
// `x` is the sample from the first frame of the cubic's window.
inline int captureCubicMono(const std::int16_t* x, const std::int16_t* table, std::uint64_t& pos,
                            std::uint64_t step, int j, int end, float* out) {
  constexpr int taps = InterpolationTables::kCubicTaps;
  auto window = [&](std::uint64_t at) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + (at >> 32)));
  };
  auto row = [&](std::uint64_t at) {
    const std::uint64_t phase =
        nearestPhase<InterpolationTables::kCubicPhaseBits>(static_cast<std::uint32_t>(at));
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + phase * taps));
  };
  const __m128 scale = _mm_set1_ps(1.0f / InterpolationTables::kCubicFixedOne);
  for (; j + 4 <= end; j += 4) {
    const std::uint64_t p0 = pos, p1 = pos + step, p2 = p1 + step, p3 = p2 + step;
    pos = p3 + step;
    // (frame 0's two halves, frame 1's), then frames 2 and 3.
    const __m128 a = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi64(window(p0), window(p1)),
                                                     _mm_unpacklo_epi64(row(p0), row(p1))));
    const __m128 b = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi64(window(p2), window(p3)),
                                                     _mm_unpacklo_epi64(row(p2), row(p3))));
    const __m128i sum = _mm_add_epi32(_mm_castps_si128(_mm_shuffle_ps(a, b, 0x88)),
                                      _mm_castps_si128(_mm_shuffle_ps(a, b, 0xDD)));
    _mm_storeu_ps(out + j, _mm_mul_ps(_mm_cvtepi32_ps(sum), scale));
  }
  return j;
}

// The same for a stereo voice, two frames at a time: each frame's four
// frames of left and right in one multiply-add, and the two frames' sums
// converted together.
inline int captureCubicStereo(const std::int16_t* x, const std::int16_t* table, std::uint64_t& pos,
                              std::uint64_t step, int j, int end, float* out) {
  constexpr int taps = InterpolationTables::kCubicTaps;
  auto halves = [&](std::uint64_t at) {
    // L0 R0 L1 R1 L2 R2 L3 R3 -> L0 L1 R0 R1 L2 L3 R2 R3, against the row's
    // pairs doubled: (L01, R01, L23, R23).
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 2 * (at >> 32)));
    const std::uint64_t phase =
        nearestPhase<InterpolationTables::kCubicPhaseBits>(static_cast<std::uint32_t>(at));
    const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(table + phase * taps));
    return _mm_madd_epi16(_mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xD8), 0xD8),
                          _mm_unpacklo_epi32(row, row));
  };
  const __m128 scale = _mm_set1_ps(1.0f / InterpolationTables::kCubicFixedOne);
  for (; j + 2 <= end; j += 2) {
    const __m128i a = halves(pos), b = halves(pos + step);
    pos += 2 * step;
    const __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(a, b), _mm_unpackhi_epi64(a, b));
    _mm_storeu_ps(out + 2 * j, _mm_mul_ps(_mm_cvtepi32_ps(sum), scale));
  }
  return j;
}
#endif

// One output frame from kTaps frames of the sample, as (left, right, -, -);
// a mono sample gives the same value to both.
template <typename T, int Channels, int Taps = kTaps>
inline FrameLanes interpolate(const T* x, const float* c) {
#if defined(__SSE2__)
  if constexpr (sizeof(T) == 2 && Taps == kTaps) {
    // 16-bit frames widen to float four values at a time.
    auto widen = [](__m128i v, bool high) {
      __m128i wide = high ? _mm_unpackhi_epi16(v, v) : _mm_unpacklo_epi16(v, v);
      return _mm_cvtepi32_ps(_mm_srai_epi32(wide, 16));
    };
    const __m128 c03 = _mm_loadu_ps(c), c47 = _mm_loadu_ps(c + 4);
    if constexpr (Channels == 2) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + 8));
      __m128 acc = _mm_mul_ps(widen(a, false), _mm_unpacklo_ps(c03, c03));
      acc = _mm_add_ps(acc, _mm_mul_ps(widen(a, true), _mm_unpackhi_ps(c03, c03)));
      acc = _mm_add_ps(acc, _mm_mul_ps(widen(b, false), _mm_unpacklo_ps(c47, c47)));
      acc = _mm_add_ps(acc, _mm_mul_ps(widen(b, true), _mm_unpackhi_ps(c47, c47)));
      return _mm_add_ps(acc, _mm_movehl_ps(acc, acc));  // (L, R) of even + odd taps
    } else {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
      __m128 acc = _mm_add_ps(_mm_mul_ps(widen(a, false), c03), _mm_mul_ps(widen(a, true), c47));
      acc = _mm_add_ps(acc, _mm_movehl_ps(acc, acc));
      acc = _mm_add_ss(acc, _mm_shuffle_ps(acc, acc, 1));
      return _mm_shuffle_ps(acc, acc, 0);
    }
  }
#endif
  float l = 0, r = 0;
  for (int t = 0; t < Taps; ++t) {
    l += c[t] * static_cast<float>(x[t * Channels]);
    if constexpr (Channels == 2) r += c[t] * static_cast<float>(x[t * Channels + 1]);
  }
  if constexpr (Channels == 1) r = l;
  return FrameLanes{l, r, 0, 0};
}

// Adds a frame's (left, right) into interleaved output.
inline void addFrame(float* out, FrameLanes y) {
#if defined(__SSE2__)
  const __m128 sum =
      _mm_add_ps(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(out))), y);
  _mm_store_sd(reinterpret_cast<double*>(out), _mm_castps_pd(sum));
#else
  out[0] += y[0];
  out[1] += y[1];
#endif
}

// Where a voice's interpolated frames go: scaled by the envelope and the two
// gains into the output, or through the voice's filter first.
struct Mix {
  float* out;  // interleaved
  const float* envelope;
  FrameLanes gains;  // (left, right, -, -)
  void operator()(int j, FrameLanes x) const { addFrame(out + 2 * j, x * envelope[j] * gains); }
};

// Where a filtered voice's interpolated frames wait for the filter: one value
// a frame, or left and right.
template <int Channels>
struct Capture {
  float* frames;
  void operator()(int j, FrameLanes x) const {
    std::memcpy(frames + Channels * j, &x, Channels * sizeof(float));
  }
};
template <int Channels>
std::integral_constant<int, Channels> channelsOf(const Capture<Channels>&);

// The captured frames through the voice's section, four at a time, scaled by
// the envelope before it and the gains after it, added into interleaved out.
// Frame i of the `total` that the section spans takes the coefficients
// (i + 1) / total of the way to where they glide; a block of four takes those
// of its middle.
template <int Channels, bool Glide>
void filterCaptured(const float* in, const float* envelope, int n, int first, int total,
                    VoiceFilter::Section& s, FrameLanes gains, float* out) {
  const float perFrame = 1.0f / static_cast<float>(total);
  auto at = [&](int j) { return (static_cast<float>(first + j) + 2.5f) * perFrame; };
  int j = 0;
  if constexpr (Channels == 2) {
    // (z1 left, z1 right, z2 left, z2 right)
    FrameLanes z{s.state[0][0], s.state[1][0], s.state[0][1], s.state[1][1]};
    const PairSection still(s.from);
    const FrameLanes pairGains = __builtin_shufflevector(gains, gains, 0, 1, 0, 1);
    for (; j + 4 <= n; j += 4) {
      const PairSection section = Glide ? PairSection(lerp(s.from, s.to, at(j))) : still;
      const FrameLanes e = loadLanes(envelope + j);
      float* o = out + 2 * j;
      const FrameLanes y0 =
          section.run(loadLanes(in + 2 * j) * __builtin_shufflevector(e, e, 0, 0, 1, 1), z);
      storeLanes(o, loadLanes(o) + y0 * pairGains);
      const FrameLanes y1 =
          section.run(loadLanes(in + 2 * j + 4) * __builtin_shufflevector(e, e, 2, 2, 3, 3), z);
      storeLanes(o + 4, loadLanes(o + 4) + y1 * pairGains);
    }
    s.state[0][0] = z[0], s.state[1][0] = z[1], s.state[0][1] = z[2], s.state[1][1] = z[3];
  } else {
    FrameLanes z{s.state[0][0], s.state[0][1], 0, 0};
    const BlockSection still(s.from);
    const FrameLanes gainLeft{gains[0], gains[0], gains[0], gains[0]};
    const FrameLanes gainRight{gains[1], gains[1], gains[1], gains[1]};
    for (; j + 4 <= n; j += 4) {
      const BlockSection section = Glide ? BlockSection(lerp(s.from, s.to, at(j))) : still;
      const FrameLanes y = section.run(loadLanes(in + j) * loadLanes(envelope + j), z);
      const FrameLanes left = y * gainLeft, right = y * gainRight;
      float* o = out + 2 * j;
      storeLanes(o, loadLanes(o) + __builtin_shufflevector(left, right, 0, 4, 1, 5));
      storeLanes(o + 4, loadLanes(o + 4) + __builtin_shufflevector(left, right, 2, 6, 3, 7));
    }
    s.state[0][0] = z[0], s.state[0][1] = z[1];
  }
  // The last frames one at a time.
  for (; j < n; ++j) {
    const VoiceFilter::Coefficients k =
        Glide ? lerp(s.from, s.to, static_cast<float>(first + j + 1) * perFrame) : s.from;
    for (int c = 0; c < Channels; ++c) {
      const float x = in[Channels * j + c] * envelope[j];
      float& z1 = s.state[c][0];
      float& z2 = s.state[c][1];
      const float y = k.b0 * x + z1;
      z1 = k.b1 * x - k.a1 * y + z2;
      z2 = k.b2 * x - k.a2 * y;
      if (Channels == 1 || c == 0) out[2 * j] += y * gains[0];
      if (Channels == 1 || c == 1) out[2 * j + 1] += y * gains[1];
    }
  }
}

// Returns the frames rendered: fewer than asked once the sample ends.
template <typename T, int Channels, InterpolationQuality Q, typename Sink>
int renderVoice(Voice& v, const InterpolationTables& tables, int frames, Sink& sink) {
  constexpr bool kCubic = Q == InterpolationQuality::Cubic;
  // The cubic reads a window inside the sinc's, so the sinc's fast range
  // serves it too.
  constexpr int taps = kCubic ? InterpolationTables::kCubicTaps : kTaps;
  constexpr int before = taps / 2 - 1;
  // A copy of its own, which the compiler may keep in registers: the output
  // it writes could otherwise alias every field.
  Sink local = sink;
  const Region& r = *v.region;
  const Sample& s = *r.sample;
  const T* data;
  if constexpr (sizeof(T) == 2) {
    data = s.data16();
  } else {
    data = s.dataFloat();
  }
  float scratch[kTaps];
  int done = 0;
  while (done < frames) {
    std::int64_t index = static_cast<std::int64_t>(v.pos >> 32);
    FastRange range = fastRange(v);
    if (index >= range.lo && index <= range.hi) {
      std::uint64_t limit = static_cast<std::uint64_t>(range.hi + 1) << 32;
      std::uint64_t count = (limit - v.pos + v.step - 1) / v.step;
      int n = static_cast<int>(
          std::min<std::uint64_t>(count, static_cast<std::uint64_t>(frames - done)));
      std::uint64_t pos = v.pos;
      const std::uint64_t step = v.step;
      int j = done;
#if defined(__SSE2__)
      if constexpr (kCubic && sizeof(T) == 2 && std::is_same_v<Sink, Capture<Channels>>) {
        if constexpr (Channels == 1) {
          j = captureCubicMono(data - before, tables.cubicFixedTable(), pos, step, j, done + n,
                               local.frames);
        } else {
          j = captureCubicStereo(data - 2 * before, tables.cubicFixedTable(), pos, step, j,
                                 done + n, local.frames);
        }
      }
#endif
      for (; j < done + n; ++j) {
        const T* x = data + (static_cast<std::int64_t>(pos >> 32) - before) * Channels;
#if defined(__SSE2__)
        const auto frac = static_cast<std::uint32_t>(pos);
        if constexpr (kCubic && sizeof(T) == 2) {
          const std::int16_t* c = tables.cubicFixedTable() +
                                  nearestPhase<InterpolationTables::kCubicPhaseBits>(frac) * taps;
          local(j, interpolateCubicFixed<Channels>(x, c));
          pos += step;
          continue;
        } else if constexpr (Q == InterpolationQuality::Default && sizeof(T) == 2) {
          const std::int16_t* c = tables.fixedTable() +
                                  nearestPhase<InterpolationTables::kFixedPhaseBits>(frac) * kTaps;
          local(j, interpolateFixed<Channels>(x, c));
          pos += step;
          continue;
        }
#endif
        const float* c = coefficients<Q>(tables, static_cast<std::uint32_t>(pos), scratch);
        local(j, interpolate<T, Channels, taps>(x, c));
        pos += step;
      }
      v.pos = pos;
      done += n;
    } else {
      const float* c = coefficients<Q>(tables, static_cast<std::uint32_t>(v.pos), scratch);
      float l = 0, rr = 0;
      for (int t = 0; t < taps; ++t) {
        const T* x = data + tapIndex(v, index - before + t) * Channels;
        l += c[t] * static_cast<float>(x[0]);
        if constexpr (Channels == 2) rr += c[t] * static_cast<float>(x[1]);
      }
      if constexpr (Channels == 1) rr = l;
      local(done, FrameLanes{l, rr, 0, 0});
      v.pos += v.step;
      ++done;
    }
    index = static_cast<std::int64_t>(v.pos >> 32);
    if (v.looping && index > r.loopEnd) {
      std::int64_t length = r.loopEnd - r.loopStart + 1;
      std::int64_t wrapped = r.loopStart + (index - r.loopEnd - 1) % length;
      v.pos = (static_cast<std::uint64_t>(wrapped) << 32) | (v.pos & 0xffffffffu);
      v.wrapped = true;
      // loop_count: after its last repeat the sample plays on to its end.
      if (v.loopsLeft > 0 && --v.loopsLeft == 0) v.looping = false;
    } else if (!v.looping && index > r.end) {
      v.active = false;
      break;
    }
  }
  sink = local;
  return done;
}

// Renders through the sink that makeSink(channels) makes for the sample's
// layout, and hands it to finish() afterwards with the frames rendered.
template <InterpolationQuality Q, typename MakeSink, typename Finish>
void renderAny(Voice& v, const InterpolationTables& tables, int frames, MakeSink makeSink,
               Finish finish) {
  const Sample& s = *v.region->sample;
  auto run = [&](auto sample, auto channels) {
    using T = decltype(sample);
    constexpr int kChannels = decltype(channels)::value;
    auto sink = makeSink(channels);
    const int done = renderVoice<T, kChannels, Q>(v, tables, frames, sink);
    finish(sink, done);
  };
  using Mono = std::integral_constant<int, 1>;
  using Stereo = std::integral_constant<int, 2>;
  if (s.pcm16) {
    if (s.channels == 2) {
      run(std::int16_t{}, Stereo{});
    } else {
      run(std::int16_t{}, Mono{});
    }
  } else if (s.channels == 2) {
    run(float{}, Stereo{});
  } else {
    run(float{}, Mono{});
  }
}

}  // namespace

InterpolationTables::InterpolationTables()
    : defaultTable_(makeTable(kDefaultPhaseBits)),
      highTable_(makeTable(kHighPhaseBits)),
      fixedTable_(makeFixedTable<kTaps, kFixedOne>(makeTable(kFixedPhaseBits))),
      cubicTable_(makeCubicTable(kCubicPhaseBits)),
      cubicFixedTable_(makeFixedTable<kCubicTaps, kCubicFixedOne>(cubicTable_)) {}

void prefetchVoice(const Voice& v, std::uint32_t frames) {
  if (!v.active) return;
  const Region& r = *v.region;
  const Sample& s = *r.sample;
  const std::int64_t frameBytes = s.channels * (s.pcm16 ? 2 : 4);
  const char* base = s.pcm16 ? reinterpret_cast<const char*>(s.data16())
                             : reinterpret_cast<const char*>(s.dataFloat());
  // Each cache line of frames first..last, at most 64 of them.
  auto ask = [&](std::int64_t first, std::int64_t last) {
    first = std::max<std::int64_t>(first, -kPadFrames);
    last = std::min<std::int64_t>(last, s.frames + kPadFrames - 1);
    if (last < first) return;
    constexpr std::int64_t kLine = 64, kMostBytes = 64 * kLine;
    const char* from = base + first * frameBytes;
    const std::int64_t bytes = std::min((last - first + 1) * frameBytes, kMostBytes);
    for (std::int64_t offset = 0; offset < bytes; offset += kLine)
      __builtin_prefetch(from + offset);
    __builtin_prefetch(from + bytes - 1);
  };
  const std::int64_t index = static_cast<std::int64_t>(v.pos >> 32);
  const std::int64_t span = static_cast<std::int64_t>((frames * v.step) >> 32) + kTaps;
  if (v.looping && index + span > r.loopEnd) {
    ask(index - kBefore, r.loopEnd + kAfter);
    ask(r.loopStart - kBefore, r.loopStart + span);
  } else {
    ask(index - kBefore, index + span);
  }
}

const InterpolationTables& InterpolationTables::shared() {
  static const InterpolationTables tables;
  return tables;
}

namespace {

// Calls run with the quality as a type, so that each gets its own loop.
template <typename Run>
void withQuality(InterpolationQuality quality, Run run) {
  switch (quality) {
    case InterpolationQuality::High:
      run(std::integral_constant<InterpolationQuality, InterpolationQuality::High>{});
      break;
    case InterpolationQuality::Cubic:
      run(std::integral_constant<InterpolationQuality, InterpolationQuality::Cubic>{});
      break;
    case InterpolationQuality::Default:
      run(std::integral_constant<InterpolationQuality, InterpolationQuality::Default>{});
      break;
  }
}

}  // namespace

QUOREL_VOICE_LOOP void renderVoice(Voice& v, const InterpolationTables& tables,
                                   const float* envelope, int frames, float* out, float gainLeft,
                                   float gainRight, InterpolationQuality quality) {
  const FrameLanes gains{gainLeft, gainRight, 0, 0};
  auto mix = [&](auto) { return Mix{out, envelope, gains}; };
  auto nothing = [](const Mix&, int) {};
  withQuality(quality,
              [&](auto q) { renderAny<decltype(q)::value>(v, tables, frames, mix, nothing); });
}

QUOREL_VOICE_LOOP void renderFilteredVoice(Voice& v, const InterpolationTables& tables,
                                           const float* envelope, int frames, float* out,
                                           float gainLeft, float gainRight,
                                           InterpolationQuality quality) {
  VoiceFilter& filter = v.filters[0];
  VoiceFilter::Section section = filter.beginSection();
  const bool glide = filter.gliding();
  const FrameLanes gains{gainLeft, gainRight, 0, 0};
  // Interpolated into a buffer first, then filtered from there: the filter's
  // blocks need their four frames at hand.
  constexpr int kCaptureFrames = 128;
  alignas(16) float captured[2 * kCaptureFrames];
  auto capture = [&](auto channels) { return Capture<decltype(channels)::value>{captured}; };
  for (int first = 0; first < frames && v.active;) {
    const int n = std::min(kCaptureFrames, frames - first);
    auto filterAndMix = [&](const auto& sink, int done) {
      constexpr int kChannels = decltype(channelsOf(sink))::value;
      if (glide) {
        filterCaptured<kChannels, true>(captured, envelope + first, done, first, frames, section,
                                        gains, out + 2 * first);
      } else {
        filterCaptured<kChannels, false>(captured, envelope + first, done, first, frames, section,
                                         gains, out + 2 * first);
      }
    };
    withQuality(quality, [&](auto q) {
      renderAny<decltype(q)::value>(v, tables, n, capture, filterAndMix);
    });
    first += n;
  }
  filter.endSection(section);
}

}  // namespace quorel::audio::sfz
