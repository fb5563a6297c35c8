#!/bin/sh
# The kernels that valgrind cannot run (SHA extensions, AVX-512 IFMA, the AVX-512 GHASH and the AVX
# table taken from it, and the wide
# AES-GCM kernels with their helpers) must branch only on lengths
# and loop counters. In them the secrets live in vector registers (and, for IFMA, in the scalar
# column fed by MUL), so this accepts a conditional jump only when the instruction that last set the
# flags compares or counts general registers and immediates: no vector or mask register, no memory
# operand other than a stack slot (where the compiler keeps a spilled loop bound; %rbp-based where a
# kernel's frame is realigned), no carry chain. A length masked to its low bits (and) counts too.
#   check_kernel_branches.sh <objdump> <libovx_lc.a>
set -eu
objdump_bin=$1
lib=$2
"$objdump_bin" -d --no-show-raw-insn "$lib" | awk '
  /^[0-9a-f]+ <.*>:$/ {
    name = $2
    inside = (name ~ /sha256_block_data_order_hw>|sha1_block_data_order_hw>|amm_x1I|amm_x2I|gather_x2I|gather_x1I|vaes_avx512>|vpclmulqdq_avx512>|avx_from_avx512>|8wide_gcm/)
    if (inside) { functions++; last = "" }
    next
  }
  !inside { next }
  {
    line = $0
    sub(/^ *[0-9a-f]+:\t/, "", line)
    split(line, f, /[ \t]+/)
    op = f[1]
    if (op ~ /^j/ && op != "jmp") {
      branches++
      if (last == "") { bad++; print "no flag setter before: " name " " line; next }
      probe = last
      gsub(/-?(0x[0-9a-f]+)?\(%r[sb]p\)/, "SLOT", probe)
      if (probe ~ /%[xyz]mm|%k[0-7]|\(/ || probe !~ /^(cmp|test|add|sub|inc|dec|and)/) {
        bad++
        print "branch on a possible secret in " name ": " last " -> " line
      }
      next
    }
    if (op ~ /^(cmp|test|add|sub|inc|dec|and|or|xor|neg|sh[lr]|sar|ro[lr]|adc|sbb|bt|ptest|vptest|kortest|comis|ucomis|imul|mul)/) last = line
  }
  END {
    if (functions == 0) { print "no kernel found"; exit 1 }
    printf "%d kernels, %d conditional branches, %d suspicious\n", functions, branches, bad
    exit bad != 0
  }'
