#include "mirn/gfx/text/font_preload.hpp"

#include <atomic>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "font_set_internal.hpp"
#include "mirn/base/background_thread.hpp"
#include "mirn/base/step_gate.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/gfx/text/fallback.hpp"

namespace mirn::gfx {

namespace {

// A set's entry as the thread sees it: a font given as bytes, or a file to load.
struct Item {
  FontRef font;
  std::optional<std::string> path;
};

struct Plan {
  std::vector<Item> items;
  std::optional<std::string> custom_font;  // what the shaped path tries first
};

// Characters standing for the scripts whose fonts are read ahead: Latin, kana and kanji, and
// Arabic, which is drawn shaped.
constexpr char32_t kProbes[] = {U'A', U'\u3042', U'\u30A2', U'\u65E5', U'\u0627', U'\u0639'};
constexpr char32_t kShapedProbes[] = {U'\u0627', U'\u0639'};

// Whether glyph_for draws `c` with this entry's font.
bool maps(const Font& font, char32_t c) {
  const auto id = font.glyph_index(c);
  return id && *id != 0 && *id < font.glyph_count();
}

}  // namespace

struct FontPreload::State {
  std::vector<Plan> plans;
  std::atomic<bool> stop{false};
  // What the thread read, held so the caches keep it; touched by the thread until it is joined.
  std::vector<FontRef> fonts;
  std::vector<LoadedFontRef> fallback;
  std::thread thread;

  // For each probe, the entries in order up to the first whose font draws it, as glyph_for
  // loads them; then the shaped path's fallback font for the shaped probes.
  void run() {
    const std::shared_ptr<FallbackMemo> memo = make_fallback_memo();
    for (const Plan& plan : plans) {
      std::vector<std::optional<FontRef>> loaded(plan.items.size());
      for (const char32_t c : kProbes) {
        for (std::size_t i = 0; i < plan.items.size(); ++i) {
          const Item& item = plan.items[i];
          if (!loaded[i]) {
            if (item.path) {
              base::pause_for_step();  // between fonts: nothing is held
              if (stop.load(std::memory_order_relaxed)) return;
              auto font = load_font_file(*item.path);
              loaded[i] = font ? *font : nullptr;
              if (*loaded[i]) fonts.push_back(*loaded[i]);
            } else {
              loaded[i] = item.font;
            }
          }
          if (*loaded[i] && maps(**loaded[i], c)) break;
        }
      }
      FontFallbackConfig config;
      config.custom_font = plan.custom_font;
      config.memo = memo;  // the sets mostly search the same folders
      for (const char32_t c : kShapedProbes) {
        base::pause_for_step();
        if (stop.load(std::memory_order_relaxed)) return;
        std::string text;
        base::append_utf8(text, c);
        for (FontRun& run : split_font_runs(text, config)) fallback.push_back(std::move(run.font));
      }
    }
  }
};

void load_entries_ahead(const FontSet& set) {
  const std::size_t count = set.entry_count();
  for (const char32_t c : kProbes) {
    for (std::size_t i = 0; i < count; ++i) {
      const FontRef font = set.entry_font(i);
      if (font && maps(*font, c)) break;
    }
  }
}

FontPreload::FontPreload(std::span<const FontSet* const> sets) : state_(std::make_unique<State>()) {
  for (const FontSet* set : sets) {
    if (set == nullptr) continue;
    Plan plan;
    for (const auto& entry : detail::FontSetAccess::entries(*set)) {
      plan.items.push_back(Item{entry->loaded, entry->path});
    }
    plan.custom_font = set->explicit_font_path;
    state_->plans.push_back(std::move(plan));
  }
  try {
    state_->thread = std::thread([state = state_.get()] {
      base::run_as_background_thread();
      try {
        state->run();
      } catch (...) {
        // Nothing read ahead is needed: a step loads what it lacks itself.
      }
    });
  } catch (const std::system_error&) {
    // No thread: the fonts are loaded on first use, as they would be without one.
  }
}

FontPreload::~FontPreload() {
  state_->stop.store(true, std::memory_order_relaxed);
  wait();
}

void FontPreload::wait() {
  if (!state_->thread.joinable()) return;
  const base::WaitingOnBackground waiting(state_->thread.get_id());
  state_->thread.join();
}

}  // namespace mirn::gfx
