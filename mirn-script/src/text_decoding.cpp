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

#include "encoding_tables.hpp"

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

constexpr char32_t kReplacement = 0xFFFD;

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

// For a non-ASCII byte at p: the length of the well-formed UTF-8 sequence starting there, or
// minus the length of its maximal invalid subpart (the bytes one U+FFFD stands for).
inline std::ptrdiff_t check_utf8_sequence(const std::uint8_t* p, const std::uint8_t* end) {
  const std::uint8_t lead = p[0];
  std::ptrdiff_t trailing;
  std::uint8_t low = 0x80;
  std::uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trailing = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trailing = 2;
    if (lead == 0xE0) {
      low = 0xA0;  // overlong
    } else if (lead == 0xED) {
      high = 0x9F;  // surrogates
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trailing = 3;
    if (lead == 0xF0) {
      low = 0x90;  // overlong
    } else if (lead == 0xF4) {
      high = 0x8F;  // above U+10FFFF
    }
  } else {
    return -1;
  }
  const std::ptrdiff_t available = end - p - 1;
  if (available < 1 || p[1] < low || p[1] > high) {
    return -1;
  }
  for (std::ptrdiff_t k = 2; k <= trailing; ++k) {
    if (available < k || (p[k] & 0xC0) != 0x80) {
      return -k;
    }
  }
  return trailing + 1;
}

inline char32_t utf8_code_point(const std::uint8_t* p, std::ptrdiff_t length) {
  switch (length) {
    case 2:
      return (char32_t{p[0] & 0x1Fu} << 6) | (p[1] & 0x3Fu);
    case 3:
      return (char32_t{p[0] & 0x0Fu} << 12) | (char32_t{p[1] & 0x3Fu} << 6) | (p[2] & 0x3Fu);
    default:
      return (char32_t{p[0] & 0x07u} << 18) | (char32_t{p[1] & 0x3Fu} << 12) |
             (char32_t{p[2] & 0x3Fu} << 6) | (p[3] & 0x3Fu);
  }
}

// Writes UTF-8 into a buffer sized for the worst case (three output bytes per input byte).
struct Utf8Writer {
  char* out;

  void ascii(const std::uint8_t* p, std::size_t n) {
    std::memcpy(out, p, n);
    out += n;
  }
  void put(char32_t cp) {
    if (cp < 0x80) {
      *out++ = static_cast<char>(cp);
    } else if (cp < 0x800) {
      out[0] = static_cast<char>(0xC0 | (cp >> 6));
      out[1] = static_cast<char>(0x80 | (cp & 0x3F));
      out += 2;
    } else if (cp < 0x10000) {
      out[0] = static_cast<char>(0xE0 | (cp >> 12));
      out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[2] = static_cast<char>(0x80 | (cp & 0x3F));
      out += 3;
    } else {
      out[0] = static_cast<char>(0xF0 | (cp >> 18));
      out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out[3] = static_cast<char>(0x80 | (cp & 0x3F));
      out += 4;
    }
  }
};

// Every decoder below turns one input byte into at most three bytes of UTF-8.
template <class Fill>
std::string write_utf8(std::size_t input_size, Fill&& fill) {
  std::string text;
  text.resize_and_overwrite(input_size * 3, [&](char* buffer, std::size_t) {
    Utf8Writer writer{buffer};
    fill(writer);
    return static_cast<std::size_t>(writer.out - buffer);
  });
  // The worst-case reservation can be far larger than the text; give large slack back.
  if (text.capacity() - text.size() > text.size() / 4 + 4096) {
    text.shrink_to_fit();
  }
  return text;
}

// The decoders return true when some malformed sequence became U+FFFD.

template <class Sink>
bool decode_utf8(const std::uint8_t* p, const std::uint8_t* end, Sink& sink) {
  bool errors = false;
  while (p < end) {
    const std::size_t run = ascii_run(p, end);
    if (run != 0) {
      sink.ascii(p, run);
      p += run;
      continue;
    }
    const std::ptrdiff_t length = check_utf8_sequence(p, end);
    if (length > 0) {
      sink.put(utf8_code_point(p, length));
      p += length;
    } else {
      sink.put(kReplacement);
      errors = true;
      p += -length;
    }
  }
  return errors;
}

