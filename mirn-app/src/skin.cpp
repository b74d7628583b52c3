/*
 * Loads a skin: its settings, fonts and textures, from a base skin folder and a novel's own.
 * Settings are layered, starting from defaults, then the base skin.ini, then the novel's over it.
 * Textures are chosen instead: the first folder holding a file for the name supplies it, the
 * novel's before the base. Both lookups are confined to a root folder when one is given. A texture
 * that can't be loaded is left empty, which drawing code can test for.
 */
#include "mirn/app/skin.hpp"

#include <utility>

#include "mirn/gfx/codecs/codec.hpp"
#include "mirn/gfx/codecs/texture.hpp"
#include "mirn/vfs/ini.hpp"
#include "mirn/vfs/paths.hpp"
#include "mirn/vfs/regular_file.hpp"
#include "skin_bound.hpp"

namespace mirn::app {

namespace fs = std::filesystem;

namespace {

// The position is the link between three lists: skin_texture indexes this one by SkinTexture, and
// load_skin pairs it with kSkinTextureNames. A change of order in one must be made in the others.
constexpr std::array<std::optional<gfx::Surface> Skin::*, 8> kTextureFields = {
    &Skin::ingame_tex, &Skin::select_tex,  &Skin::savemenu_tex, &Skin::about_bg,
    &Skin::menu_bg,    &Skin::skipload_bg, &Skin::loading_bg,   &Skin::select_bg,
};

std::optional<fs::path> find_skin_ini(const fs::path& folder, vfs::Within within) {
  return vfs::resolve_case_insensitive(folder, "skin.ini", false, nullptr, within);
}

// Reads `file` and applies it over `settings`; false when either step fails.
bool apply_skin_ini(vfs::SkinIniSettings& settings, const fs::path& file) {
  // On false, callers return fresh defaults instead of these settings, so values from a
  // half-applied file can't get through.
  auto ini = vfs::read_text_file(file);
  return ini && vfs::read_skin_ini(settings, *ini).has_value();
}

}  // namespace

vfs::SkinIniSettings default_skin_settings() {
  vfs::SkinIniSettings s;
  s.select_font_size = 12;
  s.about_font_size = 12;
  s.savemenu_font_size = 8;
  s.label_font_size = 12;
  s.background_color = {0, 0, 0};
  s.text_color = {31, 31, 31};
  s.active_text_color = {17, 22, 31};
  return s;
}

// Gives a reference to the skin's own field, so a caller can replace or clear a texture through
// it. The enum value must be within the table, as the index isn't checked.
std::optional<gfx::Surface>& skin_texture(Skin& skin, SkinTexture which) {
  return skin.*kTextureFields[static_cast<std::size_t>(which)];
}

const std::optional<gfx::Surface>& skin_texture(const Skin& skin, SkinTexture which) {
  return skin.*kTextureFields[static_cast<std::size_t>(which)];
}

vfs::SkinIniSettings load_skin_settings(const std::optional<fs::path>& skin_dir,
                                        const std::optional<fs::path>& novel_skin_dir,
                                        const std::optional<fs::path>& skin_root,
                                        const std::optional<fs::path>& novel_root) {
  // Keys that neither file sets keep these defaults.
  vfs::SkinIniSettings settings = default_skin_settings();
  if (skin_dir) {
    // With no root the bound is empty and the lookup may follow links anywhere.
    const auto bound = detail::root_bound(skin_root);
    if (auto file = find_skin_ini(*skin_dir, detail::within_bound(bound))) {
      // A broken base skin.ini also keeps the novel's file from applying.
      if (!apply_skin_ini(settings, *file)) return default_skin_settings();
    }
  }
  if (novel_skin_dir) {
    const auto bound = detail::root_bound(novel_root);
    const std::optional<fs::path> file =
        find_skin_ini(*novel_skin_dir, detail::within_bound(bound));
    // An absent file is no failure and keeps what the base skin set; one that fails to apply
    // discards the base skin's values too.
    if (file && !apply_skin_ini(settings, *file)) return default_skin_settings();
  }
  return settings;
}

std::optional<gfx::Surface> load_image_file(const fs::path& path, std::string_view name,
                                            bool as_dta) {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
  if (as_dta) {
    // The size passed to the DTA decoder comes from a table by texture name. A name without an
    // entry ends the load before the file is read.
    size = gfx::lookup_skin_image_size(name);
    if (!size) return std::nullopt;
  }
  auto bytes = vfs::read_regular_file(path, kMaxImageFileBytes, "image");
  if (!bytes) return std::nullopt;
  gfx::GfxResult<gfx::Surface> image =
      as_dta
          ? gfx::decode_dta(*bytes, std::nullopt, size->first, size->second, gfx::DtaFormat::Bgr555)
          : gfx::decode_image(path.filename().native(), *bytes);
  if (!image) return std::nullopt;
  return std::move(*image);
}

std::optional<gfx::Surface> load_skin_texture(const std::optional<fs::path>& skin_dir,
                                              const std::optional<fs::path>& novel_skin_dir,
                                              std::string_view name,
                                              const std::optional<fs::path>& skin_root,
                                              const std::optional<fs::path>& novel_root) {
  // The order is the priority. Pointers let the loop look at the optionals without copying the
  // paths.
  const std::pair<const std::optional<fs::path>*, const std::optional<fs::path>*> folders[] = {
      {&novel_skin_dir, &novel_root}, {&skin_dir, &skin_root}};
  for (const auto& [folder, root] : folders) {
    if (!*folder) continue;
    const auto bound = detail::root_bound(*root);
    auto found = vfs::find_skin_texture_file(**folder, name, detail::within_bound(bound));
    if (!found) continue;
    // The first file found decides, even if it fails to load: a broken novel texture gives none
    // rather than the base skin's.
    return load_image_file(found->first, name, found->second == vfs::SkinTextureKind::Dta);
  }
  return std::nullopt;
}

Skin load_skin(const SkinSources& sources) {
  Skin skin;
  skin.settings = load_skin_settings(sources.skin_dir, sources.novel_skin_dir, sources.skin_root,
                                     sources.novel_root);
  skin.fonts = load_skin_fonts(sources);
  // One index serves name and field, so a texture that isn't found clears just its own field.
  for (std::size_t i = 0; i < kSkinTextureNames.size(); ++i) {
    skin.*kTextureFields[i] =
        load_skin_texture(sources.skin_dir, sources.novel_skin_dir, kSkinTextureNames[i],
                          sources.skin_root, sources.novel_root);
  }
  return skin;
}

}  // namespace mirn::app
