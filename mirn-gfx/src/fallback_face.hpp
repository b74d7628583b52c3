// The parsed face behind a LoadedFont. Private to the library.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

#include <mutex>

#include "mirn/gfx/fallback.hpp"

namespace mirn::gfx {

// One FreeType library and face per loaded font, so faces never share a library across
// threads; the mutex guards every use of the face.
struct LoadedFont::Face {
  std::mutex mutex;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  ~Face();
};

}  // namespace mirn::gfx
