/*
 * Loads global.sav into a variable bank and writes it back, using real files in a temporary
 * folder. A load changes the bank, may log a record, and leaves its outcome in a GlobalVarsFile.
 * The save that follows reads that outcome to decide whether to refuse the write or first copy a
 * damaged file aside. A successful save raises the generation counter by one, and a failed one
 * leaves it alone. Tests that depend on the outcome of a load therefore pass one file object to
 * both calls, in that order.
 */
#include "mirn/session/global_vars.hpp"

#include <gtest/gtest.h>

#include "mirn/script/global_sav.hpp"
#include "session_test_util.hpp"

namespace mirn::session {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

script::VariableBank bank_of(std::initializer_list<std::pair<const char*, int>> vars) {
  script::VariableBank bank;
  for (const auto& [name, value] : vars) {
    // The value goes through its text form, so -3 becomes an Int variable made from "-3".
    bank[name] = script::value_from_typed_text(script::VarKind::Int, std::to_string(value));
  }
  return bank;
}

// A novel folder and its separate save folder.
struct Novel {
  TempDir dir;
  // dir must stay declared above vfs, because members are initialised in declaration order and
  // this initialiser already uses the folder's path.
  vfs::Vfs vfs{dir / "novel", {}, dir / "saves"};
  fs::path global_sav() const { return dir / "saves/global.sav"; }
  Novel() { fs::create_directories(dir / "novel"); }
};

// A global.sav that exists but whose reading fails with an I/O error, whoever runs the test
// (permission bits would not stop root): a link to this process's memory file, whose first
// page is never mapped.
void make_unreadable(const fs::path& p) {
  fs::create_directories(p.parent_path());
  fs::create_symlink("/proc/self/mem", p);
}

// What lies at the path of global.sav before the load. Damaged means readable bytes that do not
// parse, and Unreadable means that the read itself fails. Only the latter blocks later saves.
enum class FileState { Absent, Valid, Damaged, Unreadable };

struct LoadCase {
  const char* name;
  FileState state;
  // The occasion changes two results: an absent file leaves the bank alone at Create but empties
  // it at Reset, and a failure is a Warning at Create but an Error at Reset.
  GlobalVarsLoad when;
  script::VariableBank after;  // the bank held {"held": 7} before the load
  DebugLevel level;
  std::string message;  // "{path}" stands for the file's path
  bool save_refused;
};

TEST(GlobalVars, LoadByFileStateAndOccasion) {
  // The two banks share no name, so a valid load that merged them instead of replacing the held
  // bank would show up as an extra "held".
  const script::VariableBank held = bank_of({{"held", 7}});
  const script::VariableBank in_file = bank_of({{"flag", 1}, {"route", 3}});
  const LoadCase cases[] = {
      {"absent at creation", FileState::Absent, GlobalVarsLoad::Create, held, DebugLevel::Verbose,
       "global.sav doesn't exist", false},
      {"absent at a reset",
       FileState::Absent,
       GlobalVarsLoad::Reset,
       {},
       DebugLevel::Verbose,
       "global.sav doesn't exist",
       false},
      {"valid at creation", FileState::Valid, GlobalVarsLoad::Create, in_file, DebugLevel::Message,
       "", false},
      {"valid at a reset", FileState::Valid, GlobalVarsLoad::Reset, in_file, DebugLevel::Message,
       "", false},
      {"damaged at creation", FileState::Damaged, GlobalVarsLoad::Create, held, DebugLevel::Warning,
       "Failed to parse global.sav: Invalid save file: Missing <global> root element", false},
      {"damaged at a reset", FileState::Damaged, GlobalVarsLoad::Reset, held, DebugLevel::Error,
       "Failed to parse global.sav: Invalid save file: Missing <global> root element", false},
      {"unreadable at creation", FileState::Unreadable, GlobalVarsLoad::Create, held,
       DebugLevel::Warning, "Failed to read global.sav: I/O error at '{path}': Input/output error",
       true},
      {"unreadable at a reset", FileState::Unreadable, GlobalVarsLoad::Reset, held,
       DebugLevel::Error, "Failed to read global.sav: I/O error at '{path}': Input/output error",
       true},
  };
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that neither a file nor a damaged copy from the case before
    // can affect this one.
    Novel novel;
    switch (c.state) {
      case FileState::Absent:
        break;
      case FileState::Valid:
        write_file(novel.global_sav(), script::write_global_sav(in_file));
        break;
      case FileState::Damaged:
        write_file(novel.global_sav(), "this is not XML");
        break;
      case FileState::Unreadable:
        make_unreadable(novel.global_sav());
        break;
    }
    script::VariableBank bank = held;
    GlobalVarsFile file;
    RecentLogRing log;
    load_global_vars(novel.vfs, bank, file, log, c.when);
    EXPECT_EQ(bank, c.after);
    // An empty message in the table means that nothing at all may be logged, not that an empty
    // record is expected.
    if (c.message.empty()) {
      EXPECT_EQ(log.size(), 0u);
    } else {
      ASSERT_EQ(log.size(), 1u);
      std::string message = c.message;
      if (auto at = message.find("{path}"); at != std::string::npos) {
        // 6 is the length of "{path}". The path is only known once the case's temporary folder
        // exists, so it is filled in here on a copy of the table's text.
        message.replace(at, 6, novel.global_sav().string());
      }
      EXPECT_EQ(log[0], (LogRecord{"core", message, c.level}));
    }

    // Saving afterwards: refused for a file that could not be read, which stays as it was.
    std::atomic<std::uint64_t> generation{5};
    // The extra variable makes the bank differ from whatever the load saw, so the file can match
    // below only if it was really rewritten.
    bank["later"] = script::value_from_typed_text(script::VarKind::Str, "x");
    auto saved = save_global_vars(novel.vfs, bank, file, generation);
    if (c.save_refused) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().kind(), EngineErrorKind::Vfs);
      EXPECT_EQ(fmt::format("Failed to persist global.sav: {}", saved.error()),
                "Failed to persist global.sav: VFS error: I/O error at '" +
                    novel.global_sav().string() + "': Input/output error");
      EXPECT_EQ(generation, 5u);
      // The link itself must survive. A save that replaced the path with a new file would pass the
      // error checks but lose what could not be read.
      EXPECT_TRUE(fs::is_symlink(novel.global_sav()));
    } else {
      ASSERT_TRUE(saved) << saved.error().message();
      EXPECT_EQ(generation, 6u);
      EXPECT_EQ(read_file(novel.global_sav()), script::write_global_sav(bank));
    }
  }
}

