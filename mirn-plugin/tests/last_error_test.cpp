/*
 * Covers the error text kept per thread and the LastError object, which holds a full text and a
 * separate C string. The thread's text is filled by a plain setter or, inside a catch block, from
 * the exception in flight.
 */
#include "mirn/plugin/last_error.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

// The layout checks of the C records run when these compile.
#include "mirn/plugin/abi.hpp"
#include "mirn/plugin/runtime_records.hpp"

namespace mirn::plugin {
namespace {

using namespace std::string_literals;

TEST(ThreadLastError, EachThreadHasItsOwn) {
  set_thread_last_error("main thread");
  std::string seen_before, seen_after;
  std::thread other([&] {
    seen_before = thread_last_error();
    set_thread_last_error("other thread");
    seen_after = thread_last_error();
  });
  // The lambda writes both strings by reference, so they may be read only after the join.
  other.join();
  EXPECT_EQ(seen_before, "");
  EXPECT_EQ(seen_after, "other thread");
  EXPECT_STREQ(thread_last_error(), "main thread");
}

TEST(ThreadLastError, NulBytesBecomeSpaces) {
  // The s suffix keeps all four bytes, so even the trailing NUL turns into a space.
  set_thread_last_error("a\0b\0"s);
  EXPECT_EQ(std::string(thread_last_error()), "a b ");
}

TEST(ThreadLastError, FaultTexts) {
  try {
    throw std::runtime_error("index out of range");
  } catch (...) {
    set_thread_fault_error();
  }
  EXPECT_STREQ(thread_last_error(), "MIRN runtime fault: index out of range");
  try {
    // An int carries no message, so a fixed text takes its place.
    throw 7;
  } catch (...) {
    set_thread_fault_error();
  }
  EXPECT_STREQ(thread_last_error(), "MIRN runtime fault: unknown panic");
}

TEST(LastError, TheCFormChangesOnlyThroughSet) {
  LastError error;
  EXPECT_EQ(error.text(), "");
  EXPECT_STREQ(error.c_str(), "");
  error.set("bad\0thing"s);
  EXPECT_EQ(error.text(), "bad\0thing"s);
  EXPECT_STREQ(error.c_str(), "bad thing");
  error.set_text("[script] drained line");
  EXPECT_EQ(error.text(), "[script] drained line");
  EXPECT_STREQ(error.c_str(), "bad thing");
}

}  // namespace
}  // namespace mirn::plugin
