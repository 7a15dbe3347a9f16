#!/usr/bin/env bash
# bench_ai, with its output redirected to a file after other lines, keeps every line in order: the
# lines before it, its report, its ratios, and the lines after it.
# Arguments: the bench_ai binary, a scratch file.
set -euo pipefail
bench=$1
out=$2
{
  echo "a line before"
  "$bench" --benchmark_filter='^BM_HeuristicPoint/1/0$' --benchmark_min_time=0.01 2>/dev/null
  echo "a line after"
} > "$out"
fail() { echo "$1"; cat "$out"; exit 1; }
[ "$(head -n 1 "$out")" = "a line before" ] || fail "the line before was lost"
[ "$(tail -n 1 "$out")" = "a line after" ] || fail "the line after was lost"
# The report's rows are coloured.
row=$(sed 's/\x1b\[[0-9;]*m//g' "$out" | grep -n '^BM_HeuristicPoint/1/0' | head -n 1 | cut -d: -f1 || true)
ratios=$(grep -n '^Ratios (same run):' "$out" | head -n 1 | cut -d: -f1 || true)
[ -n "$row" ] || fail "the report was lost"
[ -n "$ratios" ] && [ "$row" -lt "$ratios" ] || fail "the ratios are missing or overwrote the report"