// Both saves reuse the file object from one load, and the second replaces the content of the
// first: a goes from 1 to 2 and b is added. The last load also shows that the negative value
// survives the round trip.
TEST(GlobalVars, TwoWritesInARowRaiseTheGenerationByTwo) {
  Novel novel;
  GlobalVarsFile file;
  RecentLogRing log;
  script::VariableBank bank;
  load_global_vars(novel.vfs, bank, file, log, GlobalVarsLoad::Create);
  std::atomic<std::uint64_t> generation{0};
  bank = bank_of({{"a", 1}});
  ASSERT_TRUE(save_global_vars(novel.vfs, bank, file, generation));
  bank = bank_of({{"a", 2}, {"b", -3}});
  ASSERT_TRUE(save_global_vars(novel.vfs, bank, file, generation));
  EXPECT_EQ(generation, 2u);
  EXPECT_EQ(read_file(novel.global_sav()), script::write_global_sav(bank));
  EXPECT_EQ(fs::directory_iterator(novel.dir / "saves")->path().filename(), "global.sav");

  // Read back by the next session.
  script::VariableBank next;
  load_global_vars(novel.vfs, next, file, log, GlobalVarsLoad::Create);
  EXPECT_EQ(next, bank);
}

// The counter starts at the largest 64-bit value, so adding one gives 0. No load comes before the
// save: a GlobalVarsFile in its default state allows writing.
TEST(GlobalVars, TheGenerationWrapsAtItsEnd) {
  Novel novel;
  GlobalVarsFile file;
  std::atomic<std::uint64_t> generation{~std::uint64_t{0}};
  ASSERT_TRUE(save_global_vars(novel.vfs, {}, file, generation));
  EXPECT_EQ(generation, 0u);
}

