#include "platform/audio/instruments/sfz/sfz_voice.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <type_traits>

#include "platform/audio/audio_config.h"

#if defined(__SSE2__)
#include <emmintrin.h>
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

// The default table in fixed point, in the layouts the mono and stereo
// multiply-adds read. Each row is rounded so that it still sums to one
// exactly, every tap within one step of its value: down first, then up for
// the taps that lost the most until the sum is whole.
void makeFixedTables(const std::vector<float>& table, std::vector<std::int16_t>& mono,
                     std::vector<std::int16_t>& stereo) {
  const std::size_t rows = table.size() / kTaps;
  mono.assign(rows * kTaps, 0);
  stereo.assign(rows * kTaps * 2, 0);
  for (std::size_t p = 0; p < rows; ++p) {
    const float* row = table.data() + p * kTaps;
    int fixed[kTaps], sum = 0, order[kTaps];
    double lost[kTaps];
    for (int t = 0; t < kTaps; ++t) {
      const double exact = static_cast<double>(row[t]) * InterpolationTables::kFixedOne;
      fixed[t] = static_cast<int>(std::floor(exact));
      lost[t] = exact - fixed[t];
      sum += fixed[t];
      order[t] = t;
    }
    std::sort(order, order + kTaps, [&](int a, int b) { return lost[a] > lost[b]; });
    for (int k = 0; k < InterpolationTables::kFixedOne - sum && k < kTaps; ++k) ++fixed[order[k]];
    for (int t = 0; t < kTaps; ++t) {
      const auto c = static_cast<std::int16_t>(fixed[t]);
      mono[p * kTaps + static_cast<std::size_t>(t)] = c;
      // Taps t and t + 1 sit at 4 (t / 2) + {0, 1} for the left channel and
      // + {2, 3} for the right.
      const std::size_t at = p * kTaps * 2 + static_cast<std::size_t>(4 * (t / 2) + t % 2);
      stereo[at] = c;
      stereo[at + 2] = c;
    }
  }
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

template <bool High>
const float* coefficients(const InterpolationTables& tables, std::uint32_t frac, float* scratch) {
  if constexpr (!High) {
    constexpr int shift = 32 - InterpolationTables::kDefaultPhaseBits;
    std::uint64_t phase = (static_cast<std::uint64_t>(frac) + (1u << (shift - 1))) >> shift;
    return tables.defaultTable() + phase * kTaps;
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
    sum = _mm_add_epi32(_mm_madd_epi16(pairs(_mm_loadu_si128(xv)), _mm_loadu_si128(cv)),
                        _mm_madd_epi16(pairs(_mm_loadu_si128(xv + 1)), _mm_loadu_si128(cv + 1)));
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
#endif

// One output frame from kTaps frames of the sample, as (left, right, -, -);
// a mono sample gives the same value to both.
template <typename T, int Channels>
inline FrameLanes interpolate(const T* x, const float* c) {
#if defined(__SSE2__)
  if constexpr (sizeof(T) == 2) {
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
  for (int t = 0; t < kTaps; ++t) {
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

template <bool Glide>
struct FilteredMix {
  float* out;
  const float* envelope;
  FrameLanes gains;
  VoiceFilter::Section section;
  void operator()(int j, FrameLanes x) {
    addFrame(out + 2 * j, section.run<Glide>(x * envelope[j]) * gains);
  }
};

template <typename T, int Channels, bool High, typename Sink>
void renderVoice(Voice& v, const InterpolationTables& tables, int frames, Sink& sink) {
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
      for (int j = done; j < done + n; ++j) {
        const T* x = data + (static_cast<std::int64_t>(pos >> 32) - kBefore) * Channels;
#if defined(__SSE2__)
        if constexpr (!High && sizeof(T) == 2) {
          constexpr int shift = 32 - InterpolationTables::kDefaultPhaseBits;
          const std::uint64_t phase =
              (static_cast<std::uint64_t>(static_cast<std::uint32_t>(pos)) + (1u << (shift - 1))) >>
              shift;
          const std::int16_t* c =
              (Channels == 2 ? tables.fixedStereoTable() : tables.fixedMonoTable()) +
              phase * kTaps * Channels;
          local(j, interpolateFixed<Channels>(x, c));
          pos += step;
          continue;
        }
#endif
        const float* c = coefficients<High>(tables, static_cast<std::uint32_t>(pos), scratch);
        local(j, interpolate<T, Channels>(x, c));
        pos += step;
      }
      v.pos = pos;
      done += n;
    } else {
      const float* c = coefficients<High>(tables, static_cast<std::uint32_t>(v.pos), scratch);
      float l = 0, rr = 0;
      for (int t = 0; t < kTaps; ++t) {
        const T* x = data + tapIndex(v, index - kBefore + t) * Channels;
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
}

// Renders through the sink that makeSink(channels) makes for the sample's
// layout, and hands it to finish() afterwards.
template <bool High, typename MakeSink, typename Finish>
void renderAny(Voice& v, const InterpolationTables& tables, int frames, MakeSink makeSink,
               Finish finish) {
  const Sample& s = *v.region->sample;
  auto run = [&](auto sample, auto channels) {
    using T = decltype(sample);
    constexpr int kChannels = decltype(channels)::value;
    auto sink = makeSink(channels);
    renderVoice<T, kChannels, High>(v, tables, frames, sink);
    finish(sink);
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
    : defaultTable_(makeTable(kDefaultPhaseBits)), highTable_(makeTable(kHighPhaseBits)) {
  makeFixedTables(defaultTable_, fixedMono_, fixedStereo_);
}

void renderVoice(Voice& v, const InterpolationTables& tables, const float* envelope, int frames,
                 float* out, float gainLeft, float gainRight, bool highQuality) {
  const FrameLanes gains{gainLeft, gainRight, 0, 0};
  auto mix = [&](auto) { return Mix{out, envelope, gains}; };
  auto nothing = [](const Mix&) {};
  if (highQuality) {
    renderAny<true>(v, tables, frames, mix, nothing);
  } else {
    renderAny<false>(v, tables, frames, mix, nothing);
  }
}

void renderFilteredVoice(Voice& v, const InterpolationTables& tables, const float* envelope,
                         int frames, float* out, float gainLeft, float gainRight,
                         bool highQuality) {
  VoiceFilter& filter = v.filters[0];
  const VoiceFilter::Section section = filter.beginSection(frames);
  const FrameLanes gains{gainLeft, gainRight, 0, 0};
  auto keep = [&](const auto& done) { filter.endSection(done.section); };
  auto run = [&](auto glide) {
    auto sink = [&](auto) {
      return FilteredMix<decltype(glide)::value>{out, envelope, gains, section};
    };
    if (highQuality) {
      renderAny<true>(v, tables, frames, sink, keep);
    } else {
      renderAny<false>(v, tables, frames, sink, keep);
    }
  };
  // Most of the time the response stands still, and the coefficients need
  // not move.
  if (filter.gliding()) {
    run(std::true_type{});
  } else {
    run(std::false_type{});
  }
}

}  // namespace quorel::audio::sfz
