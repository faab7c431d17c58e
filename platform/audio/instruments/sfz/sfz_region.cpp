/*
 * Applies one SFZ opcode, a name and its text, to a RegionDesc. applyOpcode swaps older spellings
 * for current ones, splitOpcodeName cuts the numbers out of the name (locc64 becomes loccN with
 * 64), and the pattern picks a setter from a table that makeTable fills once. A setter gets the
 * region, the numbers in order and the text, and numeric values are clamped to the field's range.
 * An unmatched pattern gives Unknown, and a setter that refuses its numbers or text gives
 * BadValue. A new opcode therefore needs a table entry keyed with N for each number.
 */
#include "platform/audio/instruments/sfz/sfz_region.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>

namespace quorel::audio::sfz {
namespace {

// The result points into the caller's text. A carriage return is cut only at the end, where lines
// ended by CR LF leave one.
std::string_view trimValue(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Numbers in real files come with stray text ("0.5s", "100%"): the leading
// number counts, anything without one is refused.
bool parseDouble(std::string_view text, double& out) {
  text = trimValue(text);
  // from_chars does not take a leading plus sign, so "+3" would otherwise be refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ptr == text.data()) return false;
  if (ec == std::errc::result_out_of_range)
    v = (!text.empty() && text.front() == '-') ? -1e300 : 1e300;
  // from_chars also reads "inf" and "nan". They are refused here because the clamps in the callers
  // would let a NaN through.
  if (!std::isfinite(v)) return false;
  out = v;
  return true;
}

// Values beyond the limits are clamped rather than refused: 150 for a field of -100..100 gives
// 100. When the text holds no number, out keeps what it had, so the region's earlier value stands.
bool parseFloat(std::string_view text, float& out, double lo, double hi) {
  double v;
  if (!parseDouble(text, v)) return false;
  out = static_cast<float>(std::clamp(v, lo, hi));
  return true;
}

// Going through double lets "59.6" count as 60, rounded to the nearest integer. The clamp comes
// before llround so that a huge number is cut to a value that fits in 64 bits; lo and hi must fit
// too.
bool parseInt(std::string_view text, std::int64_t& out, double lo, double hi) {
  double v;
  if (!parseDouble(text, v)) return false;
  out = static_cast<std::int64_t>(std::llround(std::clamp(v, lo, hi)));
  return true;
}

bool parseSmallInt(std::string_view text, int& out, int lo, int hi) {
  std::int64_t v;
  if (!parseInt(text, v, lo, hi)) return false;
  out = static_cast<int>(v);
  return true;
}

// Keys come as numbers or note names; -1 is a key no note reaches.
bool parseKey(std::string_view text, int& out) {
  // parseNote gives -1 both for text that is no note and for numbers outside 0..127, so numbers
  // get a second try below, where they are clamped: "200" becomes 127 and "-1" stays -1, while
  // "h4" is refused.
  int note = parseNote(text);
  if (note >= 0) {
    out = note;
    return true;
  }
  text = trimValue(text);
  if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '-' ||
                        text.front() == '+')) {
    return false;
  }
  return parseSmallInt(text, out, -1, 127);
}

// Numbers are parsed as double, which holds whole numbers exactly up to 2^53, about 9e15, so frame
// counts within this limit lose nothing.
constexpr double kMaxFrames = 1e15;
constexpr double kMaxSeconds = 1e5;
constexpr double kMaxCents = 12000;

// A table entry: the region, the numbers of the name (in order), the value.
using Setter = std::function<bool(RegionDesc&, const int*, std::string_view)>;
using Table = std::unordered_map<std::string, Setter>;

// Keeps one entry per controller. The amount and curve opcodes can thus come in either order and
// fill the same entry, and a repeated opcode overwrites instead of adding. Callers parse first and
// call this last, so that refused text leaves no empty entry behind: the program builder takes
// many of these lists, when not empty, as a sign of modulation.
CcAmount& ccEntry(CcAmounts& list, int cc) {
  for (auto& e : list) {
    if (e.cc == cc) return e;
  }
  list.push_back({cc, 0.0f, 0});
  return list.back();
}

bool validCc(int cc) {
  return cc >= 0 && cc < kControllerCount;
}

// "<name>_onccN" and "<name>_ccN" set the amount; "_curveccN" the curve.
void addCc(Table& t, const std::string& name, CcAmounts RegionDesc::*list, int numberAt,
           double lo, double hi) {
  // numberAt is the controller's position among the name's numbers. The lambda copies its
  // captures, since it outlives this call inside the table.
  auto amount = [list, numberAt, lo, hi](RegionDesc& r, const int* n, std::string_view v) {
    if (!validCc(n[numberAt])) return false;
    float f;
    if (!parseFloat(v, f, lo, hi)) return false;
    ccEntry(r.*list, n[numberAt]).amount = f;
    return true;
  };
  t[name + "_onccN"] = amount;
  t[name + "_ccN"] = amount;
  t[name + "_curveccN"] = [list, numberAt](RegionDesc& r, const int* n, std::string_view v) {
    if (!validCc(n[numberAt])) return false;
    int curve;
    if (!parseSmallInt(v, curve, 0, kCurveCount - 1)) return false;
    ccEntry(r.*list, n[numberAt]).curve = curve;
    return true;
  };
}

// field is a pointer to a RegionDesc member, so one template serves many fields of a kind; the
// limits are copied into the setter along with it.
template <typename Field>
Setter floatField(Field field, double lo, double hi) {
  return [field, lo, hi](RegionDesc& r, const int*, std::string_view v) {
    return parseFloat(v, r.*field, lo, hi);
  };
}
template <typename Field>
Setter intField(Field field, int lo, int hi) {
  return [field, lo, hi](RegionDesc& r, const int*, std::string_view v) {
    return parseSmallInt(v, r.*field, lo, hi);
  };
}
template <typename Field>
Setter keyField(Field field) {
  return [field](RegionDesc& r, const int*, std::string_view v) { return parseKey(v, r.*field); };
}
template <typename Field>
Setter framesField(Field field, double lo) {
  return [field, lo](RegionDesc& r, const int*, std::string_view v) {
    return parseInt(v, r.*field, lo, kMaxFrames);
  };
}

// The map is built on the first call and its keys view string literals, which live as long as the
// program. Names match exactly, capitals included, and an unknown one leaves the type as it was.
bool parseFilterType(std::string_view v, FilterType& out) {
  static const std::unordered_map<std::string_view, FilterType> types = {
      {"lpf_1p", FilterType::Lpf1p}, {"hpf_1p", FilterType::Hpf1p}, {"lpf_2p", FilterType::Lpf2p},
      {"hpf_2p", FilterType::Hpf2p}, {"bpf_2p", FilterType::Bpf2p}, {"brf_2p", FilterType::Brf2p},
      {"lpf_4p", FilterType::Lpf4p}, {"hpf_4p", FilterType::Hpf4p}, {"lpf_6p", FilterType::Lpf6p},
      {"hpf_6p", FilterType::Hpf6p}, {"pkf_2p", FilterType::Pkf2p}, {"lsh", FilterType::Lsh},
      {"hsh", FilterType::Hsh},      {"peq", FilterType::Peq},      {"apf_1p", FilterType::Apf1p},
      {"bpf_1p", FilterType::Bpf1p}, {"brf_1p", FilterType::Brf1p},
      // The names older players and converters write for the same shapes.
      {"lpf_2p_sv", FilterType::Lpf2p}, {"hpf_2p_sv", FilterType::Hpf2p},
      {"bpf_2p_sv", FilterType::Bpf2p}, {"brf_2p_sv", FilterType::Brf2p},
  };
  auto it = types.find(trimValue(v));
  if (it == types.end()) return false;
  out = it->second;
  return true;
}

bool parseCrossfadeCurve(std::string_view v, CrossfadeCurve& out) {
  v = trimValue(v);
  if (v == "power") {
    out = CrossfadeCurve::Power;
  } else if (v == "gain") {
    out = CrossfadeCurve::Gain;
  } else {
    return false;
  }
  return true;
}

// The amplitude, filter and pitch envelopes share their opcodes.
void addEnvelope(Table& t, const std::string& prefix, EgDesc RegionDesc::*eg, bool RegionDesc::*used,
                 double sustainMax) {
  // A row of member pointers describes one stage, so the same rows serve the three envelopes. vel2
  // is null for start, which gets no velocity opcode.
  struct Stage {
    const char* name;
    float EgDesc::*value;
    CcAmounts EgDesc::*cc;
    float EgDesc::*vel2;
    double lo, hi;
  };
  const Stage stages[] = {
      {"delay", &EgDesc::delay, &EgDesc::delayCc, &EgDesc::vel2delay, 0, kMaxSeconds},
      {"start", &EgDesc::start, &EgDesc::startCc, nullptr, 0, 100},
      {"attack", &EgDesc::attack, &EgDesc::attackCc, &EgDesc::vel2attack, 0, kMaxSeconds},
      {"hold", &EgDesc::hold, &EgDesc::holdCc, &EgDesc::vel2hold, 0, kMaxSeconds},
      {"decay", &EgDesc::decay, &EgDesc::decayCc, &EgDesc::vel2decay, 0, kMaxSeconds},
      {"sustain", &EgDesc::sustain, &EgDesc::sustainCc, &EgDesc::vel2sustain, 0, sustainMax},
      {"release", &EgDesc::release, &EgDesc::releaseCc, &EgDesc::vel2release, 0, kMaxSeconds},
      {"depth", &EgDesc::depth, &EgDesc::depthCc, &EgDesc::vel2depth, -kMaxCents, kMaxCents},
  };
  for (const Stage& s : stages) {
    if (prefix == "ampeg_" && std::string_view(s.name) == "depth") continue;
    // For the prefix fileg_ and the stage attack the entries are fileg_attack, fileg_attack_onccN,
    // fileg_attackccN, fileg_attack_curveccN and fileg_vel2attack.
    const std::string base = prefix + s.name;
    auto markUsed = [used](RegionDesc& r) {
      // used is null for the amplitude envelope, whose times finish takes over for every region;
      // the other two play only where their flag is set and they move something.
      if (used) r.*used = true;
    };
    // s is copied because the stages array is gone when the setter runs. The expression below
    // reads as (r.*eg).*(s.value): the envelope in the region, then the stage in the envelope.
    t[base] = [eg, s, markUsed](RegionDesc& r, const int*, std::string_view v) {
      markUsed(r);
      return parseFloat(v, r.*eg.*s.value, s.lo, s.hi);
    };
    auto amount = [eg, s, markUsed](RegionDesc& r, const int* n, std::string_view v) {
      if (!validCc(n[0])) return false;
      float f;
      // A controller may lower a stage as well as raise it, so the range is the same both ways and
      // at least 100 on each side: sustain gets -100..100, attack -100000..100000, depth
      // -12000..12000.
      if (!parseFloat(v, f, -std::max(s.hi, 100.0), std::max(s.hi, 100.0))) return false;
      markUsed(r);
      ccEntry(r.*eg.*s.cc, n[0]).amount = f;
      return true;
    };
    t[base + "_onccN"] = amount;
    t[base + "ccN"] = amount;
    t[base + "_curveccN"] = [eg, s](RegionDesc& r, const int* n, std::string_view v) {
      int curve;
      if (!validCc(n[0]) || !parseSmallInt(v, curve, 0, kCurveCount - 1)) return false;
      ccEntry(r.*eg.*s.cc, n[0]).curve = curve;
      return true;
    };
    if (s.vel2) {
      // splitOpcodeName leaves the 2 after "vel" in the name, so the key holds vel2 and not velN.
      t[prefix + "vel2" + s.name] = [eg, s, markUsed](RegionDesc& r, const int*, std::string_view v) {
        markUsed(r);
        double hi = std::max(s.hi, 100.0);
        return parseFloat(v, r.*eg.*s.vel2, -hi, hi);
      };
    }
  }
  t[prefix + "attack_shape"] = [eg](RegionDesc& r, const int*, std::string_view v) {
    return parseFloat(v, (r.*eg).attackShape, -100, 100);
  };
  t[prefix + "decay_shape"] = [eg](RegionDesc& r, const int*, std::string_view v) {
    return parseFloat(v, (r.*eg).decayShape, -100, 100);
  };
  t[prefix + "release_shape"] = [eg](RegionDesc& r, const int*, std::string_view v) {
    return parseFloat(v, (r.*eg).releaseShape, -100, 100);
  };
}

// amplfo, fillfo and pitchlfo: a sine with one target.
void addClassicLfo(Table& t, const std::string& prefix, LfoDesc RegionDesc::*lfo,
                   float LfoDesc::*target, CcAmounts LfoDesc::*targetCc, double depthRange) {
  // used only records that some opcode named this LFO; whether it runs is settled later by its
  // targets, in the program builder.
  auto field = [lfo](float LfoDesc::*f, double lo, double hi) -> Setter {
    return [lfo, f, lo, hi](RegionDesc& r, const int*, std::string_view v) {
      (r.*lfo).used = true;
      return parseFloat(v, r.*lfo.*f, lo, hi);
    };
  };
  auto cc = [lfo](CcAmounts LfoDesc::*list, double range) -> Setter {
    return [lfo, list, range](RegionDesc& r, const int* n, std::string_view v) {
      float f;
      if (!validCc(n[0]) || !parseFloat(v, f, -range, range)) return false;
      (r.*lfo).used = true;
      ccEntry(r.*lfo.*list, n[0]).amount = f;
      return true;
    };
  };
  t[prefix + "delay"] = field(&LfoDesc::delay, 0, kMaxSeconds);
  t[prefix + "fade"] = field(&LfoDesc::fade, 0, kMaxSeconds);
  t[prefix + "freq"] = field(&LfoDesc::freq, 0, 100);
  // target is what sets the three LFOs apart: volume for amplfo, cutoff for fillfo and pitch for
  // pitchlfo, so depth writes the same fields as the numbered LFOs' targets do.
  t[prefix + "depth"] = field(target, -depthRange, depthRange);
  t[prefix + "depthccN"] = cc(targetCc, depthRange);
  t[prefix + "depth_onccN"] = cc(targetCc, depthRange);
  t[prefix + "freqccN"] = cc(&LfoDesc::freqCc, 100);
  t[prefix + "freq_onccN"] = cc(&LfoDesc::freqCc, 100);
}

// Numbers start at 1 in the file and at 0 in the list: on an empty list lfo3 makes three entries
// and returns entry 2, so lfo1 and lfo2 exist whether or not the file ever names them. Numbers
// outside 1..kMaxLfos give null, which callers must test before use. A later growth may move the
// entries, so the pointer is for immediate use only.
LfoDesc* numberedLfo(RegionDesc& r, int n) {
  if (n < 1 || n > kMaxLfos) return nullptr;
  if (static_cast<int>(r.lfos.size()) < n) r.lfos.resize(static_cast<std::size_t>(n));
  LfoDesc& lfo = r.lfos[static_cast<std::size_t>(n - 1)];
  lfo.used = true;
  return &lfo;
}

void addNumberedLfos(Table& t) {
  struct Target {
    const char* name;
    float LfoDesc::*value;
    CcAmounts LfoDesc::*cc;
    double lo, hi;
  };
  const Target targets[] = {
      {"freq", &LfoDesc::freq, &LfoDesc::freqCc, 0, 100},
      {"phase", &LfoDesc::phase, &LfoDesc::phaseCc, 0, 1},
      {"delay", &LfoDesc::delay, &LfoDesc::delayCc, 0, kMaxSeconds},
      {"fade", &LfoDesc::fade, &LfoDesc::fadeCc, 0, kMaxSeconds},
      {"volume", &LfoDesc::volume, &LfoDesc::volumeCc, -144, 48},
      {"pitch", &LfoDesc::pitch, &LfoDesc::pitchCc, -kMaxCents, kMaxCents},
      {"cutoff", &LfoDesc::cutoff, &LfoDesc::cutoffCc, -kMaxCents, kMaxCents},
  };
  for (const Target& target : targets) {
    const std::string base = std::string("lfoN_") + target.name;
    // n[0] is the LFO and, in the controller entries below, n[1] the controller: lfo2_pitch_oncc1
    // has the pattern lfoN_pitch_onccN and the numbers 2 and 1.
    t[base] = [target](RegionDesc& r, const int* n, std::string_view v) {
      LfoDesc* lfo = numberedLfo(r, n[0]);
      return lfo && parseFloat(v, lfo->*target.value, target.lo, target.hi);
    };
    t[base + "_onccN"] = [target](RegionDesc& r, const int* n, std::string_view v) {
      LfoDesc* lfo = numberedLfo(r, n[0]);
      float f;
      // The larger limit counts in both directions: volume, limited to -144..48, takes controller
      // amounts of -144..144.
      double range = std::max(std::abs(target.lo), std::abs(target.hi));
      if (!lfo || !validCc(n[1]) || !parseFloat(v, f, -range, range)) return false;
      ccEntry(lfo->*target.cc, n[1]).amount = f;
      return true;
    };
    t[base + "_curveccN"] = [target](RegionDesc& r, const int* n, std::string_view v) {
      LfoDesc* lfo = numberedLfo(r, n[0]);
      int curve;
      if (!lfo || !validCc(n[1]) || !parseSmallInt(v, curve, 0, kCurveCount - 1)) return false;
      ccEntry(lfo->*target.cc, n[1]).curve = curve;
      return true;
    };
  }
  t["lfoN_wave"] = [](RegionDesc& r, const int* n, std::string_view v) {
    LfoDesc* lfo = numberedLfo(r, n[0]);
    return lfo && parseSmallInt(v, lfo->wave, 0, 7);
  };
  t["lfoN_freq_lfoN"] = [](RegionDesc& r, const int* n, std::string_view v) {
    LfoDesc* lfo = numberedLfo(r, n[0]);
    float f;
    if (!lfo || n[1] < 1 || n[1] > kMaxLfos || !parseFloat(v, f, -100, 100)) return false;
    // Stored counting from 0: lfo1_freq_lfo3=2 puts the pair 2, 2.0 in lfo1's list. Only lfo1 is
    // created here, so the followed index may lie beyond the list, and voiceLfos checks for that.
    lfo->freqLfo.emplace_back(n[1] - 1, f);
    return true;
  };
  // A controller on the rate a second LFO gives: taken, not followed.
  t["lfoN_freq_lfoN_onccN"] = [](RegionDesc&, const int*, std::string_view v) {
    double d;
    return parseDouble(v, d);
  };
}

void addFilters(Table& t) {
  // "cutoff", "fil_type"... for the first filter; "cutoff2", "fil2_type"... for the second.
  for (int index = 0; index < 2; ++index) {
    const std::string fil = index == 0 ? "fil" : "filN";
    const std::string cutoff = index == 0 ? "cutoff" : "cutoffN";
    const std::string resonance = index == 0 ? "resonance" : "resonanceN";
    // cutoff_oncc74 has the single number 74, at position 0; cutoff2_oncc74 has 2 and 74, which
    // puts the controller at position 1.
    const int ccAt = index;  // the controller's number follows the filter's
    // The pattern cutoffN matches cutoff3 as well, so the number must be tested; such names end as
    // BadValue, not Unknown. The first filter's names hold no filter number, so n[0] is not looked
    // at.
    auto second = [index](const int* n) { return index == 0 || n[0] == 2; };
    t[fil + "_type"] = [index, second](RegionDesc& r, const int* n, std::string_view v) {
      return second(n) && parseFilterType(v, r.filters[static_cast<std::size_t>(index)].type);
    };
    // The lower limit of 0 keeps a cutoff from the file apart from a negative one, which means
    // that the filter is not in use.
    t[cutoff] = [index, second](RegionDesc& r, const int* n, std::string_view v) {
      return second(n) &&
             parseFloat(v, r.filters[static_cast<std::size_t>(index)].cutoff, 0, 100000);
    };
    t[resonance] = [index, second](RegionDesc& r, const int* n, std::string_view v) {
      return second(n) &&
             parseFloat(v, r.filters[static_cast<std::size_t>(index)].resonance, 0, 40);
    };
    t[fil + "_gain"] = [index, second](RegionDesc& r, const int* n, std::string_view v) {
      return second(n) && parseFloat(v, r.filters[static_cast<std::size_t>(index)].gain, -96, 96);
    };
    t[fil + "_keytrack"] = [index, second](RegionDesc& r, const int* n, std::string_view v) {
      return second(n) &&
             parseFloat(v, r.filters[static_cast<std::size_t>(index)].keytrack, -1200, 1200);
    };
    t[fil + "_keycenter"] = [index, second](RegionDesc& r, const int* n, std::string_view v) {
      return second(n) && parseKey(v, r.filters[static_cast<std::size_t>(index)].keycenter);
    };
    t[fil + "_veltrack"] = [index, second](RegionDesc& r, const int* n, std::string_view v) {
      return second(n) &&
             parseFloat(v, r.filters[static_cast<std::size_t>(index)].veltrack, -kMaxCents, kMaxCents);
    };
    t[fil + "_random"] = [index, second](RegionDesc& r, const int* n, std::string_view v) {
      return second(n) &&
             parseFloat(v, r.filters[static_cast<std::size_t>(index)].random, 0, kMaxCents);
    };
    struct CcTarget {
      std::string name;
      CcAmounts FilterDesc::*list;
      double range;
    };
    const CcTarget ccTargets[] = {{cutoff, &FilterDesc::cutoffCc, kMaxCents},
                                  {resonance, &FilterDesc::resonanceCc, 40},
                                  {fil + "_gain", &FilterDesc::gainCc, 96}};
    for (const CcTarget& c : ccTargets) {
      auto amount = [index, ccAt, second, c](RegionDesc& r, const int* n, std::string_view v) {
        float f;
        if (!second(n) || !validCc(n[ccAt]) || !parseFloat(v, f, -c.range, c.range)) return false;
        ccEntry(r.filters[static_cast<std::size_t>(index)].*c.list, n[ccAt]).amount = f;
        return true;
      };
      t[c.name + "_onccN"] = amount;
      t[c.name + "_ccN"] = amount;
      t[c.name + "_curveccN"] = [index, ccAt, second, c](RegionDesc& r, const int* n,
                                                          std::string_view v) {
        int curve;
        if (!second(n) || !validCc(n[ccAt]) || !parseSmallInt(v, curve, 0, kCurveCount - 1))
          return false;
        ccEntry(r.filters[static_cast<std::size_t>(index)].*c.list, n[ccAt]).curve = curve;
        return true;
      };
    }
  }
}

void addEq(Table& t) {
  // Unlike the LFOs, the bands are never added to: eq1 is entry 0, and a number outside
  // 1..kEqBands gives null, which ends as a BadValue.
  auto band = [](RegionDesc& r, int n) -> EqBandDesc* {
    return n >= 1 && n <= kEqBands ? &r.eq[static_cast<std::size_t>(n - 1)] : nullptr;
  };
  struct Field {
    const char* name;
    float EqBandDesc::*value;
    CcAmounts EqBandDesc::*cc;
    double lo, hi;
  };
  const Field fields[] = {{"freq", &EqBandDesc::freq, &EqBandDesc::freqCc, 0, 30000},
                          {"bw", &EqBandDesc::bw, &EqBandDesc::bwCc, 0.001, 4},
                          {"gain", &EqBandDesc::gain, &EqBandDesc::gainCc, -96, 24}};
  for (const Field& f : fields) {
    const std::string base = std::string("eqN_") + f.name;
    t[base] = [band, f](RegionDesc& r, const int* n, std::string_view v) {
      EqBandDesc* b = band(r, n[0]);
      return b && parseFloat(v, b->*f.value, f.lo, f.hi);
    };
    auto amount = [band, f](RegionDesc& r, const int* n, std::string_view v) {
      EqBandDesc* b = band(r, n[0]);
      float x;
      double range = std::max(std::abs(f.lo), std::abs(f.hi));
      if (!b || !validCc(n[1]) || !parseFloat(v, x, -range, range)) return false;
      ccEntry(b->*f.cc, n[1]).amount = x;
      return true;
    };
    t[base + "_onccN"] = amount;
    t[base + "ccN"] = amount;
  }
  t["eqN_vel2gain"] = [band](RegionDesc& r, const int* n, std::string_view v) {
    EqBandDesc* b = band(r, n[0]);
    return b && parseFloat(v, b->vel2gain, -96, 96);
  };
  t["eqN_vel2freq"] = [band](RegionDesc& r, const int* n, std::string_view v) {
    EqBandDesc* b = band(r, n[0]);
    return b && parseFloat(v, b->vel2freq, -30000, 30000);
  };
}

void addCrossfades(Table& t) {
  t["xfin_lokey"] = keyField(&RegionDesc::xfinLokey);
  t["xfin_hikey"] = keyField(&RegionDesc::xfinHikey);
  t["xfout_lokey"] = keyField(&RegionDesc::xfoutLokey);
  t["xfout_hikey"] = keyField(&RegionDesc::xfoutHikey);
  t["xfin_lovel"] = intField(&RegionDesc::xfinLovel, 0, 127);
  t["xfin_hivel"] = intField(&RegionDesc::xfinHivel, 0, 127);
  t["xfout_lovel"] = intField(&RegionDesc::xfoutLovel, 0, 127);
  t["xfout_hivel"] = intField(&RegionDesc::xfoutHivel, 0, 127);
  // The four opcodes of one controller share an entry in any order. The first one makes it with
  // the bounds written below, and each then overwrites only its own field.
  auto ccField = [](int CcCrossfade::*field) -> Setter {
    return [field](RegionDesc& r, const int* n, std::string_view v) {
      int value;
      if (!validCc(n[0]) || !parseSmallInt(v, value, 0, 127)) return false;
      auto it = std::find_if(r.xfCc.begin(), r.xfCc.end(),
                             [cc = n[0]](const CcCrossfade& x) { return x.cc == cc; });
      if (it == r.xfCc.end()) it = r.xfCc.insert(it, CcCrossfade{n[0], 0, 0, 127, 127});
      (*it).*field = value;
      return true;
    };
  };
  t["xfin_loccN"] = ccField(&CcCrossfade::inLo);
  t["xfin_hiccN"] = ccField(&CcCrossfade::inHi);
  t["xfout_loccN"] = ccField(&CcCrossfade::outLo);
  t["xfout_hiccN"] = ccField(&CcCrossfade::outHi);
  t["xf_keycurve"] = [](RegionDesc& r, const int*, std::string_view v) {
    return parseCrossfadeCurve(v, r.xfKeycurve);
  };
  t["xf_velcurve"] = [](RegionDesc& r, const int*, std::string_view v) {
    return parseCrossfadeCurve(v, r.xfVelcurve);
  };
  t["xf_cccurve"] = [](RegionDesc& r, const int*, std::string_view v) {
    return parseCrossfadeCurve(v, r.xfCccurve);
  };
}

// Serves both the loccN and the on_loccN lists, with one entry per controller that starts as the
// full range: locc64=64 alone gives 64..127, and hicc64=100 then narrows it to 64..100. Refused
// text must return before the insert, because a region with an entry in onCcRanges is taken as
// started by a controller.
bool ccRange(std::vector<RegionDesc::CcRange>& ranges, int cc, bool low, std::string_view v) {
  int value;
  if (!validCc(cc) || !parseSmallInt(v, value, 0, 127)) return false;
  auto it = std::find_if(ranges.begin(), ranges.end(), [cc](const auto& x) { return x.cc == cc; });
  if (it == ranges.end()) it = ranges.insert(it, {cc, 0, 127});
  (low ? it->lo : it->hi) = value;
  return true;
}

// Opcodes that are read and have nothing to do here: names for a user interface.
bool accepted(RegionDesc&, const int*, std::string_view) {
  // True makes applyOpcode answer Applied, so that labels are not reported as unknown names.
  return true;
}

// Keys are written as splitOpcodeName makes them, with N for each number and in the spelling
// canonicalName returns; a key written otherwise would never be found.
Table makeTable() {
  Table t;
  t["sample"] = [](RegionDesc& r, const int*, std::string_view v) {
    r.sample = std::string(trimValue(v));
    return true;
  };
  t["lokey"] = keyField(&RegionDesc::lokey);
  t["hikey"] = keyField(&RegionDesc::hikey);
  t["key"] = [](RegionDesc& r, const int*, std::string_view v) {
    int k;
    // Parsed into a local first, so a refused value changes none of the three fields. The opcode
    // applied last wins, so a pitch_keycenter has to be applied after key to count.
    if (!parseKey(v, k)) return false;
    r.lokey = r.hikey = r.pitchKeycenter = k;
    return true;
  };
  t["lovel"] = intField(&RegionDesc::lovel, 0, 127);
  t["hivel"] = intField(&RegionDesc::hivel, 0, 127);
  t["lochan"] = intField(&RegionDesc::lochan, 1, 16);
  t["hichan"] = intField(&RegionDesc::hichan, 1, 16);
  t["lorand"] = floatField(&RegionDesc::lorand, 0, 1);
  t["hirand"] = floatField(&RegionDesc::hirand, 0, 1);
  t["seq_length"] = intField(&RegionDesc::seqLength, 1, 100000);
  t["seq_position"] = intField(&RegionDesc::seqPosition, 1, 100000);
  t["trigger"] = [](RegionDesc& r, const int*, std::string_view v) {
    v = trimValue(v);
    if (v == "attack") {
      r.trigger = Trigger::Attack;
    } else if (v == "release" || v == "release_key") {
      r.trigger = Trigger::Release;
    } else if (v == "first") {
      r.trigger = Trigger::First;
    } else if (v == "legato") {
      r.trigger = Trigger::Legato;
    } else {
      return false;
    }
    return true;
  };
  t["pitch_keycenter"] = [](RegionDesc& r, const int*, std::string_view v) {
    if (trimValue(v) == "sample") {
      // -1 sends finish to the sample's own root key, and to 60 if the sample has none.
      r.pitchKeycenter = -1;
      return true;
    }
    return parseKey(v, r.pitchKeycenter);
  };
  t["pitch_keytrack"] = floatField(&RegionDesc::pitchKeytrack, -1200, 1200);
  t["pitch_veltrack"] = floatField(&RegionDesc::pitchVeltrack, -kMaxCents, kMaxCents);
  t["pitch_random"] = floatField(&RegionDesc::pitchRandom, 0, kMaxCents);
  t["transpose"] = intField(&RegionDesc::transpose, -127, 127);
  t["tune"] = floatField(&RegionDesc::tune, -9600, 9600);
  t["pitch"] = floatField(&RegionDesc::tune, -9600, 9600);
  addCc(t, "tune", &RegionDesc::tuneCc, 0, -kMaxCents, kMaxCents);
  addCc(t, "pitch", &RegionDesc::tuneCc, 0, -kMaxCents, kMaxCents);
  t["bend_up"] = intField(&RegionDesc::bendUp, -9600, 9600);
  t["bend_down"] = intField(&RegionDesc::bendDown, -9600, 9600);
  t["volume"] = floatField(&RegionDesc::volume, -144, 48);
  t["global_volume"] = floatField(&RegionDesc::globalVolume, -144, 48);
  t["master_volume"] = floatField(&RegionDesc::masterVolume, -144, 48);
  t["group_volume"] = floatField(&RegionDesc::groupVolume, -144, 48);
  addCc(t, "volume", &RegionDesc::volumeCc, 0, -144, 48);
  t["amplitude"] = floatField(&RegionDesc::amplitude, 0, 10000);
  addCc(t, "amplitude", &RegionDesc::amplitudeCc, 0, -10000, 10000);
  t["gain_ccN"] = [](RegionDesc& r, const int* n, std::string_view v) {
    float f;
    if (!validCc(n[0]) || !parseFloat(v, f, -144, 48)) return false;
    ccEntry(r.gainCc, n[0]).amount = f;
    return true;
  };
  // Copies the setter into a second key. Inserting may rehash the map, but references to its
  // elements survive that.
  t["gain_onccN"] = t["gain_ccN"];
  t["pan"] = floatField(&RegionDesc::pan, -100, 100);
  addCc(t, "pan", &RegionDesc::panCc, 0, -200, 200);
  t["width"] = floatField(&RegionDesc::width, -100, 100);
  addCc(t, "width", &RegionDesc::widthCc, 0, -200, 200);
  t["phase"] = [](RegionDesc& r, const int*, std::string_view v) {
    v = trimValue(v);
    if (v != "normal" && v != "invert") return false;
    r.invertPhase = v == "invert";
    return true;
  };
  t["amp_veltrack"] = floatField(&RegionDesc::ampVeltrack, -100, 100);
  addCc(t, "amp_veltrack", &RegionDesc::ampVeltrackCc, 0, -200, 200);
  t["amp_keytrack"] = floatField(&RegionDesc::ampKeytrack, -96, 12);
  t["amp_keycenter"] = keyField(&RegionDesc::ampKeycenter);
  t["amp_random"] = floatField(&RegionDesc::ampRandom, 0, 24);
  // The number is the velocity: amp_velcurve_64=0.5 adds the point 64, 0.5, and naming 64 again
  // replaces its value, so no velocity gets two points here.
  t["amp_velcurve_N"] = [](RegionDesc& r, const int* n, std::string_view v) {
    float f;
    if (n[0] < 0 || n[0] > 127 || !parseFloat(v, f, 0, 1)) return false;
    auto it = std::find_if(r.ampVelcurve.begin(), r.ampVelcurve.end(),
                           [vel = n[0]](const auto& p) { return p.first == vel; });
    if (it != r.ampVelcurve.end()) {
      it->second = f;
    } else {
      r.ampVelcurve.emplace_back(n[0], f);
    }
    return true;
  };

  addEnvelope(t, "ampeg_", &RegionDesc::ampeg, nullptr, 100);
  addEnvelope(t, "fileg_", &RegionDesc::fileg, &RegionDesc::filegUsed, 100);
  addEnvelope(t, "pitcheg_", &RegionDesc::pitcheg, &RegionDesc::pitchegUsed, 100);
  addClassicLfo(t, "amplfo_", &RegionDesc::amplfo, &LfoDesc::volume, &LfoDesc::volumeCc, 10);
  addClassicLfo(t, "fillfo_", &RegionDesc::fillfo, &LfoDesc::cutoff, &LfoDesc::cutoffCc, 1200);
  addClassicLfo(t, "pitchlfo_", &RegionDesc::pitchlfo, &LfoDesc::pitch, &LfoDesc::pitchCc, 1200);
  addNumberedLfos(t);
  addFilters(t);
  addEq(t);
  addCrossfades(t);

  t["delay"] = floatField(&RegionDesc::delay, 0, kMaxSeconds);
  t["delay_random"] = floatField(&RegionDesc::delayRandom, 0, kMaxSeconds);
  addCc(t, "delay", &RegionDesc::delayCc, 0, -kMaxSeconds, kMaxSeconds);
  t["offset"] = framesField(&RegionDesc::offset, 0);
  t["offset_random"] = framesField(&RegionDesc::offsetRandom, 0);
  t["offset_ccN"] = [](RegionDesc& r, const int* n, std::string_view v) {
    float f;
    if (!validCc(n[0]) || !parseFloat(v, f, -kMaxFrames, kMaxFrames)) return false;
    ccEntry(r.offsetCc, n[0]).amount = f;
    return true;
  };
  t["offset_onccN"] = t["offset_ccN"];
  t["end"] = framesField(&RegionDesc::end, -1);
  // A refused word leaves the mode as it was; while it is Unset, the sample's own loop decides.
  t["loop_mode"] = [](RegionDesc& r, const int*, std::string_view v) {
    v = trimValue(v);
    if (v == "no_loop") {
      r.loopMode = LoopMode::NoLoop;
    } else if (v == "one_shot") {
      r.loopMode = LoopMode::OneShot;
    } else if (v == "loop_continuous") {
      r.loopMode = LoopMode::LoopContinuous;
    } else if (v == "loop_sustain") {
      r.loopMode = LoopMode::LoopSustain;
    } else {
      return false;
    }
    return true;
  };
  t["loop_start"] = framesField(&RegionDesc::loopStart, 0);
  t["loop_end"] = framesField(&RegionDesc::loopEnd, 0);
  t["loop_count"] = intField(&RegionDesc::loopCount, 0, 1000000);
  // Groups are 64-bit numbers, so this calls parseInt rather than intField; the limit of 1e15
  // keeps them exact in the double they pass through.
  t["group"] = [](RegionDesc& r, const int*, std::string_view v) {
    return parseInt(v, r.group, -1e15, 1e15);
  };
  t["off_by"] = [](RegionDesc& r, const int*, std::string_view v) {
    return parseInt(v, r.offBy, -1e15, 1e15);
  };
  t["off_mode"] = [](RegionDesc& r, const int*, std::string_view v) {
    v = trimValue(v);
    if (v == "fast") {
      r.offMode = OffMode::Fast;
    } else if (v == "normal") {
      r.offMode = OffMode::Normal;
    } else if (v == "time") {
      r.offMode = OffMode::Time;
    } else {
      return false;
    }
    return true;
  };
  t["off_time"] = floatField(&RegionDesc::offTime, 0, kMaxSeconds);
  t["polyphony"] = intField(&RegionDesc::polyphony, 0, 100000);
  t["note_polyphony"] = intField(&RegionDesc::notePolyphony, 0, 100000);
  t["rt_decay"] = floatField(&RegionDesc::rtDecay, 0, 200);
  t["sustain_cc"] = intField(&RegionDesc::sustainCc, 0, 127);

  t["loccN"] = [](RegionDesc& r, const int* n, std::string_view v) {
    return ccRange(r.ccRanges, n[0], true, v);
  };
  t["hiccN"] = [](RegionDesc& r, const int* n, std::string_view v) {
    return ccRange(r.ccRanges, n[0], false, v);
  };
  // These ranges make the region start from a controller, and indexRegions then keeps it out of
  // the key lists.
  t["on_loccN"] = [](RegionDesc& r, const int* n, std::string_view v) {
    return ccRange(r.onCcRanges, n[0], true, v);
  };
  t["on_hiccN"] = [](RegionDesc& r, const int* n, std::string_view v) {
    return ccRange(r.onCcRanges, n[0], false, v);
  };

  t["sw_lokey"] = keyField(&RegionDesc::swLokey);
  t["sw_hikey"] = keyField(&RegionDesc::swHikey);
  t["sw_last"] = keyField(&RegionDesc::swLast);
  t["sw_lolast"] = keyField(&RegionDesc::swLolast);
  t["sw_hilast"] = keyField(&RegionDesc::swHilast);
  t["sw_default"] = keyField(&RegionDesc::swDefault);
  t["sw_label"] = accepted;
  t["label_ccN"] = accepted;
  t["label_keyN"] = accepted;
  t["region_label"] = accepted;
  t["group_label"] = accepted;
  t["master_label"] = accepted;
  t["global_label"] = accepted;
  return t;
}

// Older spellings that real instruments still use.
std::string_view canonicalName(std::string_view name) {
  // Runs before the numbers are cut out, so it compares whole names and suits only opcodes without
  // numbers.
  if (name == "loopmode") return "loop_mode";
  if (name == "loopstart") return "loop_start";
  if (name == "loopend") return "loop_end";
  if (name == "offby") return "off_by";
  if (name == "polyphony_group") return "group";
  return name;
}

}  // namespace

