/*
 * Checks how local paths are masked in messages. redact_paths turns the save, cache and game roots
 * into tokens; mask_path does the same and then shortens paths under known user folders to <path>
 * and the last name; display_asset_path takes its text as one path and shortens other absolute
 * paths too. Roots have to be replaced first, because the device roots themselves lie under user
 * folders and would otherwise lose their subfolders. The tests are mostly tables of input and
 * exact expected text.
 */
#include "mirn/app/path_mask.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "mirn/base/utf8.hpp"

namespace mirn::app {
namespace {

struct Case {
  std::string_view text;
  std::string_view want;
};

// The save root ends in a slash and the others do not, so both spellings are covered. Each lies
// under a user folder that mask_path shortens, so a root that failed to match would show there as
// <path>.
MaskRoots device_roots() {
  MaskRoots roots;
  roots.save_root = "/storage/emulated/0/Android/data/app/files/save/";
  roots.cache_root = "/data/user/0/app/cache";
  roots.game_root = "/storage/emulated/0/Novels/Moon";
  return roots;
}

TEST(PathMask, RootsBecomeTokens) {
  const MaskRoots roots = device_roots();
  const Case cases[] = {
      // A root given with a trailing slash still matches.
      {"wrote /storage/emulated/0/Android/data/app/files/save/save01.sav",
       "wrote <save>/save01.sav"},
      {"log at /data/user/0/app/cache/mirn_log.log", "log at <cache>/mirn_log.log"},
      {"missing /storage/emulated/0/Novels/Moon/background/a.png (not found)",
       "missing <game>/background/a.png (not found)"},
      {"/storage/emulated/0/Novels/Moon", "<game>"},
      {"/storage/emulated/0/Novels/Moon/", "<game>/"},
      {"two: /data/user/0/app/cache/a /data/user/0/app/cache/b", "two: <cache>/a <cache>/b"},
      {"no path here", "no path here"},
  };
  // Both functions must agree here: once the roots are replaced, no user folder is left for
  // mask_path to shorten.
  for (const Case& c : cases) {
    EXPECT_EQ(mask_path(roots, c.text), c.want) << c.text;
    EXPECT_EQ(redact_paths(roots, c.text), c.want) << c.text;
  }
}

// A root is replaced only where the match ends at a path boundary; a folder whose name merely
// starts with the root's text is another folder and must not show as inside the root.
TEST(PathMask, RootEndsAtAPathBoundary) {
  MaskRoots roots;
  roots.game_root = "/x/game";
  // A refused match does not end the search: in "/x/game2 then /x/game/b" the first path stays and
  // the second is still masked.
  const Case cases[] = {
      {"/x/game2/a.png", "/x/game2/a.png"},
      {"/x/game/a.png", "<game>/a.png"},
      {"/x/game", "<game>"},
      {"/x/game.bak/a.png", "/x/game.bak/a.png"},
      {"/x/game_old", "/x/game_old"},
      {"'/x/game'", "'<game>'"},
      {"\"/x/game\"", "\"<game>\""},
      {"(/x/game)", "(<game>)"},
      {"[/x/game]", "[<game>]"},
      {"/x/game, /x/game2, /x/game", "<game>, /x/game2, <game>"},
      {"/x/game2 then /x/game/b", "/x/game2 then <game>/b"},
      {"/x/game\tnext", "<game>\tnext"},
      {"/x/game\xe3\x80\x80next", "<game>\xe3\x80\x80next"},  // U+3000 ends a path too
      {"/x/game\\sub", "<game>/sub"},
      {"/x/gam", "/x/gam"},
  };
  for (const Case& c : cases) EXPECT_EQ(redact_paths(roots, c.text), c.want) << c.text;

  // Under a user folder the longer name is masked as a user path instead.
  roots.game_root = "/home/u/game";
  EXPECT_EQ(mask_path(roots, "open /home/u/game2/a.png"), "open <path>/a.png");
  EXPECT_EQ(mask_path(roots, "open /home/u/game/a.png"), "open <game>/a.png");
}

// Punctuation after a root ends it only where the punctuation ends the word: before the end of
// the text or a blank. Followed by anything else it may belong to another folder's name.
TEST(PathMask, RootFollowedByPunctuation) {
  MaskRoots roots;
  roots.game_root = "/x/game";
  // A whole run of punctuation is looked through. In "['/x/game'], x" the run after the root is
  // followed by a blank, so the root is masked; in "/x/game.:x" the run leads to x and the text
  // stays.
  const Case cases[] = {
      {"/x/game.", "<game>."},
      {"/x/game:", "<game>:"},
      {"/x/game;", "<game>;"},
      {"/x/game,", "<game>,"},
      {"/x/game)", "<game>)"},
      {"/x/game'", "<game>'"},
      {"/x/game\"", "<game>\""},
      {"saved in /x/game. Next", "saved in <game>. Next"},
      {"/x/game: not found", "<game>: not found"},
      {"/x/game;\tthen", "<game>;\tthen"},
      {"/x/game.\xe3\x80\x80next", "<game>.\xe3\x80\x80next"},
      {"(in /x/game).", "(in <game>)."},
      {"['/x/game'], x", "['<game>'], x"},
      {"/x/game.bak", "/x/game.bak"},
      {"/x/game:1", "/x/game:1"},
      {"/x/game;x", "/x/game;x"},
      {"/x/game)x", "/x/game)x"},
      {"/x/game's/a.png", "/x/game's/a.png"},
      {"/x/game./a.png", "/x/game./a.png"},
      {"/x/game.:x", "/x/game.:x"},
      {"/x/game2.", "/x/game2."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(redact_paths(roots, c.text), c.want) << c.text;
    EXPECT_EQ(mask_path(roots, c.text), c.want) << c.text;
  }
}

TEST(PathMask, BackslashesAndDriveLetters) {
  MaskRoots roots;
  roots.game_root = "C:/Games/Moon";
  EXPECT_EQ(mask_path(roots, "open C:\\Games\\Moon\\script\\main.scr"),
            "open <game>/script/main.scr");
  roots.game_root = "C:\\Games\\Moon\\";
  EXPECT_EQ(mask_path(roots, "open C:/Games/Moon/script/main.scr"), "open <game>/script/main.scr");
  // Backslashes become slashes even when no root is set and nothing is masked.
  EXPECT_EQ(mask_path(MaskRoots{}, "a\\b"), "a/b");
}

TEST(PathMask, RootsReplaceInTheOrderSaveCacheGame) {
  MaskRoots roots;
  roots.save_root = "/d/app";
  roots.cache_root = "/d/app/cache";
  roots.game_root = "/d/app/cache/game";
  // /d/app also begins the other two roots, so replacing it first leaves <save>/cache/game/x,
  // where neither of them can match any more.
  EXPECT_EQ(redact_paths(roots, "/d/app/cache/game/x"), "<save>/cache/game/x");
  roots.save_root.reset();
  EXPECT_EQ(redact_paths(roots, "/d/app/cache/game/x"), "<cache>/game/x");
}

TEST(PathMask, RootsThatMaskNothing) {
  // Without trailing slashes these roots are empty. They have to be skipped, or they would match
  // where no folder is named.
  for (std::string_view root : {"", "/", "///", "\\\\"}) {
    MaskRoots roots;
    roots.save_root = root;
    roots.cache_root = root;
    roots.game_root = root;
    EXPECT_EQ(redact_paths(roots, "/a/b /c"), "/a/b /c") << root;
  }
}

TEST(PathMask, UserFoldersShowTheFileNameAlone) {
  // With no roots set, the user folder rule works alone. A trailing slash is dropped before the
  // last name is taken, so "/home/" gives home, while "/home//" has no name to give and falls back
  // to the word path. The prefix includes its slash, which keeps /homework out.
  const MaskRoots none;
  const Case cases[] = {
      {"cannot read /storage/emulated/0/Novel/bg.png because it is gone",
       "cannot read <path>/bg.png because it is gone"},
      {"/home/a/x.png, /home/b/y.png", "<path>/x.png, <path>/y.png"},
      {"\"/Users/me/Fonts/f.ttf\"", "\"<path>/f.ttf\""},
      {"['/var/mobile/Containers/a.sav']", "['<path>/a.sav']"},
      {"(/private/var/tmp/z)", "(<path>/z)"},
      {"/data/user/0/pkg/files/", "<path>/files"},
      {"/home/", "<path>/home"},
      {"/home//", "<path>/path"},
      {"see /home/u/a.png\n/home/u/b.png", "see <path>/a.png\n<path>/b.png"},
      {"/homework/x", "/homework/x"},
      {"/etc/hosts", "/etc/hosts"},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_path(none, c.text), c.want) << c.text;
}

TEST(PathMask, RootsComeBeforeUserFolders) {
  const MaskRoots roots = device_roots();
  EXPECT_EQ(mask_path(roots, "saved /storage/emulated/0/Android/data/app/files/save/save02.sav"),
            "saved <save>/save02.sav");
  EXPECT_EQ(mask_path(roots, "/storage/emulated/0/Other/file.txt"), "<path>/file.txt");
}

TEST(PathMask, RedactLeavesUserFoldersAlone) {
  MaskRoots roots;
  roots.game_root = "/opt/game";
  EXPECT_EQ(redact_paths(roots, "failed: /Users/bob/a.txt"), "failed: /Users/bob/a.txt");
  EXPECT_EQ(mask_path(roots, "failed: /Users/bob/a.txt"), "failed: <path>/a.txt");
}

TEST(PathMask, InvalidUtf8) {
  MaskRoots roots;
  roots.game_root =
      "/x/g\xff"
      "ame";
  // Text and roots are compared in their repaired form, so such a root still matches.
  EXPECT_EQ(redact_paths(roots,
                         "\xfe/x/g\xff"
                         "ame/a\xc3.png"),
            "\xef\xbf\xbd<game>/a\xef\xbf\xbd.png");
  // The stray byte becomes U+FFFD, the bytes ef bf bd, and stays part of the file name.
  EXPECT_EQ(mask_path(MaskRoots{}, "/home/u/\xff.png x"), "<path>/\xef\xbf\xbd.png x");
  for (std::string_view text : {"\xff\xfe", "/home/\xc3", "/Users/a/\xe3\x80"}) {
    EXPECT_TRUE(base::is_valid_utf8(mask_path(roots, text))) << text;
  }
}

TEST(PathMask, DisplayAssetPath) {
  const MaskRoots roots = device_roots();
  // An absolute path is shortened even outside the user folders, as /opt/assets/b.png shows. A
  // drive needs a letter, so "1:/x.png" counts as relative and is left alone. "d:c.png" has no
  // slash to split at and is kept whole as the name; "/" has no name and becomes asset.
  const Case cases[] = {
      {"/storage/emulated/0/Novels/Moon/background/a.png", "<game>/background/a.png"},
      {"/storage/emulated/0/Android/data/app/files/save/save01.img", "<save>/save01.img"},
      {"/home/u/x.png", "<path>/x.png"},
      {"/opt/assets/b.png", "<path>/b.png"},
      {"/opt/assets/dir/", "<path>/dir"},
      {"/", "<path>/asset"},
      {"D:\\pics\\c.png", "<path>/c.png"},
      {"d:c.png", "<path>/d:c.png"},
      {"background/a.png", "background/a.png"},
      {"a.png", "a.png"},
      {"1:/x.png", "1:/x.png"},
      {"/storage/emulated/0/Novels/Moon", "<game>"},
  };
  for (const Case& c : cases) EXPECT_EQ(display_asset_path(roots, c.text), c.want) << c.text;
}

}  // namespace
}  // namespace mirn::app