// A read failure blocks saving only until a later load succeeds. The second load clears
// read_failure on the same object, after which the save goes through.
TEST(GlobalVars, AFileThatBecomesReadableIsLoadedAgainAndThenWritten) {
  Novel novel;
  make_unreadable(novel.global_sav());
  GlobalVarsFile file;
  RecentLogRing log;
  script::VariableBank bank;
  load_global_vars(novel.vfs, bank, file, log, GlobalVarsLoad::Create);
  ASSERT_TRUE(file.read_failure);

  // This removes the link and not its target. Without it, the write below would follow the link
  // into the process's memory file.
  fs::remove(novel.global_sav());
  write_file(novel.global_sav(), script::write_global_sav(bank_of({{"kept", 9}})));
  // "played" is in memory only, so its absence after the reset shows that a valid file replaces
  // the bank as a whole.
  bank = bank_of({{"played", 1}});
  load_global_vars(novel.vfs, bank, file, log, GlobalVarsLoad::Reset);
  EXPECT_FALSE(file.read_failure);
  EXPECT_EQ(bank, bank_of({{"kept", 9}}));
  std::atomic<std::uint64_t> generation{0};
  bank["played"] = script::value_from_typed_text(script::VarKind::Int, "2");
  ASSERT_TRUE(save_global_vars(novel.vfs, bank, file, generation));
  EXPECT_EQ(read_file(novel.global_sav()), script::write_global_sav(bank));
}

// The save folder's parent is a regular file, so the folder cannot be created whatever the user's
// permissions are. The error must arrive as a Vfs error and the counter must stay at 0.
TEST(GlobalVars, AFailedWriteIsAStorageErrorAndCountsNothing) {
  TempDir dir;
  write_file(dir / "blocker", "a file where the save folder should be");
  vfs::Vfs vfs(dir.path(), {}, dir / "blocker/saves");
  GlobalVarsFile file;
  std::atomic<std::uint64_t> generation{0};
  auto saved = save_global_vars(vfs, bank_of({{"a", 1}}), file, generation);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), EngineErrorKind::Vfs);
  EXPECT_TRUE(saved.error().message().starts_with("VFS error: I/O error"))
      << saved.error().message();
  EXPECT_EQ(generation, 0u);
}

// A bank of n integer variables v00, v01, ... written as global.sav.
std::string file_of(int n, script::VariableBank* bank = nullptr) {
  script::VariableBank made;
  for (int i = 0; i < n; ++i) {
    // Two digits keep name order equal to number order up to v99. The tests that cut the text rely
    // on this: everything before v66 must be exactly v00 to v65.
    made[fmt::format("v{:02}", i)] =
        script::value_from_typed_text(script::VarKind::Int, std::to_string(i));
  }
  if (bank != nullptr) *bank = made;
  return script::write_global_sav(made);
}

// Each case cuts a file of 99 variables, or replaces it, then checks what is recovered and that
// the first save keeps the damaged bytes in global.sav.damaged. That copy is made once per damaged
// load, so a second save must not touch it.
TEST(GlobalVars, ADamagedFileKeepsItsWholeVariablesAndIsCopiedBeforeTheFirstWrite) {
  const std::string whole = file_of(99);
  const std::size_t third = whole.find("v66");  // inside the 67th variable's tag
  struct Case {
    const char* name;
    std::string text;
    int kept;  // the variables v00.. that survive
  };
  // The cut inside a value leaves value="6 without its closing quote. v66 must then be dropped and
  // not loaded as 6, hence 66 kept variables. Without the root's end tag all 99 are still whole.
  const Case cases[] = {
      {"cut at two thirds", whole.substr(0, third), 66},
      {"cut inside a value", whole.substr(0, whole.find("\"66\"") + 2), 66},
      {"cut after a whole variable", whole.substr(0, whole.find("\n  <var name=\"v66")), 66},
      {"the root's end missing", whole.substr(0, whole.rfind("</global>")), 99},
      {"not XML", "this is not XML", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Novel novel;
    write_file(novel.global_sav(), c.text);
    // An older copy is replaced.
    write_file(novel.dir / "saves/global.sav.damaged", "an older copy");
    GlobalVarsFile file;
    RecentLogRing log;
    script::VariableBank bank;
    load_global_vars(novel.vfs, bank, file, log, GlobalVarsLoad::Create);
    script::VariableBank expected;
    // Rebuilds the first c.kept variables for comparison and ignores the returned text. With 0 it
    // yields an empty bank.
    file_of(c.kept, &expected);
    EXPECT_EQ(bank, expected);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].level, DebugLevel::Warning);
    EXPECT_TRUE(log[0].message.starts_with("Failed to parse global.sav: ")) << log[0].message;

    std::atomic<std::uint64_t> generation{0};
    bank["new"] = script::value_from_typed_text(script::VarKind::Int, "1");
    ASSERT_TRUE(save_global_vars(novel.vfs, bank, file, generation));
    EXPECT_EQ(read_file(novel.global_sav()), script::write_global_sav(bank));
    EXPECT_EQ(read_file(novel.dir / "saves/global.sav.damaged"), c.text);
    // Later writes leave the copy alone.
    write_file(novel.dir / "saves/global.sav.damaged", "kept by the player");
    ASSERT_TRUE(save_global_vars(novel.vfs, bank, file, generation));
    EXPECT_EQ(read_file(novel.dir / "saves/global.sav.damaged"), "kept by the player");
    // Two saves count as two. Making the copy adds nothing to the generation.
    EXPECT_EQ(generation, 2u);
  }
}

