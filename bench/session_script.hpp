// The generated story script the session benchmarks run: the same text for the same length.
#pragma once

#include <cstdint>
#include <string>

namespace mirn::bench {

// `commands` lines in blocks of 20: 14 dialogue lines of about 40 characters and setvar, if,
// fi, goto, label, setvar, every one of them executed in file order.
inline std::string generated_story_script(int commands) {
  const char* words[] = {
      "the rain", "at the station", "I told you",    "umbrella", "maybe tomorrow",
      "run",      "the last train", "seven o'clock", "quietly",  "again"};
  const char* speakers[] = {"", "Aiko: ", "", "Kenji: ", "【Sensei】", ""};
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 16;
  };
  std::string script;
  int lines = 0;
  for (int block = 0; lines < commands; ++block) {
    for (int k = 0; k < 20 && lines < commands; ++k, ++lines) {
      switch (k) {
        case 3:
          script += "setvar n + 1\n";
          break;
        case 7:
          script += "if n > 0\n";
          break;
        case 10:
          script += "fi\n";
          break;
        case 13:
          script += "goto L" + std::to_string(block) + "\n";
          break;
        case 14:
          script += "label L" + std::to_string(block) + "\n";
          break;
        case 18:
          script += "setvar m = $n\n";
          break;
        default: {
          std::string line = std::string("text ") + speakers[next() % 6];
          while (line.size() < 44) {
            line += words[next() % 10];
            line += ' ';
          }
          if (next() % 8 == 0) line += "($n)";
          script += line + "\n";
        }
      }
    }
  }
  return script;
}

}  // namespace mirn::bench
