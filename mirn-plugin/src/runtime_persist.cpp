// Persisting what must survive the process (config.ini, global.sav, the log file, the save
// folder made durable) and the shutdown sequence that runs once.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <span>

#include "mirn/app/app.hpp"
#include "mirn/gfx/text/fallback.hpp"
#include "mirn/gfx/text/font.hpp"
#include "mirn/session/global_vars.hpp"
#include "mirn/vfs/atomic.hpp"
#include "mirn/vfs/flush_queue.hpp"
#include "runtime_state.hpp"

namespace mirn::plugin {

namespace {

// Flushes a folder's entries to storage; failures are not reported.
void sync_folder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  while (::fsync(fd) != 0 && errno == EINTR) {
  }
  ::close(fd);
}

}  // namespace

std::int32_t persist_runtime(TLMIRNRuntime& rt) {
  if (auto e = create_folders(rt.roots.save_root)) {
    set_last_error(rt, fmt::format("Failed to create save_root: {}", *e));
    return -1;
  }
  if (rt.app) {
    if (auto r = app::save_config(*rt.app); !r) {
      set_last_error(rt, fmt::format("Failed to save config.ini: {}", r.error().message()));
      return -1;
    }
    if (session::Session* s = rt.app->session.get()) {
      if (auto r =
              session::save_global_vars(s->vfs, s->vars.global, s->global_file, s->save_generation);
          !r) {
        set_last_error(rt, fmt::format("Failed to save global.sav: {}", r.error().message()));
        return -1;
      }
      const std::string text = format_log_ring(*s);
      if (!text.empty() && rt.roots.cache_root) {
        const auto bytes =
            std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
        // The log file is a convenience: its failure never fails the persist.
        (void)vfs::atomic_write_file(std::filesystem::path(*rt.roots.cache_root) / "mirn_log.log",
                                     bytes);
      }
    }
    // Persisting means on storage: the flushes the steps left to the writer finish first.
    if (auto failed = rt.app->flushes->wait()) {
      const std::string name = failed->path ? failed->path->filename().string() : "file";
      set_last_error(rt, fmt::format("Failed to save {}: {}", name,
                                     session::EngineError::vfs(std::move(*failed)).message()));
      return -1;
    }
  }
  sync_folder(rt.roots.save_root);
  return 0;
}

void shutdown_session(TLMIRNRuntime& rt) {
  if (rt.stopped) return;
  if (rt.started && !rt.faults.faulted) (void)persist_runtime(rt);
  // Whatever the steps wrote is on storage before the runtime lets go of it.
  if (rt.app) (void)rt.app->flushes->wait();
  rt.stopped = true;
  drop_app_and_audio(rt);
  // Fonts are shared handles: another live instance keeps the ones it holds.
  gfx::clear_font_registry();
  gfx::clear_fallback_font_cache();
}

}  // namespace mirn::plugin

using namespace mirn::plugin;

extern "C" {

std::int32_t tlmirn_persist(TLMIRNRuntime* runtime) {
  return guarded(runtime, "tlmirn_persist", std::int32_t{-1},
                 [](TLMIRNRuntime& rt) { return persist_runtime(rt); });
}

void tlmirn_shutdown(TLMIRNRuntime* runtime) {
  guarded(runtime, "tlmirn_shutdown", 0, [](TLMIRNRuntime& rt) {
    shutdown_session(rt);
    return 0;
  });
}

}  // extern "C"
