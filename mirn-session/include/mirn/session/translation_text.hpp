// The text rules shared by the dialogue pane and the translation overlay: the normal form that
// translation tables are keyed by, and the split of a dialogue line into its speaker and its
// text. White space is Unicode's (mirn/base/unicode_space.hpp).
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace mirn::session {

// CR LF and lone CR become LF, then Unicode white space is trimmed at both ends; nothing else
// changes.
std::string normalize_translation_key(std::string_view text);

// Splits a dialogue line into (speaker, text) after normalising it. The bracket form
// "【name】text" (a colon after the bracket dropped) is tried first, then the separators ": ",
// "：" and ":" at their first occurrence; a speaker has 1 to 32 characters and a colon form's
// speaker holds none of ! " , . ? 、 。 ！ ？. Without a split the speaker is empty and the
// text is the whole normalised line.
std::pair<std::string, std::string> split_speaker_line(std::string_view line);

}  // namespace mirn::session
