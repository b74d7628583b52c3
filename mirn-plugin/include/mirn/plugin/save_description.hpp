// The save description: a slot save, a global.sav file or a bare slot thumbnail described as
// JSON for the host, without a runtime, with the slot's thumbnail as a base64 PNG image. Both
// entry points are stateless, may run on any thread and never touch the last error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirn::plugin {

// The largest file the options may point to as a thumbnail source, and the longest byte array.
inline constexpr std::uint64_t kMaxThumbnailSourceBytes = 1048576;

// The description of `save`, with `thumbnail` as the slot's thumbnail when it is given (not
// empty); none when the input cannot be described.
std::optional<nlohmann::json> describe_save_document(std::span<const std::uint8_t> save,
                                                     std::span<const std::uint8_t> thumbnail = {});

// The thumbnail bytes an options object points to: file paths, base64 texts, byte arrays, then
// the companion ".img" file of the save named by a folder and a file name, in that order; the
// first candidate that yields bytes wins.
std::optional<std::vector<std::uint8_t>> thumbnail_from_options(const nlohmann::json& options);

// The contents of a regular file (links followed) of 1 to kMaxThumbnailSourceBytes bytes; none
// for anything else or when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_small_regular_file(const std::filesystem::path& file);

// Base64 with the standard alphabet and "=" fill, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

// Tolerant base64: ASCII blanks anywhere are dropped, the standard and URL-safe alphabets both
// decode, "=" may close any group and missing fill at the end is assumed. None for an empty
// text, a single character left over at the end, or any other character.
std::optional<std::vector<std::uint8_t>> decode_base64_lenient(std::string_view text);

// The plug-in table's save-description slot: the thumbnail is found through the options JSON
// (an object; anything else describes the save without a thumbnail). Returns what
// tlmirn_describe_save returns; 0 also for a fault caught inside.
std::int32_t describe_save(const std::uint8_t* save, std::size_t save_len, const char* options,
                           char* out, std::size_t cap) noexcept;

}  // namespace mirn::plugin

// 1 with the description written into `out` as compact NUL-terminated JSON; -2 when `out` is
// null or smaller than the text plus its NUL (nothing written); 0 when the input cannot be
// described (also for a fault caught inside). `thumb` may be null. Never throws.
extern "C" std::int32_t tlmirn_describe_save(const std::uint8_t* save, std::size_t save_len,
                                             const std::uint8_t* thumb, std::size_t thumb_len,
                                             char* out, std::size_t cap) noexcept;
