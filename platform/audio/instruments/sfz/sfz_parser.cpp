/*
 * Turns SFZ text into a flat list of region descriptions, controller starting values and curves,
 * in one pass over the characters. scan() finds the tokens, header() switches the level and copies
 * inherited values down, and opcode() writes into the current level. An included file is parsed in
 * place by the same Parser, so its defines, level and default path stay in force after it. Bad
 * opcodes are logged and passed over, while the first failure ends the parse and leaves just its
 * message. finish() comes last, because it stores the region still open and moves the results out.
 */
#include "platform/audio/instruments/sfz/sfz_parser.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>
#include <unordered_set>
#include <utility>

namespace quorel::audio::sfz {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxIncludeDepth = 32;

// A #define's value is expanded when it is defined, so each definition may
// double the one before it: a few hundred bytes of nested definitions would
// grow into gigabytes. What expansion adds over a whole parse is bounded by
// the bytes read (all included files), times this factor, plus a floor that
// small files with long paths never reach.
constexpr std::size_t kExpansionFactor = 16;
// For a single file of 1000 bytes the limit is 1048576 + 16 * 1000 = 1064576 bytes of inserted
// text.
constexpr std::size_t kExpansionFloor = std::size_t{1} << 20;

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
// '$' counts as a name character so that valueEnd() also sees an opcode whose name holds a
// #define, as in "lokey=36 $X=5".
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

std::string slashes(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

// Only regular files of a sane size: an #include of a device or a fifo must
// not hang the load.
bool readFile(const fs::path& file, std::string& out) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return false;
  auto size = fs::file_size(file, ec);
  if (ec || size > kMaxFileBytes) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  out.resize(static_cast<std::size_t>(size));
  in.read(out.data(), static_cast<std::streamsize>(size));
  // The file may have shrunk since its size was taken; keep just the bytes that arrived. Such a
  // short read sets the stream's eof and fail bits but not bad(), so it still succeeds.
  out.resize(static_cast<std::size_t>(in.gcount()));
  return !in.bad();
}

// The header the scan stands under. None, before the first header, takes opcodes as Global does,
// but a later <global> clears them. Control, Curve and Skipped have no RegionDesc to write to.
enum class Level { None, Control, Global, Master, Group, Region, Curve, Skipped };

// Serves one parse: it keeps a reference to the caller's log function, which must outlive it, and
// finish() empties it.
class Parser {
 public:
  Parser(const fs::path& root, const LogLine& warn) : warn_(warn) { rootDir_ = root.parent_path(); }

  bool parseFile(const fs::path& file) {
    std::string text;
    if (!readFile(file, text)) return fail(file.string() + ": cannot read the file");
    return parseText(text, file);
  }

  // stack_ holds the files open now, not all those seen, so one file may be included twice in a
  // row but not from within itself. The canonical path makes a/../b.sfz and b.sfz compare equal,
  // and it also works for a path that does not exist on disk.
  bool parseText(std::string_view text, const fs::path& file) {
    std::error_code ec;
    fs::path key = fs::weakly_canonical(file, ec);
    if (ec) key = file;
    if (std::find(stack_.begin(), stack_.end(), key) != stack_.end()) {
      return fail(file.string() + ": #include cycle");
    }
    if (stack_.size() >= kMaxIncludeDepth)
      return fail(file.string() + ": #include nested too deep");
    stack_.push_back(key);
    expansionLimit_ += text.size() * kExpansionFactor;
    bool ok = scan(text, file);
    stack_.pop_back();
    return ok;
  }

  // A region is stored when the next header arrives. The last one has no header after it, so it
  // would be lost without this flush.
  ParseResult finish() {
    flushRegion();
    ParseResult result;
    result.ok = error_.empty();
    result.error = std::move(error_);
    if (result.ok) {
      result.regions = std::move(regions_);
      result.initialCc = ccValues_;
      result.curves = std::move(curves_);
    }
    return result;
  }

