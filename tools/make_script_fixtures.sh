#!/bin/sh
# Script fixtures in legacy encodings, made by iconv from UTF-8 texts of our own, for the tests of
# encoding detection (the tests repeat each scene to reach past the detection sample).
# Run from the repository root; the outputs are committed.
set -eu
out=mirn-script/tests/fixtures
mkdir -p "$out"

# A Japanese scene: dialogue and narration between the usual commands.
iconv -f UTF-8 -t SHIFT_JIS > "$out/scene_shift_jis.scr" <<'TEXT'
label 放課後
bgload background/classroom.jpg 30
music sound/evening.ogg
text 夕日が教室の窓を赤く染めていた。
[美咲] "ねえ、まだ帰らないの？"
[健太] "もう少しだけ、ここにいたいんだ。"
text 彼女は黙って隣の席に座った。
"時計の針が静かに進んでいく。"
setvar 好感度 + 1
text @遠くで誰かが笑う声がした。
choice 一緒に帰る|ひとりで残る
if selected == 1
  goto 帰り道
fi
text 窓の外では、桜の花びらが風に舞っている。
TEXT

# A Chinese scene, with characters that gb18030 writes in four bytes (© and ☺ are outside GBK).
iconv -f UTF-8 -t GB18030 > "$out/scene_gb18030.scr" <<'TEXT'
label 雨夜
bgload background/street.jpg 30
music sound/rain.ogg
text 雨已经下了整整一天，街上几乎没有行人。
[小林] "你怎么还在这里？"
[老师] "我在等一个很久没有消息的朋友。"
text 她撑开伞，慢慢地走进了夜色之中。
"路灯下的影子越来越长。"
text 书店门口挂着一块旧招牌：©一九八七 ☺
setvar 信任 + 1
choice 跟上去|回家
if selected == 1
  goto 小巷
fi
text 远处传来火车的汽笛声，城市渐渐安静下来。
TEXT
