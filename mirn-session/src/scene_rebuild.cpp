/*
 * Composes the scene from image names: a background layer, then the sprites over it in list order.
 * rebuild_scene leaves the picture alone unless the scene is dirty, and redraws the background
 * layer only when scene_begin_recompose reports a change. A name stands for a plain colour or for
 * a file, whose pixels come from the memo, from a decode made ahead or from one made now. Names
 * that yield no image are gathered while composing, then logged and recorded at the end.
 */
#include "mirn/session/scene_rebuild.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image_files.hpp"
#include "mirn/base/saturating.hpp"
#include "mirn/base/screen_geometry.hpp"
#include "mirn/gfx/codecs/codec.hpp"
#include "mirn/session/image_ahead.hpp"

namespace mirn::session {

namespace {

using base::kScreenHeight;
using base::kScreenWidth;
using gfx::whole_rect;

// Opaque black, and also the alpha bits that parse_colour puts under every colour it builds.
constexpr std::uint32_t kBlack = 0xFF000000u;

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "rrggbb" or "rgb" as an opaque pixel.
std::optional<std::uint32_t> parse_colour(std::string_view c) {
  std::array<int, 6> d{};
  // The length is checked before the loop writes to `d`, which has room for six digits.
  if (c.size() != 6 && c.size() != 3) return std::nullopt;
  for (std::size_t i = 0; i < c.size(); ++i) {
    d[i] = hex_digit(c[i]);
    if (d[i] < 0) return std::nullopt;
  }
  std::uint32_t r, g, b;
  if (c.size() == 6) {
    r = static_cast<std::uint32_t>(d[0] * 16 + d[1]);
    g = static_cast<std::uint32_t>(d[2] * 16 + d[3]);
    b = static_cast<std::uint32_t>(d[4] * 16 + d[5]);
  } else {
    // Times 17 doubles the digit, as d * 16 + d does, so "f80" reads like "ff8800".
    r = static_cast<std::uint32_t>(d[0] * 17);
    g = static_cast<std::uint32_t>(d[1] * 17);
    b = static_cast<std::uint32_t>(d[2] * 17);
  }
  // Red goes in the low byte and blue above green: "ff8000" gives 0xFF0080FF.
  return kBlack | b << 16 | g << 8 | r;
}

// Pixels resolved for a path: the memo's own surface when the memo holds the decode, else a
// surface of their own.
struct ResolvedImage {
  // Holds a share of the memo's surface, so the pixels live on here even if the memo drops its
  // entry.
  gfx::SharedSurface kept;
  std::optional<gfx::Surface> own;