 private:
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  void warnAt(std::string_view text, std::size_t pos, const fs::path& file,
              const std::string& what) {
    if (!warn_) return;
    auto line = 1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n');
    warn_(file.string() + ":" + std::to_string(line) + ": " + what);
  }

  // Replaces each $NAME by its #define, the longest defined name first.
  // Nothing once the parse's expansion budget is spent: the file is refused.
  std::optional<std::string> expand(std::string_view s, std::string_view text, std::size_t pos,
                                    const fs::path& file) {
    if (s.find('$') == std::string_view::npos || defines_.empty()) return std::string(s);
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
      if (s[i] == '$') {
        const std::pair<std::string, std::string>* best = nullptr;
        // With $A defined as 6 and $AB as 7, "$ABC" becomes "7C". A '$' that starts no defined
        // name is copied as it stands.
        for (const auto& d : defines_) {
          if (s.substr(i).starts_with(d.first) && (!best || d.first.size() > best->first.size())) {
            best = &d;
          }
        }
        if (best) {
          // Charged before the text is appended, so output past the limit is not built. The
          // inserted value is not searched again, since it was expanded when defined.
          expanded_ += best->second.size();
          if (expanded_ > expansionLimit_) {
            auto line =
                1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n');
            fail(file.string() + ":" + std::to_string(line) + ": #define expansion grows past " +
                 std::to_string(expansionLimit_) + " bytes");
            return std::nullopt;
          }
          out += best->second;
          i += best->first.size();
          continue;
        }
      }
      out += s[i++];
    }
    return out;
  }

