#!/bin/sh
# Hashes random files (empty, one byte, block edges, a few hundred KiB) with the library's digest tool
# and with coreutils, and fails on any difference. The seed is printed so a failure can be replayed.
set -eu
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
seed=${OVX_SEED:-$$}
echo "seed $seed"
: >"$dir/empty"
i=0
for size in 1 55 56 63 64 65 111 112 127 128 129 1000 65535 65536 65537 300001; do
  i=$((i + 1))
  # A deterministic stream from the seed: coreutils' own shuf cannot emit bytes, so use awk.
  LC_ALL=C awk -v n="$size" -v s="$seed$i" 'BEGIN { srand(s); for (k = 0; k < n; k++) printf "%c", int(rand() * 256) }' \
    >"$dir/f$i" </dev/null
done
failed=0
for pair in md5:md5sum sha1:sha1sum sha224:sha224sum sha256:sha256sum sha384:sha384sum sha512:sha512sum; do
  alg=${pair%%:*}
  ref=${pair#*:}
  (cd "$dir" && "$tool" "$alg" empty f*) >"$dir/ours.$alg"
  (cd "$dir" && "$ref" empty f*) >"$dir/theirs.$alg"
  if ! cmp -s "$dir/ours.$alg" "$dir/theirs.$alg"; then
    echo "$alg differs from $ref:"
    diff "$dir/ours.$alg" "$dir/theirs.$alg" || true
    failed=1
  fi
done
[ "$failed" -eq 0 ] && echo "digests of $(ls "$dir" | grep -c -v '\.') files match coreutils for 6 algorithms"
exit "$failed"
