#!/bin/sh
# Fails on any text of the library (code, comments, build files, READMEs) that names where its
# behaviour was written down instead of saying why: "Part 4.103", "the Part's codes", "spec",
# "piece-12". The library's texts speak as its own developer's.
dir=${1:?usage: check_house_words.sh CRYPTO_DIR}
pattern="\\bPart ?[0-9]|\\bPart's\\b|\\bthe Parts?\\b|\\b[Ss]pec(ification)?s?\\b|piece-[0-9]"
if grep -rnE --include='*.cpp' --include='*.h' --include='*.md' --include='*.txt' --include='*.sh' \
     --include='*.cmake' --include='*.S' --exclude=check_house_words.sh "$pattern" "$dir"; then
  echo "check_house_words: the lines above name the source of their text"
  exit 1
fi
echo "no text names its source"