  // Returns false just when the whole parse must stop; malformed text is logged and stepped over.
  // Every branch has to move i forward, also after an error, or the loop would not end. Positions
  // passed on index this text, as warnAt() counts its newlines up to them.
  bool scan(std::string_view text, const fs::path& file) {
    const std::size_t n = text.size();
    std::size_t i = 0;
    if (text.starts_with("\xEF\xBB\xBF")) i = 3;
    while (i < n) {
      char c = text[i];
      if (isSpace(c)) {
        ++i;
      } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
        i = text.find('\n', i);
        if (i == std::string_view::npos) i = n;
      } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
        std::size_t close = text.find("*/", i + 2);
        i = close == std::string_view::npos ? n : close + 2;
      } else if (c == '<') {
        std::size_t close = text.find_first_of(">\n", i + 1);
        if (close == std::string_view::npos || text[close] != '>') {
          warnAt(text, i, file, "malformed header");
          i = close == std::string_view::npos ? n : close;
          continue;
        }
        header(trim(text.substr(i + 1, close - i - 1)), text, i, file);
        i = close + 1;
      } else if (c == '#') {
        std::size_t start = i++;
        while (i < n && isNameChar(text[i])) ++i;
        std::string_view directive = text.substr(start + 1, i - start - 1);
        if (directive == "define") {
          // The declarators run left to right, so name takes the first token and value the second.
          // token() does not cross a line end, so a #define without a value gets an empty one.
          std::string_view name = token(text, i), value = token(text, i);
          if (name.size() < 2 || name.front() != '$') {
            warnAt(text, start, file, "malformed #define");
          } else {
            auto expanded = expand(value, text, start, file);
            if (!expanded) return false;
            define(std::string(name), std::move(*expanded));
          }
        } else if (directive == "include") {
          while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
          std::size_t close =
              i < n && text[i] == '"' ? text.find_first_of("\"\n", i + 1) : std::string_view::npos;
          if (close == std::string_view::npos || text[close] != '"') {
            warnAt(text, start, file, "malformed #include");
            continue;
          }
          auto expanded = expand(text.substr(i + 1, close - i - 1), text, start, file);
          if (!expanded) return false;
          std::string name = slashes(*expanded);
          i = close + 1;
          if (!include(name, text, start, file)) return false;
        } else {
          warnAt(text, start, file, "unknown directive #" + std::string(directive));
          i = text.find('\n', i);
          if (i == std::string_view::npos) i = n;
        }
      } else {
        std::size_t start = i;
        while (i < n && !isSpace(text[i]) && text[i] != '=' && text[i] != '<') ++i;
        if (i >= n || text[i] != '=') {
          warnAt(text, start, file,
                 "expected opcode=value, got \"" +
                     std::string(text.substr(start, std::min<std::size_t>(i - start, 40))) + "\"");
          if (i == start) ++i;
          continue;
        }
        auto name = expand(text.substr(start, i - start), text, start, file);
        std::size_t valueStart = ++i;
        // The end is sought in the raw text, before expansion, so nothing inside a #define's value
        // can cut the opcode short or start another.
        i = valueEnd(text, i);
        auto value = name ? expand(text.substr(valueStart, i - valueStart), text, start, file)
                          : std::nullopt;
        if (!value) return false;
        opcode(*name, trim(*value), text, start, file);
      }
    }
    return true;
  }

  // One whitespace-delimited token, for #define.
  static std::string_view token(std::string_view text, std::size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < text.size() && !isSpace(text[i])) ++i;
    return text.substr(start, i - start);
  }

  // A value runs to the end of the line, a comment, a header, a directive or
  // the next "name=", so that sample paths may hold spaces.
  static std::size_t valueEnd(std::string_view text, std::size_t i) {
    const std::size_t n = text.size();
    for (; i < n; ++i) {
      char c = text[i];
      if (c == '\n' || c == '\r' || c == '<') return i;
      if (c == '/' && i + 1 < n && (text[i + 1] == '/' || text[i + 1] == '*')) return i;
      if (c == ' ' || c == '\t') {
        std::size_t m = i;
        while (m < n && (text[m] == ' ' || text[m] == '\t')) ++m;
        std::string_view rest = text.substr(m);
        if (rest.starts_with("#define") || rest.starts_with("#include")) return i;
        std::size_t k = m;
        while (k < n && isNameChar(text[k])) ++k;
        if (k > m && k < n && text[k] == '=') return i;
      }
    }
    return n;
  }

  void define(std::string name, std::string value) {
    for (auto& d : defines_) {
      if (d.first == name) {
        d.second = std::move(value);
        return;
      }
    }
    defines_.emplace_back(std::move(name), std::move(value));
  }

  bool include(const std::string& name, std::string_view text, std::size_t pos,
               const fs::path& file) {
    // Relative to the including file first; real instruments also name
    // includes relative to the top file's folder.
    fs::path candidate = file.parent_path() / name;
    std::error_code ec;
    if (!fs::is_regular_file(candidate, ec)) {
      fs::path fromRoot = rootDir_ / name;
      // When neither place has the file, candidate stays the first one, and the error message
      // names that path.
      if (fs::is_regular_file(fromRoot, ec)) candidate = fromRoot;
    }
    std::string content;
    if (!readFile(candidate, content)) {
      auto line =
          1 + std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(pos), '\n');
      return fail(file.string() + ":" + std::to_string(line) + ": cannot read the included file " +
                  candidate.string());
    }
    return parseText(content, candidate);
  }

  // The open region belongs to the level being left, so it is flushed first. Inheritance works by
  // copying: a region starts as group_, which already holds the global and master values. A new
  // <global> or <master> therefore also resets the levels below it, or later regions would inherit
  // from an old group.
  void header(std::string_view name, std::string_view text, std::size_t pos, const fs::path& file) {
    flushRegion();
    if (name == "control") {
      level_ = Level::Control;
    } else if (name == "global") {
      level_ = Level::Global;
      global_ = RegionDesc{};
      master_ = group_ = global_;
    } else if (name == "master") {
      level_ = Level::Master;
      master_ = group_ = global_;
    } else if (name == "group") {
      level_ = Level::Group;
      group_ = master_;
    } else if (name == "region") {
      level_ = Level::Region;
      region_ = group_;
    } else if (name == "curve") {
      // Curves are numbered 0..255: more headers than that can only repeat.
      if (curves_.size() < 1024) {
        level_ = Level::Curve;
        curves_.push_back({});
      } else {
        level_ = Level::Skipped;
      }
    } else {
      level_ = Level::Skipped;
      if (warnedHeaders_.insert(std::string(name)).second) {
        warnAt(text, pos, file, "header <" + std::string(name) + "> is not supported, skipped");
      }
    }
  }

  void flushRegion() {
    // The sample may be inherited: one named in <group> is enough for each region under it. A
    // region with no sample at all is dropped without a warning.
    if (level_ == Level::Region && !region_.sample.empty()) {
      regions_.push_back(std::move(region_));
    }
    if (level_ == Level::Region) region_ = group_;
  }

  // The levels an opcode lands on: its own and those below it, which were
  // just copied from it at its header and have not been written since.
  int targets(RegionDesc* out[3]) {
    switch (level_) {
      case Level::None:
      // Regions are copied from group_ alone, so a global opcode must be written to all three
      // levels to reach them. Index 0 is the level whose result opcode() reports.
      case Level::Global:
        out[0] = &global_, out[1] = &master_, out[2] = &group_;
        return 3;
      case Level::Master:
        out[0] = &master_, out[1] = &group_;
        return 2;
      case Level::Group:
        out[0] = &group_;
        return 1;
      case Level::Region:
        out[0] = &region_;
        return 1;
      default:
        return 0;
    }
  }

  // The order of the tests decides where a name is valid. default_path works at every level but
  // Skipped, inside <curve> the other names go to curveOpcode(), and controller values and key
  // offsets are taken at any remaining level.
  void opcode(const std::string& name, std::string_view value, std::string_view text,
              std::size_t pos, const fs::path& file) {
    if (level_ == Level::Skipped) return;
    if (name == "default_path") {
      defaultPath_ = slashes(value);
      return;
    }
    if (level_ == Level::Curve) {
      curveOpcode(name, value, text, pos, file);
      return;
    }
    if (name.starts_with("set_cc") || name.starts_with("set_hdcc") ||
        name.starts_with("set_realcc")) {
      // A controller's starting value (0..127, or 0..1 for set_hdcc and set_realcc).
      const bool hd = name[4] != 'c';
      int cc = -1;
      std::string_view digits = std::string_view(name).substr(name[4] == 'c'   ? 6
                                                              : name[4] == 'h' ? 8
                                                                               : 10);
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cc);
      double v;
      if (ec != std::errc() || ptr != digits.data() + digits.size() || cc < 0 || cc > 127 ||
          !parseNumber(value, v)) {
        warnAt(text, pos, file, "bad controller opcode " + name);
        return;
      }
      // set_cc7=100 stores 100 / 127 = 0.787 and set_hdcc7=0.5 stores 0.5; values outside the
      // range are clamped.
      ccValues_[cc] = static_cast<float>(std::clamp(hd ? v : v / 127.0, 0.0, 1.0));
      return;
    }
    if (name == "note_offset" || name == "octave_offset") {
      double offset;
      if (!parseNumber(value, offset)) {
        warnAt(text, pos, file, "bad value for " + name);
        return;
      }
      (name == "note_offset" ? noteOffset_ : octaveOffset_) =
          static_cast<int>(std::lround(std::clamp(offset, -127.0, 127.0)));
      return;
    }
    // value is only a view and may be pointed at this string, so it must live until applyOpcode()
    // has run; the same goes for resolved below.
    std::string shifted;
    if ((noteOffset_ != 0 || octaveOffset_ != 0) &&
        (name == "key" || name == "lokey" || name == "hikey" || name == "pitch_keycenter")) {
      // The control header's offsets move every key the file names.
      int note = parseNote(value);
      // With note_offset=2 and octave_offset=-1, key=60 becomes 60 + 2 - 12 = 50. A value for
      // which parseNote() gives a negative result goes on unchanged.
      if (note >= 0) {
        shifted = std::to_string(std::clamp(note + noteOffset_ + 12 * octaveOffset_, 0, 127));
        value = shifted;
      }
    }
    RegionDesc* levels[3];
    int count = targets(levels);
    if (count == 0) {
      warnUnknown(name, text, pos, file);
      return;
    }
    std::string resolved;
    if (name == "sample") {
      std::string path = slashes(value);
      // A name starting with '*' is no file path and stays as written. Others are joined to the
      // default path in force now and to the top file's folder, even inside an include: for
      // /lib/inst/a.sfz with default_path=../Samples/, C4.wav becomes /lib/Samples/C4.wav.
      if (!path.empty() && path.front() != '*') {
        fs::path p = fs::path(defaultPath_) / path;
        if (p.is_relative()) p = rootDir_ / p;
        path = p.lexically_normal().string();
      }
      value = resolved = std::move(path);
    }
    // The lower levels are written first and their results ignored, so that a bad opcode is logged
    // once and not once per level.
    for (int i = 1; i < count; ++i) applyOpcode(*levels[i], name, value);
    switch (applyOpcode(*levels[0], name, value)) {
      case ApplyResult::Applied:
        break;
      case ApplyResult::Unknown:
        warnUnknown(name, text, pos, file);
        break;
      case ApplyResult::BadValue:
        warnAt(text, pos, file,
               "bad value \"" + std::string(value.substr(0, 40)) + "\" for " + name);
        break;
    }
  }

  // <curve>: curve_index=N and the points vNNN=value.
  void curveOpcode(const std::string& name, std::string_view value, std::string_view text,
                   std::size_t pos, const fs::path& file) {
    // There is a last curve here, because header() enters Level::Curve just after adding one.
    CurveDesc& curve = curves_.back();
    double v;
    if (!parseNumber(value, v)) {
      warnAt(text, pos, file, "bad value \"" + std::string(value.substr(0, 40)) + "\" for " + name);
      return;
    }
    if (name == "curve_index") {
      curve.index = static_cast<int>(std::clamp(v, 0.0, 255.0));
      return;
    }
    int point = -1;
    if (name.size() > 1 && name[0] == 'v') {
      auto [ptr, ec] = std::from_chars(name.data() + 1, name.data() + name.size(), point);
      if (ec != std::errc() || ptr != name.data() + name.size()) point = -1;
    }
    if (point < 0 || point > 127) {
      warnUnknown(name, text, pos, file);
      return;
    }
    // Points stay in file order and repeated ones count too; after 128 the rest are dropped
    // without a warning.
    if (curve.points.size() < 128) curve.points.emplace_back(point, static_cast<float>(v));
  }

  void warnUnknown(const std::string& name, std::string_view text, std::size_t pos,
                   const fs::path& file) {
    if (warnedOpcodes_.insert(name).second) warnAt(text, pos, file, "unknown opcode " + name);
  }

  const LogLine& warn_;
  fs::path rootDir_;
  std::vector<fs::path> stack_;
  std::vector<std::pair<std::string, std::string>> defines_;
  std::size_t expanded_ = 0, expansionLimit_ = kExpansionFloor;
  std::unordered_set<std::string> warnedOpcodes_, warnedHeaders_;
  std::string defaultPath_;
  int noteOffset_ = 0, octaveOffset_ = 0;
  // -1 marks a controller the file gives no value. It cannot be mistaken for a set one, as those
  // are clamped to 0..1.
  std::array<float, 128> ccValues_ = [] {
    std::array<float, 128> values;
    values.fill(-1.0f);
    return values;
  }();
  std::vector<CurveDesc> curves_;
  std::string error_;
  Level level_ = Level::None;
  RegionDesc global_, master_, group_, region_;
  // A deque grows without moving what it holds: large instruments have
  // tens of thousands of regions.
  std::deque<RegionDesc> regions_;
};

}  // namespace

ParseResult parseSfzFile(const std::filesystem::path& file, const LogLine& warn) {
  Parser parser(file, warn);
  // The result needs no check here: a failure is kept in error_, and finish() reports it.
  parser.parseFile(file);
  return parser.finish();
}

ParseResult parseSfzText(std::string_view text, const std::filesystem::path& file,
                         const LogLine& warn) {
  Parser parser(file, warn);
  parser.parseText(text, file);
  return parser.finish();
}

}  // namespace quorel::audio::sfz
