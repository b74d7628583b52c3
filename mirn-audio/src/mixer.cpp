// The two-voice mixer: mixing, installing and stopping voices, and the music decode thread.
#include "mirn/audio/mixer.hpp"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <optional>
#include <string>
#include <thread>

#include "mirn/base/background_thread.hpp"
#include "mirn/base/file_bytes_key.hpp"
#include "mirn/base/lru_cache.hpp"
#include "mirn/base/step_gate.hpp"
#include "mixer_state.hpp"

namespace mirn::audio::internal {

struct BgmWorkerHandle;

struct BgmWorkerSlot {
  std::mutex mutex;
  std::unique_ptr<BgmWorkerHandle> handle;
  DecodeFn decode;
  ~BgmWorkerSlot();
};

bool is_stop_token(std::string_view path) { return path == "~" || path == "sound/~"; }

bool is_usable_clip(const DecodedAudio& clip) {
  return clip.channels != 0 && clip.sample_rate != 0 && clip.samples.size() >= clip.channels;
}

// ---------------------------------------------------------------------------------------------
// Mixing

std::pair<float, float> frame_at(const DecodedAudio& clip, std::size_t frame) {
  const std::size_t c = clip.channels;
  if (c == 0) return {0.0f, 0.0f};
  const float* s = clip.samples.data() + c * frame;
  if (c == 1) return {s[0], s[0]};
  return {s[0], s[1]};
}

AudioClip take_slot(AudioSlot& slot) {
  slot.state = SlotState::Empty;
  return std::exchange(slot.clip, nullptr);
}

namespace {

// Wraps a position that passed the clip's end. Returns false when a counted voice ends; its
// plays left and position are then where the last wrap it had plays for left them. One wrap is
// the common case and is an exact subtraction; larger steps (a clip rate far above the output
// rate) wrap arithmetically instead of looping once per clip length on the audio thread.
inline bool wrap_position(AudioSlot& slot, double whole) {
  if (slot.state == SlotState::Loop) {
    const double once = slot.position - whole;
    slot.position = once < whole ? once : std::fmod(slot.position, whole);
    return true;
  }
  if (slot.remaining <= 1) return false;
  const double once = slot.position - whole;
  if (once < whole) {
    slot.remaining -= 1;
    slot.position = once;
    return true;
  }
  const double rest = std::fmod(once, whole);
  const double more = std::round((once - rest) / whole);  // further wraps needed
  if (static_cast<double>(slot.remaining - 1) <= more) {
    // The plays run out part way through this step: use up all but the last.
    slot.position -= static_cast<double>(slot.remaining - 1) * whole;
    slot.remaining = 1;
    return false;
  }
  slot.remaining -= 1 + static_cast<std::uint32_t>(more);
  slot.position = rest;
  return true;
}

// Source frame index and interpolation partner for the slot's current position.
inline void locate(const AudioSlot& slot, std::size_t frames, std::size_t& index, std::size_t& next,
                   float& fraction) {
  index = 0;
  if (slot.position > 0.0) {
    // Truncation is floor for positive values.
    const double f = slot.position;
    index = f >= static_cast<double>(frames - 1) ? frames - 1 : static_cast<std::size_t>(f);
  }
  fraction = static_cast<float>(slot.position - static_cast<double>(index));
  next = index + 1;
  if (next >= frames) {
    next = (slot.state == SlotState::Loop || slot.remaining >= 2) ? 0 : index;
  }
}

// Adds `count` frames of one voice, times `gain`, into interleaved `out`. Returns false when
// the voice ended (the frame that ended it is included). Templated on the channel layout so
// the per-frame loop has no layout branches; the arithmetic is the per-frame rule exactly.
template <int Layout>  // 1: mono, 2: stereo, 0: more channels
bool run_voice(AudioSlot& slot, float* out, std::size_t count, float gain, double step) {
  const DecodedAudio& clip = *slot.clip;
  const std::size_t ch = clip.channels;
  const float* s = clip.samples.data();
  const std::size_t frames = clip.samples.size() / ch;
  const double whole = static_cast<double>(frames);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t index, next;
    float fraction;
    locate(slot, frames, index, next, fraction);
    float al, ar, bl, br;
    if constexpr (Layout == 1) {
      al = ar = s[index];
      bl = br = s[next];
    } else if constexpr (Layout == 2) {
      al = s[2 * index];
      ar = s[2 * index + 1];
      bl = s[2 * next];
      br = s[2 * next + 1];
    } else {
      al = s[ch * index];
      ar = s[ch * index + 1];
      bl = s[ch * next];
      br = s[ch * next + 1];
    }
    out[2 * i] += (al + (bl - al) * fraction) * gain;
    out[2 * i + 1] += (ar + (br - ar) * fraction) * gain;
    slot.position += step;
    if (slot.position >= whole && !wrap_position(slot, whole)) return false;
  }
  return true;
}

// Runs one voice over the buffer and empties it when it ends.
void mix_voice(AudioSlot& slot, float* out, std::size_t count, float gain, std::uint32_t out_rate,
               AudioClip& released) {
  const DecodedAudio& clip = *slot.clip;
  if (clip.channels == 0 || clip.samples.size() < clip.channels) {
    released = take_slot(slot);  // contributes (0, 0) once, then empties
    return;
  }
  const double step = static_cast<double>(clip.sample_rate) /
                      static_cast<double>(std::max<std::uint32_t>(out_rate, 1));
  bool playing;
  if (clip.channels == 1) {
    playing = run_voice<1>(slot, out, count, gain, step);
  } else if (clip.channels == 2) {
    playing = run_voice<2>(slot, out, count, gain, step);
  } else {
    playing = run_voice<0>(slot, out, count, gain, step);
  }
  if (!playing) released = take_slot(slot);
}

}  // namespace