  explicit operator bool() const { return kept != nullptr || own.has_value(); }
  // Valid only after the bool test has passed: with neither member set, this would follow a null
  // pointer.
  const gfx::Surface& operator*() const { return own ? *own : *kept; }
  const gfx::Surface* operator->() const { return &**this; }
};

// Looks in the memo first, then among the pixels decoded ahead, and decodes only when both have
// nothing. The key comes by value because its name and bytes end up in the memo.
ResolvedImage decode_named(RecentLogRing& log, FileBytesKey key, const ImageSources& sources) {
  if (sources.memo != nullptr) {
    if (const gfx::SharedSurface* hit = sources.memo->get(key)) return {*hit, std::nullopt};
  }
  // Pixels decoded ahead from these very bytes stand for a decode made now.
  std::optional<gfx::Surface> ahead;
  if (sources.ahead != nullptr) ahead = sources.ahead->take(key);
  const ImageDecoder decode = sources.decode != nullptr ? sources.decode : &gfx::decode_image;
  gfx::GfxResult<gfx::Surface> image =
      ahead ? gfx::GfxResult<gfx::Surface>(std::move(*ahead)) : decode(key.name, key.bytes);
  if (!image) {
    log_record(log, DebugLevel::Error, kTargetGraphics,
               fmt::format("Failed to decode image '{}': {}", key.name, image.error().message()));
    // Nothing is put in the memo for a failed decode, so the same bytes are tried again at the
    // next request.
    return {};
  }
  // The key's file bytes count as well as four bytes a pixel: 49152 pixels from a 10000-byte file
  // weigh 206608. The sum has to be taken before the image and the key are moved away below. An
  // image over the limit goes to the caller unshared.
  const std::uint64_t weight = key.bytes.size() + image->pixels.size() * sizeof(std::uint32_t);
  if (sources.memo != nullptr && weight <= kDecodedImageMemoBytes) {
    auto kept = std::make_shared<const gfx::Surface>(std::move(*image));
    sources.memo->put(std::move(key), kept, weight);
    return {std::move(kept), std::nullopt};
  }
  return {nullptr, std::move(*image)};
}

ResolvedImage resolve_pixels(const vfs::Vfs& vfs, RecentLogRing& log, std::string_view name,
                             const ImageSources& sources) {
  // A name with the colour prefix but no valid colour, such as "#12", falls through and is looked
  // up as a file.
  if (const auto colour = detail::colour_name(name)) {
    // The colour fills the screen whatever size img.ini declares.
    if (auto pixel = parse_colour(*colour)) {
      return {nullptr, gfx::surface_new_filled(kScreenWidth, kScreenHeight, *pixel)};
    }
  }
  detail::ImageFileLookup found = detail::read_image_file(vfs, name);
  if (found.file) return decode_named(log, std::move(*found.file), sources);
  if (found.unreadable) {
    log_unreadable_file(log, kTargetGraphics, "image", found.unreadable->first,
                        found.unreadable->second);
  }
  return {};
}

// Nearest integer, halves away from zero, clamped to the type.
template <class T>
T round_clamped(float v) {
  return base::clamp_cast<T>(std::round(static_cast<double>(v)));
}

// Remembers a path that could not be had, once per rebuild.
void remember_missing(std::vector<std::string>& missing, const std::string& path) {
  if (std::find(missing.begin(), missing.end(), path) == missing.end()) missing.push_back(path);
}

void draw_background(Session& s, std::vector<std::string>& missing) {
  gfx::Scene& scene = s.scene;
  if (scene.background_path.empty()) {
    gfx::fill_scene_black(scene.bg_layer);
    scene.bg_oversize = false;
    return;
  }
  if (s.image_ahead) s.image_ahead->settle(scene.background_path);
  const ResolvedImage image =
      resolve_pixels(s.vfs, s.log_ring, scene.background_path,
                     {&s.decoded_backgrounds, scene.image_cache.ahead().get(), s.image_decoder});
  if (!image) {
    // The old background stays on screen.
    remember_missing(missing, scene.background_path);
    return;
  }
  // Cleared only once the new image is at hand. The failure path above returns before this, so the
  // layer and the bg_ fields go on describing the same picture.
  gfx::fill_scene_black(scene.bg_layer);
  const std::uint32_t w = image->width, h = image->height;
  // draw_sprites hands this flag to sprite_space, so the background must be settled before the
  // sprites are placed.
  scene.bg_oversize = w > kScreenWidth || h > kScreenHeight;
  scene.bg_width = w;
  scene.bg_height = h;
  const bool screen_sized = w == kScreenWidth && h == kScreenHeight;
  const bool virtual_screen =
      scene.virtual_width == kScreenWidth && scene.virtual_height == kScreenHeight;
  // An image that is too large, or a smaller one under a virtual size other than the screen's, is
  // stretched over the whole screen. Each axis scales by itself, so the proportions can change.
  if (screen_sized || (!scene.bg_oversize && virtual_screen)) {
    // A smaller image sits at the top left over black.
    gfx::copy_rect(scene.bg_layer, *image, whole_rect(*image), 0, 0);
  } else {
    gfx::blit_scaled(scene.bg_layer, *image, whole_rect(*image),
                     {0, 0, kScreenWidth, kScreenHeight}, true);
  }
}

void draw_sprites(Session& s, std::vector<std::string>& missing) {
  gfx::Scene& scene = s.scene;
  const gfx::SceneSize space = gfx::sprite_space(scene, scene.bg_oversize);
  const std::uint32_t rw = space.width, rh = space.height;
  // The tests against zero guard the divisions below; a space with an empty side is drawn
  // unscaled. A space twice as wide as the screen gives sx = 0.5, and a sprite at x = 101 lands at
  // 51, as 50.5 rounds away from zero.
  const bool scaling = (rw != kScreenWidth || rh != kScreenHeight) && rw > 0 && rh > 0;
  const float sx = scaling ? static_cast<float>(kScreenWidth) / static_cast<float>(rw) : 1.0f;
  const float sy = scaling ? static_cast<float>(kScreenHeight) / static_cast<float>(rh) : 1.0f;

  // Caching one sprite never pushes out another of this composition, which would be decoded
  // again at the next one.
  std::vector<std::string_view> shown;
  // These are views of the sprites' own path strings, so the sprite list must not change while
  // `shown` is in use.
  shown.reserve(scene.sprites.size());
  for (const gfx::SceneSprite& sprite : scene.sprites) shown.push_back(sprite.path);

  for (const gfx::SceneSprite& sprite : scene.sprites) {
    gfx::SharedSurface image = gfx::image_cache_get(scene.image_cache, sprite.path);
    if (!image) {
      if (s.image_ahead) s.image_ahead->settle(sprite.path);
      // No memo is passed, so the decoded pixels come back as the caller's own and move into the
      // scene's image cache without a copy.
      std::optional<gfx::Surface> decoded =
          resolve_image(s.vfs, s.log_ring, sprite.path,
                        {nullptr, scene.image_cache.ahead().get(), s.image_decoder});
      if (!decoded) {
        remember_missing(missing, sprite.path);
        continue;
      }
      image = gfx::image_cache_insert(scene.image_cache, sprite.path, std::move(*decoded), shown);
    }
    if (scaling) {
      // Width and height are at least 1, so a thin sprite does not vanish: 1 pixel at sx = 0.25
      // rounds to 0 and is drawn 1 wide.
      const gfx::Rect dst{
          round_clamped<std::int32_t>(static_cast<float>(sprite.x) * sx),
          round_clamped<std::int32_t>(static_cast<float>(sprite.y) * sy),
          std::max<std::uint32_t>(
              round_clamped<std::uint32_t>(static_cast<float>(image->width) * sx), 1),
          std::max<std::uint32_t>(
              round_clamped<std::uint32_t>(static_cast<float>(image->height) * sy), 1)};
      gfx::blit_scaled(scene.target, *image, whole_rect(*image), dst, true);
    } else {
      gfx::blit(scene.target, *image, whole_rect(*image), sprite.x, sprite.y);
    }
  }
}

}  // namespace

void rebuild_scene(Session& s, bool silent) {
  gfx::Scene& scene = s.scene;
  std::vector<std::string> missing;
  if (!scene.dirty) {
    // The flag is dropped even with nothing to draw, so that it does not carry over into a later
    // rebuild.
    scene.bg_changed = false;
  } else {
    const bool changed = gfx::scene_begin_recompose(scene, silent);
    if (changed) draw_background(s, missing);
    // Copying the whole layer wipes the sprites of the last composition from the target.
    // draw_sprites writes to the target alone, so a moved sprite needs no new background.
    gfx::copy_surface(scene.target, scene.bg_layer);
    draw_sprites(s, missing);
    gfx::scene_end_recompose(scene, changed, silent);
  }
  for (const std::string& path : missing) {
    log_record(s.log_ring, DebugLevel::Missing, kTargetGraphics,
               fmt::format("Image not found: {}", path));
    record_missing_resource(s, path);
  }
}

std::optional<gfx::Surface> resolve_image(const vfs::Vfs& vfs, RecentLogRing& log,
                                          std::string_view name, const ImageSources& sources) {
  ResolvedImage image = resolve_pixels(vfs, log, name, sources);
  if (image.own) return std::move(image.own);
  // The memo's surface is shared and const, so the caller gets a copy of it, while pixels of its
  // own are moved out above.
  if (image.kept) return *image.kept;
  return std::nullopt;
}

namespace detail {

// The result is a view into `name` and lasts no longer than it does. The prefix "background/#" is
// 12 characters long, so "background/#fff" gives "fff"; the digits are not checked here.
std::optional<std::string_view> colour_name(std::string_view name) {
  if (name.starts_with("background/#")) return name.substr(12);
  if (name.starts_with("#")) return name.substr(1);
  return std::nullopt;
}

// Tries the name as given, then with each extension in turn, and the first file that can be read
// wins. The key takes the name that was really read, extension included.
ImageFileLookup read_image_file(const vfs::Vfs& vfs, std::string_view name) {
  ImageFileLookup out;
  // The names are tried together: the folders are looked at once for all of them.
  vfs::VfsBatch batch(vfs);
  auto bytes = batch.read(name);
  if (bytes) {
    out.file = FileBytesKey{std::string(name), std::move(*bytes)};
    return out;
  }
  if (!bytes.error().is_not_found()) out.unreadable.emplace(name, std::move(bytes.error()));
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Only the part after the last slash counts: "v1.2/sky" still gets the extensions, "sky.png"
  // does not.
  if (last.find('.') != std::string_view::npos) return out;
  static constexpr std::array<std::string_view, 6> kExtensions = {".png", ".jpg", ".jpeg",
                                                                  ".bmp", ".gif", ".webp"};
  for (std::string_view ext : kExtensions) {
    std::string extended = std::string(name) + std::string(ext);
    auto found = batch.read(extended);
    if (found) {
      out.file = FileBytesKey{std::move(extended), std::move(*found)};
      // A file found after all makes an earlier read error irrelevant, and the caller would
      // otherwise have both set.
      out.unreadable.reset();
      return out;
    }
    // Keeps the first real read error; a later one, or a plain "not found", does not replace it.
    if (!out.unreadable && !found.error().is_not_found()) {
      out.unreadable.emplace(std::move(extended), std::move(found.error()));
    }
  }
  return out;
}

}  // namespace detail

}  // namespace mirn::session
