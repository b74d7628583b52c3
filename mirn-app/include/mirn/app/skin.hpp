// Skins: up to eight texture images, the skin.ini settings (menu font sizes and text colours)
// and the skin font chain, loaded from the selected skin's folder with the open novel's own
// skin folder on top. Whatever is missing or broken falls back silently: every screen has a
// plain drawn look for an absent texture.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "mirn/app/font_chain.hpp"
#include "mirn/gfx/codecs/codec.hpp"
#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/gfx/text/glyph.hpp"
#include "mirn/vfs/skin.hpp"

namespace mirn::app {

// The textures in loading order.
enum class SkinTexture : std::uint8_t {
  IngameTex,    // gameplay toolbar, indicators, settings, save/load and confirm buttons
  SelectTex,    // novel list rows, scroll bar, About and Play, the About screen's Back
  SavemenuTex,  // slot placeholders
  AboutBg,      // About background
  MenuBg,       // settings, save/load and confirm backgrounds
  SkiploadBg,   // the gameplay skip overlay
  LoadingBg,    // kept with the skin
  SelectBg,     // novel select backgrounds, top half and bottom half
};

inline constexpr std::array<std::string_view, 8> kSkinTextureNames = {
    "ingame_tex", "select_tex",  "savemenu_tex", "about_bg",
    "menu_bg",    "skipload_bg", "loading_bg",   "select_bg",
};

// Image files larger than this are not read: the decoders' own memory limit (64 MiB).
inline constexpr std::uint64_t kMaxImageFileBytes = gfx::kMaxDecoderBytes;

// skin.ini's settings before any file: sizes 12, 12, 8, 12; colours 0,0,0 / 31,31,31 /
// 17,22,31.
vfs::SkinIniSettings default_skin_settings();

struct Skin {
  gfx::FontSet fonts;
  std::optional<gfx::Surface> ingame_tex;
  std::optional<gfx::Surface> select_tex;
  std::optional<gfx::Surface> savemenu_tex;
  std::optional<gfx::Surface> about_bg;
  std::optional<gfx::Surface> menu_bg;
  std::optional<gfx::Surface> skipload_bg;
  std::optional<gfx::Surface> loading_bg;
  std::optional<gfx::Surface> select_bg;
  vfs::SkinIniSettings settings = default_skin_settings();
};

std::optional<gfx::Surface>& skin_texture(Skin& skin, SkinTexture which);
const std::optional<gfx::Surface>& skin_texture(const Skin& skin, SkinTexture which);

// The settings, fonts and textures from `sources`; never fails.
Skin load_skin(const SkinSources& sources);

// skin.ini of the skin folder, then of the novel skin folder on top; a file that cannot be
// read or applied leaves the defaults. The roots are the folders each skin folder was found in
// (SkinSources); a file leading out of its root is not there.
vfs::SkinIniSettings load_skin_settings(
    const std::optional<std::filesystem::path>& skin_dir,
    const std::optional<std::filesystem::path>& novel_skin_dir,
    const std::optional<std::filesystem::path>& skin_root = std::nullopt,
    const std::optional<std::filesystem::path>& novel_root = std::nullopt);

// "{name}.png" (any image kind), else "{name}.dta" (a raw texture of the size known for the
// name), in the novel skin folder first, then the skin folder. Only a regular file of at most
// kMaxImageFileBytes is read; a file that cannot be read or decoded gives none. The roots as
// for load_skin_settings.
std::optional<gfx::Surface> load_skin_texture(
    const std::optional<std::filesystem::path>& skin_dir,
    const std::optional<std::filesystem::path>& novel_skin_dir, std::string_view name,
    const std::optional<std::filesystem::path>& skin_root = std::nullopt,
    const std::optional<std::filesystem::path>& novel_root = std::nullopt);

// Reads an image file the screens show: a raw texture (`as_dta`) of the size known for `name`,
// else an image of any supported kind. A file that is no regular file of at most
// kMaxImageFileBytes, or that does not decode, gives none.
std::optional<gfx::Surface> load_image_file(const std::filesystem::path& path,
                                            std::string_view name, bool as_dta);

}  // namespace mirn::app
