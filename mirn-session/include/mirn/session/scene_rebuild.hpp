// The top screen from the scene's description: rebuild_scene composes the background and the
// sprites and decides how the change is shown (at once, or through a transition phase the
// gameplay screen then steps); resolve_image turns an image name into pixels, from a solid
// colour ("#rrggbb", "#rgb") or a file with extension fallbacks.
#pragma once

#include <optional>
#include <string_view>

#include "mirn/gfx/pixels/image_cache.hpp"
#include "mirn/gfx/pixels/surface.hpp"
#include "mirn/session/image_ahead.hpp"
#include "mirn/session/log.hpp"
#include "mirn/session/session.hpp"
#include "mirn/vfs/novel.hpp"

namespace mirn::session {

// Recomposes the scene when it is dirty. Silent: the result is shown at once; otherwise a
// changed background fades (its fade frames; 16 when none was given) and changed sprites fade
// in over 16 frames. A running transition ends at its final frame first. Each image that
// cannot be had is logged once as "Image not found: {}" and recorded as missing.
void rebuild_scene(Session& session, bool silent);

// Where resolve_image may find pixels without decoding, and how it decodes.
struct ImageSources {
  DecodedImageMemo* memo = nullptr;
  gfx::AheadImages* ahead = nullptr;  // pixels decoded ahead, taken when the file read matches
  ImageDecoder decode = nullptr;      // null: gfx::decode_image
};

// The surface for one background or sprite path: a 256x192 solid colour for "#rrggbb" or
// "#rgb" (also after "background/"), else the file, or, for a name without extension, the
// first of its ".png", ".jpg", ".jpeg", ".bmp", ".gif" and ".webp" files that reads. A file
// that does not decode is logged ("Failed to decode image '{}': {}"). Nothing when it cannot
// be had; when a file was there but could not be read, the first such is logged with its
// reason (log_unreadable_file). The file is always read: a file whose name and bytes match a
// decode the memo remembers, or one made ahead, gives those pixels without decoding, and a
// fresh decode is remembered in the memo.
std::optional<gfx::Surface> resolve_image(const vfs::Vfs& vfs, RecentLogRing& log,
                                          std::string_view name, const ImageSources& sources = {});

}  // namespace mirn::session
