// The two functions libengine_mirn.so exports; everything else in the library is hidden.
#include "mirn/plugin/plugin_table.hpp"

#define MIRN_EXPORT extern "C" __attribute__((visibility("default")))

MIRN_EXPORT const TLEnginePlugin* tl_android_engine_plugin_v1(void) {
  return mirn::plugin::plugin_table();
}

MIRN_EXPORT int32_t tl_android_copy_text_layout_v1(TLPluginHandle* h, uint64_t* out_revision,
                                                   char* out, size_t cap) {
  return mirn::plugin::copy_text_layout(h, out_revision, out, cap);
}
