#include "mirn/app/path_mask.hpp"

#include <algorithm>

#include "mirn/base/unicode_space.hpp"
#include "mirn/base/utf8.hpp"

namespace mirn::app {

namespace {

// Valid UTF-8 with every backslash turned into "/", the form texts and roots are compared in.
std::string with_slashes(std::string_view text) {
  std::string out = base::to_valid_utf8(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

bool ends_path_token(char32_t c) {
  return base::is_unicode_white_space(c) || c == '"' || c == '\'' || c == ')' || c == ',' ||
         c == ']';
}

// Punctuation that may close a sentence or a quote after a path, but may as well go on a name.
bool is_closing_punctuation(char c) {
  return c == '.' || c == ',' || c == ':' || c == ';' || c == ')' || c == ']' || c == '\'' ||
         c == '"';
}

// Whether a root may end before byte `at`: at the end of the text, a "/" or a blank; or at
// closing punctuation that itself ends at the end or a blank ("/x/game." and "(/x/game)."),
// since followed by anything else it may be part of another folder's name ("/x/game.bak").
bool is_path_boundary(std::string_view text, std::size_t at) {
  if (at >= text.size() || text[at] == '/') return true;
  while (at < text.size() && is_closing_punctuation(text[at])) ++at;
  return at >= text.size() ||
         base::is_unicode_white_space(base::decode_utf8(text.substr(at)).first);
}

// The last component, one trailing "/" ignored; empty when there is none.
std::string_view file_name(std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void replace_root(std::string& text, const std::optional<std::filesystem::path>& root,
                  std::string_view token) {
  if (!root) return;
  std::string needle = with_slashes(root->native());
  while (!needle.empty() && needle.back() == '/') needle.pop_back();
  if (needle.empty()) return;

  std::string out;
  std::size_t copied = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(needle, from);
    if (at == std::string::npos) break;
    const std::size_t end = at + needle.size();
    if (!is_path_boundary(text, end)) {
      // A longer name that merely starts with the root's text.
      from = at + 1;
      continue;
    }
    out.append(text, copied, at - copied);
    out += token;
    copied = from = end;
  }
  if (copied == 0) return;
  out.append(text, copied);
  text = std::move(out);
}

// The byte where the path token starting at `at` ends.
std::size_t path_token_end(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const auto [c, len] = base::decode_utf8(text.substr(at));
    if (ends_path_token(c)) break;
    at += len;
  }
  return at;
}

std::string masked_path_token(std::string_view name, std::string_view fallback) {
  std::string out = "<path>/";
  out += name.empty() ? fallback : name;
  return out;
}

}  // namespace

std::string redact_paths(const MaskRoots& roots, std::string_view text) {
  std::string out = with_slashes(text);
  replace_root(out, roots.save_root, "<save>");
  replace_root(out, roots.cache_root, "<cache>");
  replace_root(out, roots.game_root, "<game>");
  return out;
}

std::string mask_path(const MaskRoots& roots, std::string_view text) {
  std::string out = redact_paths(roots, text);
  for (std::string_view prefix : kUserPathPrefixes) {
    // A replacement starts with "<" and its name holds no "/", so it never forms a prefix
    // again: searching on after it finds every other occurrence.
    for (std::size_t from = 0;;) {
      const std::size_t at = out.find(prefix, from);
      if (at == std::string::npos) break;
      const std::size_t end = path_token_end(out, at);
      const std::string replacement =
          masked_path_token(file_name(std::string_view(out).substr(at, end - at)), "path");
      out.replace(at, end - at, replacement);
      from = at + replacement.size();
    }
  }
  return out;
}

std::string display_asset_path(const MaskRoots& roots, std::string_view path) {
  std::string masked = mask_path(roots, path);
  for (std::string_view token : {"<game>/", "<save>/", "<cache>/", "<path>/"}) {
    if (masked.starts_with(token)) return masked;
  }
  const bool drive =
      masked.size() >= 2 && masked[1] == ':' &&
      ((masked[0] >= 'A' && masked[0] <= 'Z') || (masked[0] >= 'a' && masked[0] <= 'z'));
  if (masked.starts_with('/') || drive) return masked_path_token(file_name(masked), "asset");
  return masked;
}

}  // namespace mirn::app