// Turns eq1_gain_oncc7 into eqN_gain_onccN with the numbers 1 and 7, in the order they stand in
// the name. When it returns false, out is only partly filled and must not be used.
bool splitOpcodeName(std::string_view name, OpcodeName& out) {
  out = OpcodeName{};
  out.pattern.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const char c = name[i];
    if (c < '0' || c > '9') {
      out.pattern += c;
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9') ++end;
    std::string_view digits = name.substr(i, end - i);
    // The "2" of "vel2attack" is part of the word, not a number.
    if (digits == "2" && std::string_view(out.pattern).ends_with("vel")) {
      out.pattern += '2';
      i = end;
      continue;
    }
    // Six digits reach at most 999999, which fits an int, so from_chars below cannot overflow; the
    // count check keeps a name to kMaxNameNumbers numbers.
    if (out.count == kMaxNameNumbers || digits.size() > 6) return false;
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    out.numbers[out.count++] = value;
    out.pattern += 'N';
    i = end;
  }
  return true;
}

ApplyResult applyOpcode(RegionDesc& region, std::string_view name, std::string_view value) {
  // Built on the first call, which the language makes thread-safe for a static local, and only
  // read after that.
  static const Table table = makeTable();
  OpcodeName split;
  if (!splitOpcodeName(canonicalName(name), split)) return ApplyResult::Unknown;
  auto it = table.find(split.pattern);
  if (it == table.end()) return ApplyResult::Unknown;
  // Bad numbers in the name count as a bad value too: eq0_gain finds its entry, and the setter
  // refuses it.
  return it->second(region, split.numbers, value) ? ApplyResult::Applied : ApplyResult::BadValue;
}

