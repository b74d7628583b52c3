// Reading fonts ahead of the step that first draws with them. A thread of its own loads, through
// the font registry and the fallback cache, the fonts that drawing Latin, Japanese and Arabic
// text with some font sets would load on first use. A step that needs one of them meanwhile
// waits for that read (each cache reads a file once), or, for a large file the registry reads,
// reads it itself while the thread's read gives up; what is drawn never depends on how far the
// thread has got.
#pragma once

#include <memory>
#include <span>

#include "mirn/gfx/text/font_set.hpp"

namespace mirn::gfx {

class FontPreload {
 public:
  // Starts the thread over the sets' entries as they are now; the sets may change or go away
  // afterwards.
  explicit FontPreload(std::span<const FontSet* const> sets);
  // Stops after the file being read, if any, and joins the thread; the fonts it read are let go.
  ~FontPreload();
  FontPreload(const FontPreload&) = delete;
  FontPreload& operator=(const FontPreload&) = delete;

  // Waits until the thread has read everything it was going to.
  void wait();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Loads now, on the calling thread, the entries of `set` that drawing those scripts' text
// loads on first use (the entries the thread above reads for `set`, in the same order): a step
// then finds them loaded, however far the thread has got.
void load_entries_ahead(const FontSet& set);

}  // namespace mirn::gfx
