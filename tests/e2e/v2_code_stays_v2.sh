#!/usr/bin/env bash
# Outside the copy for x86-64-v3 (the namespace vortak_v3), the program's
# machine code uses no instruction that an x86-64-v2 processor lacks (AVX,
# AVX2, BMI1, BMI2, LZCNT, MOVBE), but in the functions named as allowed,
# which are built for AVX2 on purpose and called only where the processor
# has it. This holds the link to taking the x86-64-v2 body of an inline
# function that both copies use. (TZCNT is let pass: it runs as BSF on
# older processors, and compilers emit it for that.)
#
# usage: v2_code_stays_v2.sh OBJDUMP PROGRAM ALLOWED_REGEX
set -euo pipefail
objdump=$1 program=$2 allowed=$3
listing=$("$objdump" -d --no-show-raw-insn "$program") || { echo "FAIL: $objdump cannot read $program" >&2; exit 1; }
found=$(awk '/^[0-9a-f]+ <.*>:$/ { name = $2 }
             /\t(v[a-z0-9]+|andn|shlx|shrx|sarx|rorx|lzcnt|blsr|blsi|blsmsk|pdep|pext|movbe|bzhi|mulx) / { print name }' \
          <<<"$listing" | sort -u | grep -v '9vortak_v3' | grep -Ev "$allowed" || true)
if [ -n "$found" ]; then
  echo "FAIL: functions outside the x86-64-v3 copy with instructions beyond x86-64-v2:" >&2
  echo "$found" >&2
  exit 1
fi
echo "the code outside the x86-64-v3 copy is x86-64-v2 code"