bool parseNumber(std::string_view text, double& out) {
  return parseDouble(text, out);
}

int parseNote(std::string_view text) {
  text = trimValue(text);
  if (text.empty()) return -1;
  char c = text.front();
  if ((c >= '0' && c <= '9') || c == '-' || c == '+') {
    std::int64_t v;
    // The wide limits keep parseInt from clamping into range, so 200 is refused here and not
    // turned into 127.
    if (!parseInt(text, v, -1e9, 1e9) || v < 0 || v > 127) return -1;
    return static_cast<int>(v);
  }
  static constexpr int kSemitones[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  c = static_cast<char>(c | 0x20);
  if (c < 'a' || c > 'g') return -1;
  int semitone = kSemitones[c - 'a'];
  text.remove_prefix(1);
  if (!text.empty() && text.front() == '#') {
    ++semitone;
    text.remove_prefix(1);
  } else if (!text.empty() && text.front() == 'b') {
    // The first letter is gone by now, so a b here is a flat: bb3 is B flat, 11 - 1 = 10 semitones
    // above c.
    --semitone;
    text.remove_prefix(1);
  }
  int octave = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), octave);
  // The octave is required and must end the text, so "c" and "c4x" are refused.
  if (ec != std::errc() || ptr != text.data() + text.size()) return -1;
  if (octave < -1 || octave > 9) return -1;
  // Octave -1 starts at 0: c4 is (4 + 1) * 12 + 0 = 60, g9 is 127, and cb4 is 59. Sharps and flats
  // can step past the ends, as g#9 = 128 and cb-1 = -1 do, hence the check.
  int note = (octave + 1) * 12 + semitone;
  return note >= 0 && note <= 127 ? note : -1;
}

}  // namespace quorel::audio::sfz