template <bool LittleEndian, class Sink>
bool decode_utf16(const std::uint8_t* p, const std::uint8_t* end, Sink& sink) {
  bool errors = false;
  char32_t lead_surrogate = 0;
  while (end - p >= 2) {
    const char32_t unit = LittleEndian ? char32_t{p[0]} | (char32_t{p[1]} << 8)
                                       : (char32_t{p[0]} << 8) | char32_t{p[1]};
    p += 2;
    if (lead_surrogate != 0) {
      const char32_t lead = std::exchange(lead_surrogate, 0);
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        sink.put(0x10000 + ((lead - 0xD800) << 10) + (unit - 0xDC00));
        continue;
      }
      // The unpaired lead is an error; the unit after it is read afresh.
      sink.put(kReplacement);
      errors = true;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      lead_surrogate = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      sink.put(kReplacement);
      errors = true;
    } else {
      sink.put(unit);
    }
  }
  // A pending lead surrogate and a lone last byte make one error together.
  if (lead_surrogate != 0 || p != end) {
    sink.put(kReplacement);
    errors = true;
  }
  return errors;
}

template <class Sink>
bool decode_shift_jis(const std::uint8_t* p, const std::uint8_t* end, Sink& sink) {
  bool errors = false;
  while (p < end) {
    const std::size_t run = ascii_run(p, end);
    if (run != 0) {
      sink.ascii(p, run);
      p += run;
      continue;
    }
    const unsigned lead = *p;
    if ((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) {
      if (end - p < 2) {
        sink.put(kReplacement);
        errors = true;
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
      if (cp != 0) {
        sink.put(cp);
        p += 2;
      } else {
        sink.put(kReplacement);
        errors = true;
        p += trail < 0x80 ? 1 : 2;  // an ASCII trail byte is read again
      }
    } else if (lead >= 0xA1 && lead <= 0xDF) {
      sink.put(0xFF61 - 0xA1 + lead);  // half-width katakana
      ++p;
    } else if (lead == 0x80) {
      sink.put(0x80);
      ++p;
    } else {
      sink.put(kReplacement);
      errors = true;
      ++p;
    }
  }
  return errors;
}

template <class Sink>
bool decode_euc_kr(const std::uint8_t* p, const std::uint8_t* end, Sink& sink) {
  bool errors = false;
  while (p < end) {
    const std::size_t run = ascii_run(p, end);
    if (run != 0) {
      sink.ascii(p, run);
      p += run;
      continue;
    }
    const unsigned lead = *p;
    if (lead >= 0x81 && lead <= 0xFE) {
      if (end - p < 2) {
        sink.put(kReplacement);
        errors = true;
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
      if (cp != 0) {
        sink.put(cp);
        p += 2;
      } else {
        sink.put(kReplacement);
        errors = true;
        p += trail < 0x80 ? 1 : 2;
      }
    } else {
      sink.put(kReplacement);
      errors = true;
      ++p;
    }
  }
  return errors;
}

template <class Sink>
bool decode_windows_1251(const std::uint8_t* p, const std::uint8_t* end, Sink& sink) {
  while (p < end) {
    const std::size_t run = ascii_run(p, end);
    if (run != 0) {
      sink.ascii(p, run);
      p += run;
      continue;
    }
    sink.put(kWindows1251[*p - 0x80]);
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
bool decode_gb18030(const std::uint8_t* p, const std::uint8_t* end, Sink& sink) {
  bool errors = false;
  auto fail = [&] {
    sink.put(kReplacement);
    errors = true;
  };
  while (p < end) {
    const std::size_t run = ascii_run(p, end);
    if (run != 0) {
      sink.ascii(p, run);
      p += run;
      continue;
    }
    const unsigned first = *p;
    if (first == 0x80) {
      sink.put(0x20AC);
      ++p;
      continue;
    }
    if (first == 0xFF) {
      fail();
      ++p;
      continue;
    }
    // A sequence cut by the end of the input is one error.
    if (end - p < 2) {
      fail();
      break;
    }
    const unsigned second = p[1];
    if (second >= 0x30 && second <= 0x39) {
      if (end - p < 3) {
        fail();
        break;
      }
      const unsigned third = p[2];
      if (third < 0x81 || third > 0xFE) {
        fail();
        ++p;  // the second and third bytes are read again
        continue;
      }
      if (end - p < 4) {
        fail();
        break;
      }
      const unsigned fourth = p[3];
      if (fourth < 0x30 || fourth > 0x39) {
        fail();
        ++p;  // the second, third and fourth bytes are read again
        continue;
      }
      const std::uint32_t pointer =
          (first - 0x81) * 12600 + (second - 0x30) * 1260 + (third - 0x81) * 10 + (fourth - 0x30);
      const char32_t cp = gb18030_ranges_code_point(pointer);
      if (cp != 0) {
        sink.put(cp);
      } else {
        fail();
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
    if (cp != 0) {
      sink.put(cp);
      p += 2;
    } else {
      fail();
      p += second < 0x80 ? 1 : 2;
    }
  }
  return errors;
}

template <class Sink>
bool decode_into(std::span<const std::uint8_t> bytes, TextEncoding encoding, Sink& sink) {
  const std::uint8_t* const p = bytes.data();
  const std::uint8_t* const end = p + bytes.size();
  switch (encoding) {
    case TextEncoding::utf8:
      return decode_utf8(p, end, sink);
    case TextEncoding::utf16le:
      return decode_utf16<true>(p, end, sink);
    case TextEncoding::utf16be:
      return decode_utf16<false>(p, end, sink);
    case TextEncoding::shift_jis:
      return decode_shift_jis(p, end, sink);
    case TextEncoding::euc_kr:
      return decode_euc_kr(p, end, sink);
    case TextEncoding::windows_1251:
      return decode_windows_1251(p, end, sink);
    case TextEncoding::gb18030:
      return decode_gb18030(p, end, sink);
  }
  return false;
}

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

std::string lossy_utf8(std::span<const std::uint8_t> bytes, bool& errors) {
  return write_utf8(bytes.size(), [&](Utf8Writer& writer) {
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
      pos += static_cast<std::size_t>(-check_utf8_sequence(p, bytes.data() + bytes.size()));
      writer.put(kReplacement);
      errors = true;
    }
  });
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

// Each test decodes the way the final decode would, byte-order mark included.
template <class Counts>
bool count_decode(std::span<const std::uint8_t> sample, TextEncoding encoding, Counts& counts) {
  const TextEncoding used = take_bom(sample, encoding);
  return decode_into(sample, used, counts);
}

bool korean_test(std::span<const std::uint8_t> sample) {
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
  count_decode(sample, TextEncoding::euc_kr, k);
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

std::optional<TextEncoding> detect_legacy_encoding(std::span<const std::uint8_t> sample) {
  JapaneseCounts ja;
  const bool ja_errors = count_decode(sample, TextEncoding::shift_jis, ja);
  if (!ja_errors && ja.kana >= 3 && ja.kana > 2 * ja.half_width_katakana) {
    return TextEncoding::shift_jis;
  }
  if (korean_test(sample)) {
    return TextEncoding::euc_kr;
  }
  if (cyrillic_test(sample)) {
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

constexpr std::size_t kSampleSize = 32768;

}  // namespace

DecodedText decode_text(std::span<const std::uint8_t> bytes, TextEncoding encoding) {
  DecodedText result;
  if (encoding == TextEncoding::utf8) {
    result.text = lossy_utf8(bytes, result.had_errors);
    return result;
  }
  result.text = write_utf8(bytes.size(), [&](Utf8Writer& writer) {
    result.had_errors = decode_into(bytes, encoding, writer);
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
    const std::ptrdiff_t length = check_utf8_sequence(p, end);
    if (length <= 0) {
      break;
    }
    p += length;
  }
  return static_cast<std::size_t>(p - begin);
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  bool errors = false;
  return lossy_utf8(bytes, errors);
}

DecodedScript decode_script_text(std::span<const std::uint8_t> bytes) {
  DecodedScript result;
  if (bytes.size() >= 2 &&
      ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    // A UTF-16 mark is trusted whatever follows; replacements are not reported. The rest goes
    // through the mark-honouring decode like every other decode here, so a second mark is
    // dropped (and may switch the encoding) too.
    std::span<const std::uint8_t> body = bytes.subspan(2);
    result.encoding =
        take_bom(body, bytes[0] == 0xFF ? TextEncoding::utf16le : TextEncoding::utf16be);
    result.text = decode_text(body, result.encoding).text;
    return result;
  }
  std::span<const std::uint8_t> rest = bytes;
  if (rest.size() >= 3 && rest[0] == 0xEF && rest[1] == 0xBB && rest[2] == 0xBF) {
    rest = rest.subspan(3);
  }
  const std::size_t valid = valid_utf8_prefix_length(rest);
  if (valid == rest.size()) {
    result.text.assign(reinterpret_cast<const char*>(rest.data()), rest.size());
    return result;
  }
  const auto sample = rest.first(std::min(rest.size(), kSampleSize));
  if (const std::optional<TextEncoding> chosen = detect_legacy_encoding(sample)) {
    std::span<const std::uint8_t> body = rest;
    result.encoding = take_bom(body, *chosen);
    result.text = decode_text(body, result.encoding).text;
    return result;
  }
  result.text = decode_utf8_lossy(rest);
  result.warning = fmt::format("Script contains invalid UTF-8 at byte {}; decoded lossily", valid);
  return result;
}

}  // namespace mirn::script
