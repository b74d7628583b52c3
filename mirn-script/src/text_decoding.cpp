// WHATWG decoders for the script encodings and the detection of a script's encoding.
//
// Every decoder is a template over a sink that receives ASCII runs and code points, so the same
// code both writes UTF-8 text and gathers the statistics of the detection tests without building
// a string.
#include "mirn/script/text_decoding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "decoding.hpp"
#include "encoding_tables.hpp"
#include "mirn/base/utf16.hpp"
#include "mirn/base/utf8.hpp"

namespace mirn::script {
namespace {

using detail::kEucKr;
using detail::kEucKrSize;
using detail::kGb18030;
using detail::kGb18030Ranges;
using detail::kGb18030RangesSize;
using detail::kGb18030Size;
using detail::kJis0208;
using detail::kJis0208Size;
using detail::kWindows1251;

constexpr char32_t kReplacement = base::kReplacementChar;

// Number of ASCII bytes at the start of [p, end), looked at eight bytes at a time.
inline std::size_t ascii_run(const std::uint8_t* p, const std::uint8_t* end) {
  const std::uint8_t* q = p;
  if (q == end || *q >= 0x80) {
    return 0;
  }
  while (end - q >= 8) {
    std::uint64_t word;
    std::memcpy(&word, q, 8);
    const std::uint64_t high = word & 0x8080808080808080ULL;
    if (high != 0) {
      if constexpr (std::endian::native == std::endian::little) {
        return static_cast<std::size_t>(q - p) +
               static_cast<std::size_t>(std::countr_zero(high) / 8);
      } else {
        return static_cast<std::size_t>(q - p) +
               static_cast<std::size_t>(std::countl_zero(high) / 8);
      }
    }
    q += 8;
  }
  while (q < end && *q < 0x80) {
    ++q;
  }
  return static_cast<std::size_t>(q - p);
}

// One UTF-8 step at a non-ASCII byte: the character and its length, or, for a malformed
// sequence, U+FFFD and the length of its maximal invalid subpart (the bytes one U+FFFD stands
// for, as WHATWG's decoder counts them).
struct Utf8Step {
  char32_t code_point;
  std::size_t length;
  bool malformed;
};

inline Utf8Step utf8_step(const std::uint8_t* p, const std::uint8_t* end) {
  const auto [cp, length] = base::decode_utf8(
      std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
  // The base gives U+FFFD for a malformed sequence; only EF BF BD is that character itself.
  const bool malformed = cp == base::kReplacementChar &&
                         !(length == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD);
  return {cp, length, malformed};
}

// Whether a malformed step is a sequence that the end of the input cut short.
inline bool cut_by_end(const std::uint8_t* p, const std::uint8_t* end, const Utf8Step& step) {
  return p + step.length == end && base::utf8_sequence_length(*p) > step.length;
}

// Appends the decoders' output to a text reserved for the worst case (every decoder here turns
// one input byte into at most three bytes of UTF-8), so appending never reallocates.
struct Utf8Writer {
  std::string& out;

  void ascii(const std::uint8_t* p, std::size_t n) {
    out.append(reinterpret_cast<const char*>(p), n);
  }
  void put(char32_t cp) { base::append_utf8(out, cp); }
};

template <class Fill>
std::string write_utf8(std::size_t input_size, Fill&& fill) {
  std::string text;
  text.reserve(input_size * 3);
  Utf8Writer writer{text};
  fill(writer);
  // The worst-case reservation can be far larger than the text; give large slack back.
  if (text.capacity() - text.size() > text.size() / 4 + 4096) {
    text.shrink_to_fit();
  }
  return text;
}

// The decoders return true when some malformed sequence became U+FFFD. With `cut_off` the
// input is a sample that the text continues past: a character left incomplete at its very end is
// dropped instead of being malformed.

// A decoder's output: its sink, and whether some malformed sequence became U+FFFD.
template <class Sink>
struct DecodeOutput {
  Sink& sink;
  bool errors = false;

  // The ASCII run at `p`, if any, copied to the sink and stepped over.
  bool take_ascii(const std::uint8_t*& p, const std::uint8_t* end) {
    const std::size_t run = ascii_run(p, end);
    if (run == 0) return false;
    sink.ascii(p, run);
    p += run;
    return true;
  }
  void put(char32_t cp) { sink.put(cp); }
  void fail() {
    sink.put(kReplacement);
    errors = true;
  }
  // A sequence the end of the input cut short: one error, unless the input is a sample.
  void fail_at_end(bool cut_off) {
    if (!cut_off) fail();
  }
  // A lead and trail byte whose code point is `cp`, or none (0): then U+FFFD, and an ASCII
  // trail byte is read again. The bytes taken.
  std::size_t pair(char32_t cp, unsigned trail) {
    if (cp != 0) {
      sink.put(cp);
      return 2;
    }
    fail();
    return trail < 0x80 ? 1 : 2;
  }
};

template <class Sink>
bool decode_utf8(const std::uint8_t* p, const std::uint8_t* end, bool cut_off, Sink& sink) {
  DecodeOutput<Sink> out{sink};
  while (p < end) {
    if (out.take_ascii(p, end)) continue;
    const Utf8Step step = utf8_step(p, end);
    if (step.malformed && cut_off && cut_by_end(p, end, step)) {
      break;
    }
    out.put(step.code_point);
    out.errors |= step.malformed;
    p += step.length;
  }
  return out.errors;
}

// Not base::append_utf16_as_utf8: that one writes one U+FFFD for an unpaired lead surrogate and
// another for an odd last byte, where WHATWG's decoder reports the two together as one error.
template <base::ByteOrder Order, class Sink>
bool decode_utf16(const std::uint8_t* p, const std::uint8_t* end, bool cut_off, Sink& sink) {
  DecodeOutput<Sink> out{sink};
  char32_t lead_surrogate = 0;
  while (end - p >= 2) {
    const char32_t unit = base::utf16_unit(p, Order);
    p += 2;
    if (lead_surrogate != 0) {
      const char32_t lead = std::exchange(lead_surrogate, 0);
      if (base::is_low_surrogate(unit)) {
        out.put(0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The unpaired lead is an error; the unit after it is read afresh.
      out.fail();
    }
    if (base::is_high_surrogate(unit)) {
      lead_surrogate = unit;
    } else if (base::is_low_surrogate(unit)) {
      out.fail();
    } else {
      out.put(unit);
    }
  }
  // A pending lead surrogate and a lone last byte make one error together.
  if (lead_surrogate != 0 || p != end) out.fail_at_end(cut_off);
  return out.errors;
}

template <class Sink>
bool decode_shift_jis(const std::uint8_t* p, const std::uint8_t* end, bool cut_off, Sink& sink) {
  DecodeOutput<Sink> out{sink};
  while (p < end) {
    if (out.take_ascii(p, end)) continue;
    const unsigned lead = *p;
    if ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) {
      if (end - p < 2) {
        out.fail_at_end(cut_off);
        break;
      }
      const unsigned trail = p[1];
      char32_t cp = 0;
      if ((trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC)) {
        const unsigned pointer =
            (lead - (lead < 0xA0 ? 0x81 : 0xC1)) * 188 + trail - (trail < 0x7F ? 0x40 : 0x41);
        if (pointer >= 8836 && pointer <= 10715) {
          cp = 0xE000 - 8836 + pointer;  // user-defined area
        } else if (pointer < kJis0208Size) {
          cp = kJis0208[pointer];
        }
      }
      p += out.pair(cp, trail);
    } else if (lead >= 0xA1 && lead <= 0xDF) {
      out.put(0xFF61 - 0xA1 + lead);  // half-width katakana
      ++p;
    } else if (lead == 0x80) {
      out.put(0x80);
      ++p;
    } else {
      out.fail();
      ++p;
    }
  }
  return out.errors;
}

template <class Sink>
bool decode_euc_kr(const std::uint8_t* p, const std::uint8_t* end, bool cut_off, Sink& sink) {
  DecodeOutput<Sink> out{sink};
  while (p < end) {
    if (out.take_ascii(p, end)) continue;
    const unsigned lead = *p;
    if (lead >= 0x81 && lead <= 0xFE) {
      if (end - p < 2) {
        out.fail_at_end(cut_off);
        break;
      }
      const unsigned trail = p[1];
      char32_t cp = 0;
      if (trail >= 0x41 && trail <= 0xFE) {
        const unsigned pointer = (lead - 0x81) * 190 + (trail - 0x41);
        if (pointer < kEucKrSize) {
          cp = kEucKr[pointer];
        }
      }
      p += out.pair(cp, trail);
    } else {
      out.fail();
      ++p;
    }
  }
  return out.errors;
}

template <class Sink>
bool decode_windows_1251(const std::uint8_t* p, const std::uint8_t* end, Sink& sink) {
  DecodeOutput<Sink> out{sink};
  while (p < end) {
    if (out.take_ascii(p, end)) continue;
    out.put(kWindows1251[*p - 0x80]);
    ++p;
  }
  return false;  // every byte has a code point
}

// The code point of a four-byte gb18030 pointer, or 0 when it has none.
char32_t gb18030_ranges_code_point(std::uint32_t pointer) {
  if ((pointer > 39419 && pointer < 189000) || pointer > 1237575) {
    return 0;
  }
  if (pointer == 7457) {
    return 0xE7C7;  // moved here when A8 BC became U+1E3F
  }
  if (pointer >= 189000) {
    return 0x10000 + pointer - 189000;
  }
  const auto* const first = kGb18030Ranges;
  const auto* const last = kGb18030Ranges + kGb18030RangesSize;
  const auto* const after = std::upper_bound(
      first, last, pointer,
      [](std::uint32_t value, const detail::Gb18030Range& range) { return value < range.pointer; });
  const detail::Gb18030Range& range = *(after - 1);  // the first range starts at pointer 0
  return range.code_point + (pointer - range.pointer);
}

template <class Sink>
bool decode_gb18030(const std::uint8_t* p, const std::uint8_t* end, bool cut_off, Sink& sink) {
  DecodeOutput<Sink> out{sink};
  while (p < end) {
    if (out.take_ascii(p, end)) continue;
    const unsigned first = *p;
    if (first == 0x80) {
      out.put(0x20AC);
      ++p;
      continue;
    }
    if (first == 0xFF) {
      out.fail();
      ++p;
      continue;
    }
    // A sequence cut by the end of the input is one error.
    if (end - p < 2) {
      out.fail_at_end(cut_off);
      break;
    }
    const unsigned second = p[1];
    if (second >= 0x30 && second <= 0x39) {
      if (end - p < 3) {
        out.fail_at_end(cut_off);
        break;
      }
      const unsigned third = p[2];
      if (third < 0x81 || third > 0xFE) {
        out.fail();
        ++p;  // the second and third bytes are read again
        continue;
      }
      if (end - p < 4) {
        out.fail_at_end(cut_off);
        break;
      }
      const unsigned fourth = p[3];
      if (fourth < 0x30 || fourth > 0x39) {
        out.fail();
        ++p;  // the second, third and fourth bytes are read again
        continue;
      }
      const std::uint32_t pointer =
          (first - 0x81) * 12600 + (second - 0x30) * 1260 + (third - 0x81) * 10 + (fourth - 0x30);
      const char32_t cp = gb18030_ranges_code_point(pointer);
      if (cp != 0) {
        out.put(cp);
      } else {
        out.fail();
      }
      p += 4;
      continue;
    }
    char32_t cp = 0;
    if ((second >= 0x40 && second <= 0x7E) || (second >= 0x80 && second <= 0xFE)) {
      const unsigned pointer = (first - 0x81) * 190 + second - (second < 0x7F ? 0x40 : 0x41);
      if (pointer < kGb18030Size) {
        cp = kGb18030[pointer];
      }
    }
    p += out.pair(cp, second);
  }
  return out.errors;
}

template <class Sink>
bool decode_into(std::span<const std::uint8_t> bytes, TextEncoding encoding, Sink& sink,
                 bool cut_off = false) {
  const std::uint8_t* const p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  switch (encoding) {
    case TextEncoding::utf8:
      return decode_utf8(p, end, cut_off, sink);
    case TextEncoding::utf16le:
      return decode_utf16<base::ByteOrder::Little>(p, end, cut_off, sink);
    case TextEncoding::utf16be:
      return decode_utf16<base::ByteOrder::Big>(p, end, cut_off, sink);
    case TextEncoding::shift_jis:
      return decode_shift_jis(p, end, cut_off, sink);
    case TextEncoding::euc_kr:
      return decode_euc_kr(p, end, cut_off, sink);
    case TextEncoding::windows_1251:
      return decode_windows_1251(p, end, sink);
    case TextEncoding::gb18030:
      return decode_gb18030(p, end, cut_off, sink);
  }
  return false;
}

constexpr std::size_t kSampleSize = 32768;

// Drops a leading byte-order mark from `bytes` and returns the encoding it selects, else
// `encoding`.
TextEncoding take_bom(std::span<const std::uint8_t>& bytes, TextEncoding encoding) {
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) {
    bytes = bytes.subspan(3);
    return TextEncoding::utf8;
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) {
    bytes = bytes.subspan(2);
    return TextEncoding::utf16le;
  }
  if (bytes.size() >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) {
    bytes = bytes.subspan(2);
    return TextEncoding::utf16be;
  }
  return encoding;
}

// UTF-8 with each maximal invalid subpart replaced; true when there was one.
bool decode_utf8_lossy(std::span<const std::uint8_t> bytes, Utf8Writer& writer) {
  bool errors = false;
  std::size_t pos = 0;
  while (true) {
    const std::size_t valid = valid_utf8_prefix_length(bytes.subspan(pos));
    if (valid != 0) {
      writer.ascii(bytes.data() + pos, valid);  // copies the valid bytes as they are
    }
    pos += valid;
    if (pos == bytes.size()) {
      break;
    }
    const std::uint8_t* const p = bytes.data() + pos;
    pos += utf8_step(p, bytes.data() + bytes.size()).length;
    writer.put(kReplacement);
    errors = true;
  }
  return errors;
}

// The text of `bytes` in `encoding`, written to `writer`; true when some sequence was malformed.
bool write_decoded(std::span<const std::uint8_t> bytes, TextEncoding encoding, Utf8Writer& writer) {
  if (encoding == TextEncoding::utf8) {
    return decode_utf8_lossy(bytes, writer);
  }
  return decode_into(bytes, encoding, writer);
}

// --- detection statistics ---

bool is_cjk_ideograph(char32_t c) { return c >= 0x4E00 && c <= 0x9FFF; }
bool is_hangul_syllable(char32_t c) { return c >= 0xAC00 && c <= 0xD7A3; }

// Counts over a Shift_JIS decode (tests a and e).
struct JapaneseCounts {
  std::size_t characters = 0;
  std::size_t kana = 0;
  std::size_t half_width_katakana = 0;
  std::size_t japanese_or_cjk = 0;

  void ascii(const std::uint8_t*, std::size_t n) { characters += n; }
  void put(char32_t c) {
    ++characters;
    if ((c >= 0x3041 && c <= 0x3096) || (c >= 0x30A1 && c <= 0x30FA)) {
      ++kana;
    }
    if (c >= 0xFF61 && c <= 0xFF9F) {
      ++half_width_katakana;
    }
    if ((c >= 0x3000 && c <= 0x30FF) || is_cjk_ideograph(c)) {
      ++japanese_or_cjk;
    }
  }
};

// The Hangul syllables most frequent in Korean prose.
constexpr std::array<char32_t, 68> kFrequentHangul = {
    0xAC00, 0xAC01, 0xAC04, 0xAC19, 0xAC83, 0xAC8C, 0xACA0, 0xACE0, 0xAD6D, 0xADF8, 0xAE30, 0xAE4C,
    0xB098, 0xB0B4, 0xB108, 0xB124, 0xB155, 0xB294, 0xB2C8, 0xB2E4, 0xB370, 0xB3C4, 0xB418, 0xB4E4,
    0xB54C, 0xB77C, 0xB78C, 0xB85C, 0xB97C, 0xB9AC, 0xB9C8, 0xB9CC, 0xB9D0, 0xBA74, 0xBCF4, 0xC0AC,
    0xC0DD, 0xC11C, 0xC138, 0xC218, 0xC2B5, 0xC2DC, 0xC544, 0xC548, 0xC54C, 0xC558, 0xC5B4, 0xC5C6,
    0xC5C8, 0xC5D0, 0xC694, 0xC6B0, 0xC73C, 0xC740, 0xC744, 0xC74C, 0xC758, 0xC774, 0xC77C, 0xC785,
    0xC788, 0xC790, 0xC88B, 0xC9C0, 0xD558, 0xD55C, 0xD569, 0xD574,
};
static_assert(std::ranges::is_sorted(kFrequentHangul));

// Counts over an EUC-KR decode (test b).
struct KoreanCounts {
  std::size_t characters = 0;
  std::size_t hangul = 0;               // Y
  std::size_t cjk = 0;                  // C
  std::size_t replacements = 0;         // R
  std::size_t spaces_after_hangul = 0;  // S
  std::size_t frequent_hangul = 0;      // F
  bool previous_was_hangul = false;

  void ascii(const std::uint8_t* p, std::size_t n) {
    if (previous_was_hangul && p[0] == 0x20) {
      ++spaces_after_hangul;
    }
    characters += n;
    previous_was_hangul = false;
  }
  void put(char32_t c) {
    ++characters;
    if (c == 0x20 && previous_was_hangul) {
      ++spaces_after_hangul;
    }
    previous_was_hangul = is_hangul_syllable(c);
    if (previous_was_hangul) {
      ++hangul;
      if (std::ranges::binary_search(kFrequentHangul, c)) {
        ++frequent_hangul;
      }
    } else if (is_cjk_ideograph(c)) {
      ++cjk;
    } else if (c == kReplacement) {
      ++replacements;
    }
  }
};

// Counts over a gb18030 decode (test d).
struct ChineseCounts {
  std::size_t characters = 0;
  std::size_t cjk = 0;

  void ascii(const std::uint8_t*, std::size_t n) { characters += n; }
  void put(char32_t c) {
    ++characters;
    if (is_cjk_ideograph(c)) {
      ++cjk;
    }
  }
};

// The bytes the tests look at: at most the first kSampleSize. When the text goes on past them,
// a character the limit cuts in two is left out of the statistics rather than counted as
// malformed (it is whole in the text).
struct Sample {
  std::span<const std::uint8_t> bytes;
  bool cut_off = false;
};

// Each test decodes the way the final decode would, byte-order mark included.
template <class Counts>
bool count_decode(Sample sample, TextEncoding encoding, Counts& counts) {
  const TextEncoding used = take_bom(sample.bytes, encoding);
  return decode_into(sample.bytes, used, counts, sample.cut_off);
}

bool korean_test(Sample whole_sample) {
  const std::span<const std::uint8_t> sample = whole_sample.bytes;
  // Byte pairs in the EUC-KR Hangul rows, walked without decoding.
  std::size_t pairs = 0;
  for (std::size_t i = 0; i < sample.size();) {
    if (sample[i] >= 0x81 && i + 1 < sample.size()) {
      if (sample[i] >= 0xB0 && sample[i] <= 0xC8 && sample[i + 1] >= 0xA1 &&
          sample[i + 1] <= 0xFE) {
        ++pairs;
      }
      i += 2;
    } else {
      ++i;
    }
  }
  KoreanCounts k;
  count_decode(whole_sample, TextEncoding::euc_kr, k);
  if (k.characters == 0) {
    return false;
  }
  const std::size_t y = k.hangul;
  const std::size_t f = k.frequent_hangul;
  return y >= 3 && (k.replacements < 2 || 20 * k.replacements <= y) && 4 * pairs >= 3 * y &&
         y > 3 * k.cjk && ((f >= 2 && 5 * f >= y) || (k.spaces_after_hangul > 0 && f > 0));
}

bool cyrillic_test(std::span<const std::uint8_t> sample) {
  std::size_t lower = 0;
  std::size_t upper = 0;
  std::size_t high_bytes = 0;
  std::size_t run = 0;
  std::size_t runs_of_two = 0;
  bool run_of_three = false;
  for (const std::uint8_t b : sample) {
    const bool is_lower = b >= 0xE0 || b == 0xB8;
    const bool is_upper = (b >= 0xC0 && b <= 0xDF) || b == 0xA8;
    lower += is_lower ? 1 : 0;
    upper += is_upper ? 1 : 0;
    high_bytes += b >= 0x80 ? 1 : 0;
    if (is_lower || is_upper) {
      ++run;
      if (run == 2) {
        ++runs_of_two;
      } else if (run == 3) {
        run_of_three = true;
      }
    } else {
      run = 0;
    }
  }
  const std::size_t letters = lower + upper;
  return lower >= 3 && letters >= 4 && high_bytes > 0 && 2 * lower >= letters &&
         5 * letters >= 3 * high_bytes && (run_of_three || runs_of_two >= 2);
}

std::optional<TextEncoding> detect_legacy_encoding(Sample sample) {
  JapaneseCounts ja;
  const bool ja_errors = count_decode(sample, TextEncoding::shift_jis, ja);
  if (!ja_errors && ja.kana >= 3 && ja.kana > 2 * ja.half_width_katakana) {
    return TextEncoding::shift_jis;
  }
  if (korean_test(sample)) {
    return TextEncoding::euc_kr;
  }
  if (cyrillic_test(sample.bytes)) {
    return TextEncoding::windows_1251;
  }
  ChineseCounts zh;
  const bool zh_errors = count_decode(sample, TextEncoding::gb18030, zh);
  if (zh.characters > 0 && !zh_errors && zh.cjk >= 2) {
    return TextEncoding::gb18030;
  }
  // Kanji-heavy Japanese with too few kana for the first test.
  if (ja.characters > 0 && !ja_errors && ja.half_width_katakana == 0 && ja.japanese_or_cjk >= 2) {
    return TextEncoding::shift_jis;
  }
  return std::nullopt;
}

}  // namespace

DecodedText decode_text(std::span<const std::uint8_t> bytes, TextEncoding encoding) {
  DecodedText result;
  result.text = write_utf8(bytes.size(), [&](Utf8Writer& writer) {
    result.had_errors = write_decoded(bytes, encoding, writer);
  });
  return result;
}

DecodedText decode_text_with_bom(std::span<const std::uint8_t> bytes, TextEncoding encoding) {
  const TextEncoding used = take_bom(bytes, encoding);
  return decode_text(bytes, used);
}

std::size_t valid_utf8_prefix_length(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* const begin = bytes.data();
  const std::uint8_t* const end = begin + bytes.size();
  const std::uint8_t* p = begin;
  while (p < end) {
    if (*p < 0x80) {
      p += ascii_run(p, end);
      continue;
    }
    const Utf8Step step = utf8_step(p, end);
    if (step.malformed) {
      break;
    }
    p += step.length;
  }
  return static_cast<std::size_t>(p - begin);
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  return decode_text(bytes, TextEncoding::utf8).text;
}

namespace detail {

ScriptSource choose_script_source(std::span<const std::uint8_t> bytes) {
  ScriptSource source;
  if (bytes.size() >= 2 &&
      ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    // A UTF-16 mark is trusted whatever follows; replacements are not reported. The rest goes
    // through the mark-honouring decode like every other decode here, so a second mark is
    // dropped (and may switch the encoding) too.
    source.body = bytes.subspan(2);
    source.encoding =
        take_bom(source.body, bytes[0] == 0xFF ? TextEncoding::utf16le : TextEncoding::utf16be);
    return source;
  }
  std::span<const std::uint8_t> rest = bytes;
  if (rest.size() >= 3 && rest[0] == 0xEF && rest[1] == 0xBB && rest[2] == 0xBF) {
    rest = rest.subspan(3);
  }
  const std::size_t valid = valid_utf8_prefix_length(rest);
  if (valid == rest.size()) {
    source.body = rest;
    source.valid_utf8 = true;
    return source;
  }
  const Sample sample{rest.first(std::min(rest.size(), kSampleSize)), rest.size() > kSampleSize};
  if (const std::optional<TextEncoding> chosen = detect_legacy_encoding(sample)) {
    source.body = rest;
    source.encoding = take_bom(source.body, *chosen);
    return source;
  }
  source.body = rest;
  source.warning = fmt::format("Script contains invalid UTF-8 at byte {}; decoded lossily", valid);
  return source;
}

void decode_piece(std::span<const std::uint8_t> piece, TextEncoding encoding, std::string& out) {
  out.clear();
  out.reserve(piece.size() * 3);
  Utf8Writer writer{out};
  write_decoded(piece, encoding, writer);
}

}  // namespace detail

DecodedScript decode_script_text(std::span<const std::uint8_t> bytes) {
  detail::ScriptSource source = detail::choose_script_source(bytes);
  DecodedScript result;
  result.encoding = source.encoding;
  result.warning = std::move(source.warning);
  if (source.valid_utf8) {
    result.text.assign(reinterpret_cast<const char*>(source.body.data()), source.body.size());
  } else {
    result.text = decode_text(source.body, source.encoding).text;
  }
  return result;
}

}  // namespace mirn::script