SlotFrame next_slot_frame(AudioSlot& slot, std::uint32_t out_rate) {
  if (!slot.clip) return {0.0f, 0.0f, false};
  const DecodedAudio& clip = *slot.clip;
  const std::size_t channels = clip.channels;
  if (channels == 0 || clip.samples.size() < channels) return {0.0f, 0.0f, false};
  const std::size_t frames = clip.samples.size() / channels;
  std::size_t index, next;
  float fraction;
  locate(slot, frames, index, next, fraction);
  const auto [al, ar] = frame_at(clip, index);
  const auto [bl, br] = frame_at(clip, next);
  SlotFrame out{al + (bl - al) * fraction, ar + (br - ar) * fraction, true};
  slot.position += static_cast<double>(clip.sample_rate) /
                   static_cast<double>(std::max<std::uint32_t>(out_rate, 1));
  const double whole = static_cast<double>(frames);
  if (slot.position >= whole && !wrap_position(slot, whole)) out.playing = false;
  return out;
}

void mix_into(SharedAudioState& state, std::span<float> out, ReleasedClips& released) {
  float music_gain = 0.0f;
  float sound_gain = 0.0f;
  if (!state.muted) {
    music_gain = static_cast<float>(std::min<std::uint8_t>(state.music_volume, 127)) / 127.0f;
    sound_gain = static_cast<float>(std::min<std::uint8_t>(state.sound_volume, 127)) / 127.0f;
  }
  const std::size_t frames = out.size() / 2;
  // The accumulator of every frame starts at 0; music is added, then sound, as per frame.
  std::fill(out.begin(), out.end(), 0.0f);
  if (state.music.state != SlotState::Empty) {
    mix_voice(state.music, out.data(), frames, music_gain, state.out_rate, released.a);
  }
  if (state.sound.state != SlotState::Empty) {
    mix_voice(state.sound, out.data(), frames, sound_gain, state.out_rate, released.b);
  }
  if (state.muted) {
    std::fill(out.begin(), out.end(), 0.0f);
  } else {
    for (std::size_t i = 0; i < 2 * frames; ++i) out[i] = std::clamp(out[i], -1.0f, 1.0f);
  }
}

ReleasedClips set_sound_slot(SharedAudioState& state, AudioClip clip, PlayMode mode,
                             std::uint32_t count) {
  ReleasedClips old;
  old.a = take_slot(state.sound);
  old.b = std::exchange(state.last_sound, clip);
  SlotState slot_state = SlotState::Loop;
  std::uint32_t remaining = count;
  if (mode == PlayMode::Once) {
    slot_state = SlotState::Counted;
    remaining = 1;
  } else if (mode == PlayMode::Counted) {
    slot_state = SlotState::Counted;
    remaining = count == 0 ? 1 : count;
  }
  if (!clip || !is_usable_clip(*clip)) {
    slot_state = SlotState::Empty;
    clip = nullptr;
  }
  state.sound.clip = std::move(clip);
  state.sound.state = slot_state;
  state.sound.remaining = remaining;
  state.sound.position = 0.0;
  return old;
}

AudioClip set_music_slot(SharedAudioState& state, AudioClip clip) {
  AudioClip old = take_slot(state.music);
  if (clip && is_usable_clip(*clip)) {
    state.music.clip = std::move(clip);
    state.music.state = SlotState::Loop;
  }
  state.music.position = 0.0;
  return old;
}