// The file is cut inside v02, leaving v00 = 0 and v01 = 1. On a reset the held bank wins where
// both have a name, so v00 stays 7, while v01 is added and "played" remains.
TEST(GlobalVars, AResetKeepsTheHeldBankAndAddsWhatTheDamagedFileHolds) {
  Novel novel;
  write_file(novel.global_sav(), file_of(3).substr(0, file_of(3).find("v02")));
  GlobalVarsFile file;
  RecentLogRing log;
  script::VariableBank bank = bank_of({{"v00", 7}, {"played", 1}});
  load_global_vars(novel.vfs, bank, file, log, GlobalVarsLoad::Reset);
  EXPECT_EQ(bank, bank_of({{"v00", 7}, {"v01", 1}, {"played", 1}}));
}

// Losing the damaged bytes is worse than failing to save, so the save fails as long as the copy
// fails. The blocking folder has something in it, so it cannot simply be removed or replaced as an
// empty one could.
TEST(GlobalVars, ADamagedFileIsNotWrittenOverWhileItsCopyCannotBeMade) {
  Novel novel;
  const std::string damaged = file_of(3).substr(0, 40);
  write_file(novel.global_sav(), damaged);
  // A folder where the copy should go.
  fs::create_directories(novel.dir / "saves/global.sav.damaged/inside");
  GlobalVarsFile file;
  RecentLogRing log;
  script::VariableBank bank;
  load_global_vars(novel.vfs, bank, file, log, GlobalVarsLoad::Create);
  std::atomic<std::uint64_t> generation{0};
  auto saved = save_global_vars(novel.vfs, bank_of({{"a", 1}}), file, generation);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), EngineErrorKind::Vfs);
  EXPECT_EQ(read_file(novel.global_sav()), damaged);
  EXPECT_EQ(generation, 0u);

  // With the obstacle gone, the same file object still knows that a copy is due, so the retry
  // makes the copy and then writes, without another load.
  fs::remove_all(novel.dir / "saves/global.sav.damaged");
  ASSERT_TRUE(save_global_vars(novel.vfs, bank_of({{"a", 1}}), file, generation));
  EXPECT_EQ(read_file(novel.dir / "saves/global.sav.damaged"), damaged);
  EXPECT_EQ(read_file(novel.global_sav()), script::write_global_sav(bank_of({{"a", 1}})));
}

// 0xFF never occurs in UTF-8, and 0xC3 opens a two-byte character that the closing quote cuts
// short. Each becomes U+FFFD, the bytes EF BF BD, and the quote itself survives so the tag still
// parses.
TEST(GlobalVars, InvalidUtf8IsReplacedBeforeParsing) {
  Novel novel;
  write_file(novel.global_sav(),
             "<global><var name=\"n\xff\" type=\"str\" value=\"v\xc3\"/></global>");
  GlobalVarsFile file;
  RecentLogRing log;
  script::VariableBank bank;
  load_global_vars(novel.vfs, bank, file, log, GlobalVarsLoad::Create);
  ASSERT_EQ(bank.size(), 1u);
  EXPECT_EQ(bank.begin()->first, "n\xef\xbf\xbd");
  EXPECT_EQ(bank.begin()->second.text, "v\xef\xbf\xbd");
}

}  // namespace
}  // namespace mirn::session
