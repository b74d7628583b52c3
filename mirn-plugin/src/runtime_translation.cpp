// The translation bridge of the runtime: the host's view options and answers (held until the
// application exists), the pending request and the line last shown, each under the runtime lock.
#include <cstring>
#include <string>
#include <string_view>

#include "mirn/app/app.hpp"
#include "mirn/base/utf8.hpp"
#include "mirn/session/session.hpp"
#include "mirn/session/translation.hpp"
#include "runtime_state.hpp"

using namespace mirn::plugin;
namespace mirn_app = mirn::app;

namespace {

inline constexpr std::string_view kMissingPayload = "Missing translation JSON payload.";

// A changed view shows at once: redraw, then present without the unchanged-frame test.
void redraw_and_present(TLMIRNRuntime& rt) {
  mirn_app::redraw(*rt.app, local_now(), false);
  present_frame_always(rt);
}

// The running novel's request text, or null when there is none to hand out.
const std::string* pending_request(TLMIRNRuntime& rt) {
  const mirn::session::Session* s = current_session(rt);
  if (s == nullptr || !s->translation.enabled || s->translation.request_json.empty()) {
    return nullptr;
  }
  return &s->translation.request_json;
}

// Requests this long or longer are not handed to the plug-in's announcement, whose copy stops
// growing its buffer there.
constexpr std::size_t kAnnouncedRequestLimit = std::size_t{1} << 28;

}  // namespace

namespace mirn::plugin {

std::optional<std::string> translation_request(TLMIRNRuntime& rt) {
  const std::string* request = pending_request(rt);
  if (request == nullptr || request->size() >= kAnnouncedRequestLimit) return std::nullopt;
  // The host reads the copy as a C string.
  return request->substr(0, request->find('\0'));
}

}  // namespace mirn::plugin

extern "C" {

std::int32_t tlmirn_set_translation_options(TLMIRNRuntime* runtime, std::int32_t enabled,
                                            std::int32_t overlay_active, std::uint64_t generation) {
  return guarded(
      runtime, "tlmirn_set_translation_options", std::int32_t{-1}, [&](TLMIRNRuntime& rt) {
        if (!rt.app) {
          rt.bridge.held_view_options = HeldViewOptions{enabled != 0, overlay_active != 0};
          rt.bridge.held_view_generation = generation;
          return std::int32_t{0};
        }
        const mirn::session::TranslationUpdate update =
            mirn_app::apply_view_options(*rt.app, enabled != 0, overlay_active != 0, generation);
        if (update.view_changed) redraw_and_present(rt);
        return std::int32_t{0};
      });
}

std::int32_t tlmirn_submit_translation(TLMIRNRuntime* runtime, const char* json) {
  return guarded(runtime, "tlmirn_submit_translation", std::int32_t{-1}, [&](TLMIRNRuntime& rt) {
    if (json == nullptr || *json == '\0' || !mirn::base::is_valid_utf8(json)) {
      set_last_error(rt, kMissingPayload);
      return std::int32_t{-1};
    }
    if (!rt.app) {
      if (rt.bridge.queued_translations.size() >= kQueuedTranslationLimit) {
        rt.bridge.queued_translations.pop_front();
      }
      rt.bridge.queued_translations.emplace_back(json);
      return std::int32_t{0};
    }
    auto update = mirn_app::apply_translation_json(*rt.app, json);
    if (!update) {
      set_last_error(rt, update.error());
      return std::int32_t{-1};
    }
    if (update->view_changed) redraw_and_present(rt);
    return std::int32_t{0};
  });
}

std::int32_t tlmirn_copy_translation_request(TLMIRNRuntime* runtime, char* out, std::size_t cap) {
  return locked(runtime, std::int32_t{-1}, [&](TLMIRNRuntime& rt) {
    if (const std::string* request = pending_request(rt)) {
      if (out == nullptr || request->size() >= cap) return std::int32_t{-2};
      std::memcpy(out, request->data(), request->size());
      out[request->size()] = '\0';
      return std::int32_t{1};
    }
    if (out != nullptr && cap > 0) out[0] = '\0';
    return std::int32_t{0};
  });
}

std::int32_t tlmirn_copy_current_line(TLMIRNRuntime* runtime, std::uint64_t* out_serial,
                                      char* out_speaker, std::size_t speaker_cap, char* out_text,
                                      std::size_t text_cap) {
  return locked(runtime, std::int32_t{-1}, [&](TLMIRNRuntime& rt) {
    const mirn::session::Session* s = current_session(rt);
    if (s == nullptr || s->line_serial == 0 || s->shown_line.empty()) return std::int32_t{0};
    if (out_serial != nullptr) *out_serial = s->line_serial;
    const bool text_fits = out_text != nullptr && text_cap > s->shown_line.size();
    const bool speaker_fits = out_speaker == nullptr || speaker_cap > s->shown_speaker.size();
    if (!text_fits || !speaker_fits) return std::int32_t{-2};
    if (out_speaker != nullptr) {
      std::memcpy(out_speaker, s->shown_speaker.data(), s->shown_speaker.size());
      out_speaker[s->shown_speaker.size()] = '\0';
    }
    std::memcpy(out_text, s->shown_line.data(), s->shown_line.size());
    out_text[s->shown_line.size()] = '\0';
    return std::int32_t{1};
  });
}

}  // extern "C"