ReleasedClips stop_all_voices(SharedAudioState& state) {
  ReleasedClips old;
  old.a = take_slot(state.music);
  old.b = take_slot(state.sound);
  old.c = std::exchange(state.last_sound, nullptr);
  return old;
}

void forget_last_sound(const Mixer& mixer) {
  AudioClip old;
  {
    std::lock_guard lock(mixer.state->mutex);
    old = std::exchange(mixer.state->state.last_sound, nullptr);
  }
}

AudioResult<void> play_sound_now(const Mixer& mixer, std::string_view path,
                                 std::span<const std::uint8_t> bytes, PlayMode mode,
                                 std::uint32_t count) {
  if (is_stop_token(path)) {
    AudioClip old;
    {
      std::lock_guard lock(mixer.state->mutex);
      old = take_slot(mixer.state->state.sound);
    }
    return {};
  }
  const DecodeFn& decode = mixer.worker->decode;
  auto decoded = decode ? decode(path, bytes) : decode_audio(path, bytes);  // never under the lock
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  ReleasedClips old;
  {
    std::lock_guard lock(mixer.state->mutex);
    old = set_sound_slot(mixer.state->state, std::move(*decoded), mode, count);
  }
  return {};
}

// ---------------------------------------------------------------------------------------------
// Music decode thread

namespace bgm {

struct BgmDecodeRequest {
  std::string path;
  std::vector<std::uint8_t> bytes;
  std::uint64_t generation = 0;
};

// An unbounded FIFO that closes when the last sender is gone.
struct ChannelCore {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<BgmDecodeRequest> queue;
  std::size_t senders = 0;
  bool receiver_alive = true;
};

class Sender {
 public:
  explicit Sender(std::shared_ptr<ChannelCore> core) : core_(std::move(core)) {
    std::lock_guard lock(core_->mutex);
    ++core_->senders;
  }
  Sender(const Sender& other) : Sender(other.core_) {}
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    std::lock_guard lock(core_->mutex);
    if (--core_->senders == 0) core_->ready.notify_all();
  }
  // Drops the request when the receiving thread is gone.
  void send(BgmDecodeRequest request) {
    std::unique_lock lock(core_->mutex);
    if (!core_->receiver_alive) return;  // `request` is freed after the unlock below
    core_->queue.push_back(std::move(request));
    lock.unlock();
    core_->ready.notify_one();
  }

 private:
  std::shared_ptr<ChannelCore> core_;
};

class Receiver {
 public:
  explicit Receiver(std::shared_ptr<ChannelCore> core) : core_(std::move(core)) {}
  Receiver(Receiver&&) = default;
  ~Receiver() {
    if (!core_) return;
    std::deque<BgmDecodeRequest> left;
    {
      std::lock_guard lock(core_->mutex);
      core_->receiver_alive = false;
      left.swap(core_->queue);
    }
  }
  // The next request, or nothing once every sender is gone and the queue is drained.
  std::optional<BgmDecodeRequest> recv() {
    std::unique_lock lock(core_->mutex);
    core_->ready.wait(lock, [&] { return !core_->queue.empty() || core_->senders == 0; });
    if (core_->queue.empty()) return std::nullopt;
    BgmDecodeRequest r = std::move(core_->queue.front());
    core_->queue.pop_front();
    return r;
  }

 private:
  std::shared_ptr<ChannelCore> core_;
};

void run_bgm_decoder(Receiver receiver, std::shared_ptr<LockedAudioState> state,
                     std::shared_ptr<std::atomic<std::uint64_t>> generation, DecodeFn decode,
                     const std::atomic<bool>* stop) {
  pthread_setname_np(pthread_self(), "mirn-bgm-dec");
  // A track decodes in several milliseconds: at the lowest priority, and stopped at its safe
  // points while a step runs, it never lengthens a step.
  base::run_as_background_thread();
  base::watch_stop_flag(stop);
  // The files decoded last and their clips: a novel that loops through its scripts asks for the
  // same few files again and again, and decoding is a pure function of the path and the bytes.
  // Before another file is decoded only the newest is kept, and an older one stays only while
  // both clips together are small.
  base::LruCache<base::FileBytesKey, AudioClip, base::FileBytesKeyHash> kept(2, 8u << 20);
  try {
    while (auto request = receiver.recv()) {
      if (generation->load() != request->generation) continue;  // superseded while waiting
      base::FileBytesKey key{std::move(request->path), std::move(request->bytes)};
      AudioClip clip;
      if (const AudioClip* hit = kept.get(key)) {
        clip = *hit;
      } else {
        while (kept.size() > 1) kept.evict_oldest();
        auto decoded = decode ? decode(key.name, key.bytes) : decode_audio(key.name, key.bytes);
        if (!decoded) {
          // It does not play; the player hands the failure on to whoever polls it.
          MusicDecodeFailure failure{std::move(key.name), std::move(decoded.error())};
          std::lock_guard lock(state->mutex);
          state->music_failure = std::move(failure);
          continue;
        }
        clip = std::move(*decoded);
        const std::uint64_t weight = clip ? clip->samples.size() * sizeof(float) : 0;
        kept.put(std::move(key), clip, weight);
      }
      AudioClip old;
      {
        std::lock_guard lock(state->mutex);
        if (generation->load() == request->generation) {
          old = set_music_slot(state->state, std::move(clip));
        }
      }
      // `old` and an unused `clip` are released here, outside the lock.
    }
  } catch (...) {
    // A fault in one decode must not take the host process down; the thread just ends.
  }
}

}  // namespace bgm

