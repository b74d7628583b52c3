#include "mirn/session/scene_rebuild.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mirn/base/saturating.hpp"
#include "mirn/gfx/codecs/codec.hpp"

namespace mirn::session {

namespace {

using gfx::kSceneHeight;
using gfx::kSceneWidth;
using gfx::TransitionPhase;

constexpr std::uint32_t kBlack = 0xFF000000u;
constexpr std::int16_t kDefaultFadeFrames = 16;

// Whole-surface copy between the scene's 256x192 surfaces: the pixel storage is reused.
void copy_surface(gfx::Surface& dst, const gfx::Surface& src) {
  if (&dst == &src) return;
  dst.width = src.width;
  dst.height = src.height;
  dst.pixels.assign(src.pixels.begin(), src.pixels.end());
}

void fill_black(gfx::Surface& s) {
  if (s.width == kSceneWidth && s.height == kSceneHeight &&
      s.pixels.size() == std::size_t{kSceneWidth} * kSceneHeight) {
    std::fill(s.pixels.begin(), s.pixels.end(), kBlack);
  } else {
    s = gfx::surface_new_filled(kSceneWidth, kSceneHeight, kBlack);
  }
}

gfx::Rect whole(const gfx::Surface& s) { return {0, 0, s.width, s.height}; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "rrggbb" or "rgb" as an opaque pixel.
std::optional<std::uint32_t> parse_colour(std::string_view c) {
  std::array<int, 6> d{};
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
    r = static_cast<std::uint32_t>(d[0] * 17);
    g = static_cast<std::uint32_t>(d[1] * 17);
    b = static_cast<std::uint32_t>(d[2] * 17);
  }
  return kBlack | b << 16 | g << 8 | r;
}

std::optional<gfx::Surface> decode_named(RecentLogRing& log, std::string_view name,
                                         std::vector<std::uint8_t>&& bytes,
                                         DecodedImageMemo* memo) {
  FileBytesKey key{std::string(name), std::move(bytes)};
  if (memo != nullptr) {
    if (const gfx::Surface* hit = memo->get(key)) return *hit;
  }
  auto image = gfx::decode_image(name, key.bytes);
  if (!image) {
    log_record(log, DebugLevel::Error, kTargetGraphics,
               fmt::format("Failed to decode image '{}': {}", name, image.error().message()));
    return std::nullopt;
  }
  const std::uint64_t weight = key.bytes.size() + image->pixels.size() * sizeof(std::uint32_t);
  if (memo != nullptr && weight <= kDecodedImageMemoBytes)
    memo->put(std::move(key), *image, weight);
  return std::move(*image);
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
    fill_black(scene.bg_layer);
    scene.bg_oversize = false;
    return;
  }
  std::optional<gfx::Surface> image =
      resolve_image(s.vfs, s.log_ring, scene.background_path, &s.decoded_backgrounds);
  if (!image) {
    // The old background stays on screen.
    remember_missing(missing, scene.background_path);
    return;
  }
  fill_black(scene.bg_layer);
  const std::uint32_t w = image->width, h = image->height;
  scene.bg_oversize = w > kSceneWidth || h > kSceneHeight;
  scene.bg_width = w;
  scene.bg_height = h;
  const bool screen_sized = w == kSceneWidth && h == kSceneHeight;
  const bool virtual_screen =
      scene.virtual_width == kSceneWidth && scene.virtual_height == kSceneHeight;
  if (screen_sized || (!scene.bg_oversize && virtual_screen)) {
    // A smaller image sits at the top left over black.
    gfx::copy_rect(scene.bg_layer, *image, whole(*image), 0, 0);
  } else {
    gfx::blit_scaled(scene.bg_layer, *image, whole(*image), {0, 0, kSceneWidth, kSceneHeight},
                     true);
  }
}

void draw_sprites(Session& s, std::vector<std::string>& missing) {
  gfx::Scene& scene = s.scene;
  // The size sprite coordinates are given in: the declared image size, or an oversized
  // background's own size when img.ini declares none.
  std::uint32_t rw = kSceneWidth, rh = kSceneHeight;
  if (scene.virtual_width != kSceneWidth || scene.virtual_height != kSceneHeight) {
    rw = scene.virtual_width;
    rh = scene.virtual_height;
  } else if (!scene.size_declared && scene.bg_oversize) {
    rw = scene.bg_width;
    rh = scene.bg_height;
  }
  const bool scaling = (rw != kSceneWidth || rh != kSceneHeight) && rw > 0 && rh > 0;
  const float sx = scaling ? static_cast<float>(kSceneWidth) / static_cast<float>(rw) : 1.0f;
  const float sy = scaling ? static_cast<float>(kSceneHeight) / static_cast<float>(rh) : 1.0f;

  // Caching one sprite never pushes out another of this composition, which would be decoded
  // again at the next one.
  std::vector<std::string_view> shown;
  shown.reserve(scene.sprites.size());
  for (const gfx::SceneSprite& sprite : scene.sprites) shown.push_back(sprite.path);

  for (const gfx::SceneSprite& sprite : scene.sprites) {
    gfx::SharedSurface image = gfx::image_cache_get(scene.image_cache, sprite.path);
    if (!image) {
      std::optional<gfx::Surface> decoded = resolve_image(s.vfs, s.log_ring, sprite.path);
      if (!decoded) {
        remember_missing(missing, sprite.path);
        continue;
      }
      image = gfx::image_cache_insert(scene.image_cache, sprite.path, std::move(*decoded), shown);
    }
    if (scaling) {
      const gfx::Rect dst{
          round_clamped<std::int32_t>(static_cast<float>(sprite.x) * sx),
          round_clamped<std::int32_t>(static_cast<float>(sprite.y) * sy),
          std::max<std::uint32_t>(
              round_clamped<std::uint32_t>(static_cast<float>(image->width) * sx), 1),
          std::max<std::uint32_t>(
              round_clamped<std::uint32_t>(static_cast<float>(image->height) * sy), 1)};
      gfx::blit_scaled(scene.target, *image, whole(*image), dst, true);
    } else {
      gfx::blit(scene.target, *image, whole(*image), sprite.x, sprite.y);
    }
  }
}

void start_phase(gfx::Scene& scene, TransitionPhase phase, std::uint16_t frames) {
  scene.phase = phase;
  scene.counter = 0;
  scene.phase_frames = frames;
}

}  // namespace

