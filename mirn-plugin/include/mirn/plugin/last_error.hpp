// Failure texts for the host: the last error of calls made without a runtime (kept per thread),
// the runtime's last error in its text and C forms, and the text of a contained fault.
#pragma once

#include <string>
#include <string_view>

namespace mirn::plugin {

// The text of a contained fault, with the fault's own message in place.
inline constexpr std::string_view kFaultFormat = "MIRN runtime fault: {}";
// The message of a fault that carries no text of its own.
inline constexpr std::string_view kUnknownFault = "unknown panic";
// The message of a call made from the host's log function while the runtime logs (the runtime's
// lock is this thread's, or the plug-in slot sees its own log callback on the stack).
inline constexpr std::string_view kReentrantCall = "MIRN runtime called from its own log callback.";

// `text` with every NUL byte replaced by a space, so the C form shows all of it.
std::string c_text(std::string_view text);

// The calling thread's last error: set by the calls that run without a runtime (creation, the
// folder probe) and read by the host through the last-error slot with a null handle. Empty until
// set. The pointer stays valid until the thread's next change of it.
void set_thread_last_error(std::string_view text) noexcept;
const char* thread_last_error() noexcept;

// Inside a catch handler only: the message of the exception being handled, what() for a
// standard exception and kUnknownFault for anything else.
std::string current_fault_message();

// Inside a catch handler only: the thread's last error becomes "MIRN runtime fault: {}" with the
// handled exception's message (the form used where no runtime exists to be marked faulted).
void set_thread_fault_error() noexcept;

// A runtime's last error. The text form is what diagnostics show and what the log drain updates;
// the C form is what the host reads, and it changes only through set().
class LastError {
 public:
  // Both forms.
  void set(std::string_view text);
  // The text form only.
  void set_text(std::string text) { text_ = std::move(text); }

  const std::string& text() const { return text_; }
  const char* c_str() const { return c_text_.c_str(); }

 private:
  std::string text_;
  std::string c_text_;
};

}  // namespace mirn::plugin
