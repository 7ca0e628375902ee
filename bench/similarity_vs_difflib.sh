#!/usr/bin/env bash
# The similarity ratio against Python's difflib on the same generated bag-name pairs:
# pairs per second of both, measured alternately in one run (each round times both, one right
# after the other, and the median of the rounds' factors is reported, so that a busy moment on
# a shared machine weighs on both sides), then agreement of every printed ratio on a file of
# 100,000 pairs. Needs the build (build/bench/similarity).
set -euo pipefail
cd "$(dirname "$0")/.."
ours=build/bench/similarity
data=bench/data
mkdir -p "$data"

timing_pairs=${TIMING_PAIRS:-20000}
check_pairs=${CHECK_PAIRS:-100000}
"$ours" --make-pairs "$timing_pairs" "$data/similarity_timing.jsonl"

median() { sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
rounds=${ROUNDS:-5}
factors=()
for round in $(seq "$rounds"); do
  o=$("$ours" --time "$data/similarity_timing.jsonl" 2>/dev/null | awk '{print $1}')
  d=$(python3 bench/difflib_similarity.py --time "$data/similarity_timing.jsonl" | awk '{print $1}')
  f=$(awk -v o="$o" -v d="$d" 'BEGIN {printf "%.1f", o / d}')
  echo "round $round: ours $o pairs/s, difflib $d pairs/s, $f times as many"
  factors+=("$f")
done
echo "median over $rounds rounds: $(printf '%s\n' "${factors[@]}" | median) times as many pairs/s as difflib"

"$ours" --make-pairs "$check_pairs" "$data/similarity_check.jsonl"
"$ours" --print "$data/similarity_check.jsonl" > "$data/similarity_check.ours"
python3 bench/difflib_similarity.py --print "$data/similarity_check.jsonl" > "$data/similarity_check.difflib"
total=$(wc -l < "$data/similarity_check.jsonl")
agree=$(paste -d ' ' "$data/similarity_check.ours" "$data/similarity_check.difflib" | awk '$1 == $2' | wc -l)
echo "agreement: $agree of $total printed ratios identical"
[ "$agree" -eq "$total" ]
