#!/bin/sh
# The AES-NI counter mode skips the stack scrub of the other bulk modes in optimised builds: its
# blocks, counter and round keys stay in vector registers. This holds it to that. In the
# counter-mode routines the only writes to the stack allowed are pushes of general registers (the
# caller's values, saved) and the calls' return addresses: an instruction whose destination is an
# %rsp- or %rbp-based operand fails, and so does taking the address of a stack slot, through which
# a spill could be written.
# A third argument names other routines (a pattern of their symbols), to show that the check fires.
#   check_stack_free_kernels.sh <objdump> <libovx_lc.a> [pattern]
set -eu
objdump_bin=$1
lib=$2
pattern=${3:-'aes_hw_ctr32_encrypt_blocks>|_GLOBAL__N_112ctr32_blocks'}
"$objdump_bin" -d --no-show-raw-insn "$lib" | awk -v pattern="$pattern" '
  /^[0-9a-f]+ <.*>:$/ {
    name = $2
    inside = name ~ pattern
    if (inside) functions++
    next
  }
  !inside { next }
  {
    line = $0
    sub(/^ *[0-9a-f]+:\t/, "", line)
    n = split(line, f, /[ \t]+/)
    op = f[1]
    operands = f[2]
    if (op ~ /^push/ && operands ~ /^%r/) next
    if ((op ~ /^lea/ && operands ~ /\(%r[sb]p/) || (op ~ /^mov/ && operands ~ /^%rsp,/ && operands != "%rsp,%rbp")) {
      bad++
      print "stack address taken in " name ": " line
      next
    }
    # AT&T order: the destination is the last operand.
    if (operands ~ /\(%r[sb]p(,[^)]*)?\)$/ && op !~ /^(cmp|test|push|pop|call|jmp|lea|nop)/) {
      bad++
      print "store to the stack in " name ": " line
    }
  }
  END {
    if (functions == 0) { print "no kernel found"; exit 1 }
    printf "%d routines, %d stack writes or addresses\n", functions, bad
    exit bad != 0
  }'
