// Replays every file kept for the storage fuzz targets (their seeds and the named findings under
// fuzz/corpus/fuzz_vfs_*/) through the targets' own checks, so that a finding, once fixed, stays
// fixed. A broken check aborts the test program on the file named by the running test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "vfs_test_util.hpp"

// Each target's entry point under its own name.
#define LLVMFuzzerTestOneInput fuzz_vfs_archive_one
#include "vfs_archive.cpp"
#undef LLVMFuzzerTestOneInput
#define LLVMFuzzerTestOneInput fuzz_vfs_ini_one
#include "vfs_ini.cpp"
#undef LLVMFuzzerTestOneInput

namespace {

namespace fs = std::filesystem;

struct CorpusFile {
  std::string target;  // e.g. "fuzz_vfs_archive"
  fs::path path;
};

std::vector<CorpusFile> corpus_files() {
  std::vector<CorpusFile> files;
  for (const char* target : {"fuzz_vfs_archive", "fuzz_vfs_ini"}) {
    const fs::path dir = fs::path(MIRN_FUZZ_CORPUS) / target;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.is_regular_file()) files.push_back({target, e.path()});
    }
  }
  std::sort(files.begin(), files.end(),
            [](const CorpusFile& a, const CorpusFile& b) { return a.path < b.path; });
  return files;
}

class FuzzCorpus : public ::testing::TestWithParam<CorpusFile> {};

TEST_P(FuzzCorpus, Replays) {
  const CorpusFile& f = GetParam();
  const std::string bytes = mirn::vfs::testing::read_file(f.path);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const int rc = f.target == "fuzz_vfs_archive" ? fuzz_vfs_archive_one(data, bytes.size())
                                                : fuzz_vfs_ini_one(data, bytes.size());
  EXPECT_EQ(rc, 0);
}

TEST(FuzzCorpusFiles, EveryTargetHasFiles) {
  const auto files = corpus_files();
  for (const char* target : {"fuzz_vfs_archive", "fuzz_vfs_ini"}) {
    EXPECT_TRUE(std::any_of(files.begin(), files.end(), [&](const CorpusFile& f) {
      return f.target == target;
    })) << target;
  }
}

INSTANTIATE_TEST_SUITE_P(Storage, FuzzCorpus, ::testing::ValuesIn(corpus_files()),
                         [](const ::testing::TestParamInfo<CorpusFile>& info) {
                           std::string name = info.param.target.substr(5) + "_" +
                                              info.param.path.filename().string();
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