void rebuild_scene(Session& s, bool silent) {
  gfx::Scene& scene = s.scene;
  std::vector<std::string> missing;
  if (!scene.dirty) {
    scene.bg_changed = false;
  } else {
    // A running transition ends at its final frame: the new one starts from what it led to.
    if (scene.phase != TransitionPhase::Idle) {
      copy_surface(scene.presented, scene.target);
      scene.phase = TransitionPhase::Idle;
    }
    const bool changed = scene.bg_changed;
    scene.bg_changed = false;
    scene.dirty = false;
    copy_surface(scene.prev_frame, scene.presented);
    const std::uint64_t old_count = scene.last_sprite_count;
    copy_surface(scene.prev_bg, scene.bg_layer);

    if (changed) draw_background(s, missing);
    copy_surface(scene.target, scene.bg_layer);
    draw_sprites(s, missing);
    const std::uint64_t new_count = scene.sprites.size();
    scene.last_sprite_count = new_count;

    if (silent) {
      copy_surface(scene.presented, scene.target);
      scene.phase = TransitionPhase::Idle;
    } else if (changed) {
      const std::int16_t fade =
          scene.bg_fade_frames < 0 ? kDefaultFadeFrames : scene.bg_fade_frames;
      const auto frames = static_cast<std::uint16_t>(fade);
      if (fade != 0 && old_count != 0) {
        copy_surface(scene.presented, scene.prev_frame);
        start_phase(scene, TransitionPhase::FadeSpritesOut, frames);
        scene.fade_in_after = new_count != 0;
        scene.crossfade_frames = frames;
      } else if (fade != 0) {
        copy_surface(scene.presented, scene.prev_bg);
        start_phase(scene, TransitionPhase::CrossfadeBg, frames);
        scene.fade_in_after = new_count != 0;
      } else if (new_count == 0) {
        copy_surface(scene.presented, scene.target);
        scene.phase = TransitionPhase::Idle;
      } else {
        copy_surface(scene.fade_from, scene.bg_layer);
        copy_surface(scene.presented, scene.fade_from);
        start_phase(scene, TransitionPhase::FadeSpritesIn, gfx::kSpriteFadeFrames);
      }
    } else if (old_count == 0 && new_count == 0) {
      copy_surface(scene.presented, scene.target);
      scene.phase = TransitionPhase::Idle;
    } else {
      copy_surface(scene.fade_from, scene.prev_frame);
      copy_surface(scene.presented, scene.fade_from);
      start_phase(scene, TransitionPhase::FadeSpritesIn, gfx::kSpriteFadeFrames);
    }
  }
  for (const std::string& path : missing) {
    log_record(s.log_ring, DebugLevel::Missing, kTargetGraphics,
               fmt::format("Image not found: {}", path));
    record_missing_resource(s, path);
  }
}

std::optional<gfx::Surface> resolve_image(const vfs::Vfs& vfs, RecentLogRing& log,
                                          std::string_view name, DecodedImageMemo* memo) {
  std::string_view colour;
  bool has_colour = false;
  if (name.starts_with("background/#")) {
    colour = name.substr(12);
    has_colour = true;
  } else if (name.starts_with("#")) {
    colour = name.substr(1);
    has_colour = true;
  }
  if (has_colour) {
    // The colour fills the screen whatever size img.ini declares.
    if (auto pixel = parse_colour(colour)) {
      return gfx::surface_new_filled(kSceneWidth, kSceneHeight, *pixel);
    }
  }
  // The first file that is there but could not be read is the reason given when none reads.
  std::optional<std::pair<std::string, vfs::VfsError>> unreadable;
  const auto nothing = [&]() -> std::optional<gfx::Surface> {
    if (unreadable) {
      log_unreadable_file(log, kTargetGraphics, "image", unreadable->first, unreadable->second);
    }
    return std::nullopt;
  };
  auto bytes = vfs::vfs_read(vfs, name);
  if (bytes) return decode_named(log, name, std::move(*bytes), memo);
  if (!bytes.error().is_not_found()) unreadable.emplace(name, std::move(bytes.error()));
  const std::size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  if (last.find('.') != std::string_view::npos) return nothing();
  static constexpr std::array<std::string_view, 6> kExtensions = {".png", ".jpg", ".jpeg",
                                                                  ".bmp", ".gif", ".webp"};
  for (std::string_view ext : kExtensions) {
    std::string extended = std::string(name) + std::string(ext);
    auto found = vfs::vfs_read(vfs, extended);
    if (found) return decode_named(log, extended, std::move(*found), memo);
    if (!unreadable && !found.error().is_not_found()) {
      unreadable.emplace(std::move(extended), std::move(found.error()));
    }
  }
  return nothing();
}

}  // namespace mirn::session