struct BgmWorkerHandle {
  std::optional<bgm::Sender> sender;
  std::atomic<bool> stopping{false};  // read by the decode at its safe points
  std::thread thread;

  BgmWorkerHandle(bgm::Sender s, std::thread t) : sender(std::move(s)), thread(std::move(t)) {}
  BgmWorkerHandle(const BgmWorkerHandle&) = delete;
  BgmWorkerHandle& operator=(const BgmWorkerHandle&) = delete;
  // Dropping the sender closes the channel; a decode in progress stops at its next packet.
  ~BgmWorkerHandle() {
    stopping.store(true, std::memory_order_relaxed);
    sender.reset();
    if (thread.joinable()) {
      const base::WaitingOnBackground waiting(thread.get_id());  // for a decode in progress
      thread.join();
    }
  }
};

// Destroying the handle (when the last Mixer copy goes) stops and joins the music thread.
BgmWorkerSlot::~BgmWorkerSlot() = default;

Mixer create_mixer_with_decoder(std::uint32_t rate, DecodeFn decode) {
  Mixer m;
  m.state = std::make_shared<LockedAudioState>();
  m.state->state.out_rate = rate == 0 ? 1 : rate;
  m.music_generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  m.worker = std::make_shared<BgmWorkerSlot>();
  m.worker->decode = std::move(decode);
  return m;
}

bool music_thread_started(const Mixer& mixer) {
  std::lock_guard lock(mixer.worker->mutex);
  return mixer.worker->handle != nullptr;
}

void start_music(const Mixer& mixer, std::string_view path, std::vector<std::uint8_t> bytes) {
  if (is_stop_token(path)) {
    mixer.music_generation->fetch_add(1);
    AudioClip old;
    {
      std::lock_guard lock(mixer.state->mutex);
      old = take_slot(mixer.state->state.music);
    }
    return;
  }
  const std::uint64_t generation = mixer.music_generation->fetch_add(1) + 1;
  {
    AudioClip old;
    {
      std::lock_guard lock(mixer.state->mutex);
      old = take_slot(mixer.state->state.music);
    }
  }

  std::optional<bgm::Sender> sender;
  {
    std::lock_guard lock(mixer.worker->mutex);
    auto& handle = mixer.worker->handle;
    if (!handle || !handle->sender) {
      handle.reset();  // joins a previous thread, if any
      try {
        // Everything that can fail to allocate is made before the thread starts, so a started
        // thread always lands in a handle that joins it.
        auto core = std::make_shared<bgm::ChannelCore>();
        auto fresh = std::make_unique<BgmWorkerHandle>(bgm::Sender(core), std::thread());
        bgm::Receiver receiver(core);
        DecodeFn decode = mixer.worker->decode;
        fresh->thread = std::thread(bgm::run_bgm_decoder, std::move(receiver), mixer.state,
                                    mixer.music_generation, std::move(decode), &fresh->stopping);
        handle = std::move(fresh);
      } catch (...) {
        return;  // the thread could not start: this request is lost, the next one tries again
      }
    }
    sender.emplace(*handle->sender);
  }
  sender->send({std::string(path), std::move(bytes), generation});
}

}  // namespace mirn::audio::internal

namespace mirn::audio {

Mixer create_mixer(std::uint32_t rate) { return internal::create_mixer_with_decoder(rate, {}); }

void render_mixer(const Mixer& mixer, std::span<float> out) {
  internal::ReleasedClips released;
  {
    std::lock_guard lock(mixer.state->mutex);
    internal::mix_into(mixer.state->state, out, released);
  }
  // `released` goes out of scope here, after the unlock.
}

}  // namespace mirn::audio
