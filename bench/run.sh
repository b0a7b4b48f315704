#!/bin/bash
# Name-search benchmarks: orvane-mdfind (index and live walk) and a whole
# Spotlight.search against plocate, fd and find on generated homes; index
# build and refresh against plocate's updatedb; freshness and memory.
#
# usage: bench/run.sh BUILD_DIR [ENTRIES...]      (default: 200000 1000000)
# BUILD_DIR is a Release build with benchmarks on (orvane-bench, libexec/).
# Trees, databases and results go to $ORVANE_BENCH_DIR (default /tmp/orvane-bench).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd); shift
sizes=("$@")
(( ${#sizes[@]} )) || sizes=(200000 1000000)
work=${ORVANE_BENCH_DIR:-/tmp/orvane-bench}
runs=${ORVANE_BENCH_RUNS:-20}
mkdir -p "$work/empty"
mdfind=$build/libexec/orvane-mdfind

for n in "${sizes[@]}"; do
  home=$work/home-$n cache=$work/cache-$n db=$work/plocate-$n.db out=$work/results-$n
  mkdir -p "$cache" "$out"
  [[ -d $home ]] || python3 "$here/make-home.py" "$home" "$n"
  echo "== $n entries: $(find "$home" | wc -l) in the tree"

  # Full builds (each from nothing), then refreshes of an unchanged tree.
  hyperfine -N -w 1 -r 5 --export-json "$out/build.json" \
    --prepare "rm -f $cache/orvane/names.idx" -n "orvane-mdfind --update" \
      "env HOME=$home XDG_CACHE_HOME=$cache $mdfind --update" \
    --prepare "rm -f $db" -n "updatedb (plocate)" "updatedb -l 0 -U $home -o $db" >/dev/null
  hyperfine -N -w 1 -r 10 --export-json "$out/refresh.json" \
    -n "orvane refresh" "$build/orvane-bench refresh $home $cache/orvane/names.idx 1" \
    -n "updatedb refresh" "updatedb -l 0 -U $home -o $db" >/dev/null
  # The same two inside one process, without its start: their ratio.
  "$build/orvane-bench" build "$home" "$cache/orvane/names.idx" 5 > "$out/build.txt"
  sleep 3 # folder times written within the last 2 s are read again
  "$build/orvane-bench" refresh "$home" "$cache/orvane/names.idx" 10 > "$out/refresh.txt"

  for fragment in zebra img; do
    hyperfine -N -w 3 -r "$runs" --export-json "$out/query-$fragment.json" \
      -n "orvane-mdfind, index" "env HOME=$home XDG_CACHE_HOME=$cache $mdfind -onlyin $home -name $fragment" \
      -n "orvane-mdfind, walk" "env HOME=$home XDG_CACHE_HOME=$work/empty $mdfind -onlyin $home -name $fragment" \
      -n "plocate" "plocate -d $db -i -b $fragment" \
      -n "fd" "fdfind -u -i -F $fragment $home" \
      -n "find" "find $home -iname *$fragment*" >/dev/null
    XDG_CACHE_HOME=$cache "$build/orvane-bench" spotlight "$home" "$fragment" "$runs" > "$out/spotlight-$fragment.txt"
  done
  XDG_CACHE_HOME=$cache "$build/orvane-bench" freshness "$home" "$cache/orvane/names.idx" 10 > "$out/freshness.txt"
  XDG_CACHE_HOME=$cache "$build/orvane-bench" memory "$home" "$cache/orvane/names.idx" > "$out/memory.txt"
  python3 "$here/report.py" "$out"
done
