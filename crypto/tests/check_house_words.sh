#!/bin/sh
# Fails on any text of the library (code, comments, build files, READMEs) that cites a document
# section or a design file by number instead of saying why the code is as it is. The library's
# texts explain themselves.
dir=${1:?usage: check_house_words.sh CRYPTO_DIR}
pattern="\\bPart ?[0-9]|\\bPart's\\b|\\bthe Parts?\\b|\\b[Ss]pec(ification)?s?\\b|piece-[0-9]"
if grep -rnE --include='*.cpp' --include='*.h' --include='*.md' --include='*.txt' --include='*.sh' \
     --include='*.cmake' --include='*.S' --exclude=check_house_words.sh "$pattern" "$dir"; then
  echo "check_house_words: the lines above name the source of their text"
  exit 1
fi
echo "no text names its source"
