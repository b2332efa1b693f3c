#!/usr/bin/env bash
# Times vzbench against Info-ZIP zip on a tree of real files (about 300 MB) at levels 9 and 1,
# measures vzbench's peak memory on one 1 GiB file, then times the extraction of vzbench's
# level-9 archive by vzbench and by Info-ZIP unzip and checks both results against the tree.
#
#   bench/run.sh [--quick] [--size MB] [--no-big]
#     --quick     a 40 MB tree and no 1 GiB file
#     --size MB   size of the tree (default 300)
#     --no-big    skip the 1 GiB file
#
# Builds and measurements hold the shared build lock so that no build competes for the cores
# while we time; copying the data does not. Each measurement runs once, one at a time.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-bench
lock=/tmp/vorlune-build.lock
tree_mb=300
big=1

while [ $# -gt 0 ]; do
  case $1 in
    --quick) tree_mb=40 big=0 ;;
    --size) tree_mb=${2:?--size needs a size in MB}; shift ;;
    --no-big) big=0 ;;
    *) echo "usage: $0 [--quick] [--size MB] [--no-big]" >&2; exit 2 ;;
  esac
  shift
done

"$root/scripts/install-deps"

# Started as `flock LOCK bench/run.sh`, we inherit a descriptor that already holds the lock:
# locking that same descriptor again succeeds at once, where a new one would wait forever.
lock_fd=
for fd in "/proc/$$/fd/"*; do
  if [ "$(readlink "$fd")" = "$lock" ]; then lock_fd=${fd##*/}; fi
done
if [ -z "$lock_fd" ]; then
  [ -e "$lock" ] || : >>"$lock"
  exec {lock_fd}<"$lock"
fi

# --- vzbench: built only when missing, so that runs compare one binary while others edit the
# sources; remove build-bench/ to measure newer sources.
vzbench=$build/bench/vzbench
if [ ! -x "$vzbench" ]; then
  flock "$lock_fd"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    >/dev/null
  cmake --build "$build" --target vzbench -j2 >/dev/null
  flock -u "$lock_fd"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vzbench.XXXXXX")
trap 'rm -rf "$work"' EXIT

# --- The tree: regular files (and links to them, dereferenced) of these sources in this order,
# each taken while it still fits in tree_mb, so that one large library cannot overshoot. Links
# to directories and broken links are left out: the first would copy parts twice, the second
# cannot be read.
tree=$work/tree
mkdir "$tree"
(
  cd /
  for src in usr/include usr/share/doc usr/lib/x86_64-linux-gnu usr/share/locale; do
    depth=()
    # Only the shared libraries themselves, not the library tree below them.
    if [ "$src" = usr/lib/x86_64-linux-gnu ]; then depth=(-maxdepth 1 -name '*.so*'); fi
    find "$src" "${depth[@]}" -xtype f -print0 | xargs -0 stat -L --printf '%s\t%n\n' \
      | sort -t $'\t' -k2
  done
) | awk -F'\t' -v limit=$((tree_mb * 1000000)) 'total + $1 <= limit { total += $1; print $2 }' \
  >"$work/list"
tar -C / --dereference --verbatim-files-from -T "$work/list" -cf - | tar -C "$tree" -xf -
tree_bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ total += $1 } END { print total }')
tree_files=$(find "$tree" -type f | wc -l)
tree_dirs=$(find "$tree" -mindepth 1 -type d | wc -l)
printf 'tree: %d MB, %d files, %d directories\n' $((tree_bytes / 1000000)) "$tree_files" "$tree_dirs"

# --- The 1 GiB file: the tree's files one after another, as often as needed. Text, binaries
# and already compressed documentation make it compressible but not trivially so.
if [ "$big" = 1 ]; then
  mkdir "$work/big"
  data=$work/big/data.bin
  : >"$data"
  while [ "$(stat -c %s "$data")" -lt $((1 << 30)) ]; do
    find "$tree" -type f -print0 | xargs -0 cat >>"$data"
  done
  truncate -s $((1 << 30)) "$data"
fi

# measure NAME ARCHIVE COMMAND...: runs COMMAND once under GNU time and appends
# "NAME wall user sys rss_kib archive_bytes entries" to the results; ARCHIVE is the archive
# the command wrote or, for an extraction, read. A failing command is reported and its row
# kept: an extraction that failed then shows up as a tree that does not match.
measure() {
  local name=$1 archive=$2
  shift 2
  local wall user sys rss status=0
  # Write back what earlier steps left dirty (the tree, the 1 GiB file, the previous archive
  # or extracted tree), so that no run pays for another's disk writes.
  sync
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" || status=$?
  if [ "$status" != 0 ]; then echo "$name: exit status $status" >&2; fi
  # After a failure GNU time writes a line about the status before its figures.
  read -r wall user sys rss < <(tail -n 1 "$work/time")
  echo "$name $wall $user $sys $rss $(stat -c %s "$archive") $(unzip -Z1 "$archive" | wc -l)" \
    >>"$work/results"
}

# busy_percent: how much of the CPUs other processes used over one second. Only builds take
# the lock; tests and other work may still run and would skew the times.
busy_percent() {
  local a b
  read -ra a < <(head -1 /proc/stat)
  sleep 1
  read -ra b < <(head -1 /proc/stat)
  local total=0 idle=$((b[4] + b[5] - a[4] - a[5])) i
  for i in 1 2 3 4 5 6 7 8; do total=$((total + b[i] - a[i])); done
  echo $((100 * (total - idle) / (total > 0 ? total : 1)))
}

# A vzbench archive must be sound, or its numbers mean nothing.
check() { unzip -tqq "$1" >/dev/null || { echo "vzbench wrote a broken archive: $1" >&2; exit 1; }; }

: >"$work/results"
flock "$lock_fd"
busy=$(busy_percent)
for level in 9 1; do
  measure "vzbench-$level" "$work/vz$level.zip" "$vzbench" archive "$work/vz$level.zip" "$tree" "$level"
  # zip stores names relative to the directory it runs in, as vzbench does below its base.
  # shellcheck disable=SC2016 # the inner shell expands its own arguments
  measure "zip-$level" "$work/zip$level.zip" \
    sh -c 'cd "$1" && exec zip -r -q "-$2" "$3" .' zip "$tree" "$level" "$work/zip$level.zip"
done
if [ "$big" = 1 ]; then
  measure "vzbench-9-1GiB" "$work/big.zip" "$vzbench" archive "$work/big.zip" "$work/big" 9
fi
# Extraction of the same archive into a fresh empty directory each, so that neither tool
# meets existing files to overwrite.
mkdir "$work/out-vzbench" "$work/out-unzip"
measure "vzbench-x9" "$work/vz9.zip" "$vzbench" extract "$work/vz9.zip" "$work/out-vzbench"
measure "unzip-x9" "$work/vz9.zip" unzip -q -o "$work/vz9.zip" -d "$work/out-unzip"
flock -u "$lock_fd"

for level in 9 1; do check "$work/vz$level.zip"; done
if [ "$big" = 1 ]; then check "$work/big.zip"; fi

# Both extracted trees must equal the source: same files, directories and contents.
same_tree() { if diff -r -q "$tree" "$1" >/dev/null 2>&1; then echo yes; else echo NO; fi; }
match_vzbench=$(same_tree "$work/out-vzbench")
match_unzip=$(same_tree "$work/out-unzip")

if [ "$busy" -gt 20 ]; then
  echo "warning: the CPUs were ${busy}% busy with other work before the runs: times are unreliable"
fi

# --- Report: ratios compare vzbench with its peer: zip at the same level (wall time x, size
# %), or unzip for the extraction rows ("-x9", which read the level-9 archive, so that only
# their times compare). The entry counts show whether both archived the same files and
# directories.
echo
awk -v match_vzbench="$match_vzbench" -v match_unzip="$match_unzip" '
  {
    wall[$1] = $2; cpu[$1] = $3 + $4; rss[$1] = $5; size[$1] = $6; entries[$1] = $7
    order[++n] = $1
  }
  END {
    printf "%-15s %8s %8s %8s %11s %8s %9s %9s\n", "run", "wall s", "cpu s", "rss MiB",
           "archive MB", "entries", "wall/peer", "size/peer"
    for (i = 1; i <= n; i++) {
      r = order[i]; peer = r; extract = r ~ /-x/
      sub(/^vzbench/, extract ? "unzip" : "zip", peer)
      wr = "-"; sr = "-"
      if (r != peer && (peer in wall)) {
        wr = sprintf("%.2fx", wall[peer] > 0 ? wall[r] / wall[peer] : 0)
        if (!extract) sr = sprintf("%.1f%%", 100 * size[r] / size[peer])
      }
      printf "%-15s %8.2f %8.2f %8.1f %11.1f %8d %9s %9s\n", r, wall[r], cpu[r], rss[r] / 1024,
             size[r] / 1e6, entries[r], wr, sr
    }
    if ("vzbench-9-1GiB" in rss)
      printf "\n1 GiB file at level 9: peak RSS %.1f MiB (target under 64 MiB): %s\n",
             rss["vzbench-9-1GiB"] / 1024, rss["vzbench-9-1GiB"] < 65536 ? "met" : "NOT met"
    if (("vzbench-x9" in wall) && ("unzip-x9" in wall)) {
      ratio = wall["unzip-x9"] > 0 ? wall["vzbench-x9"] / wall["unzip-x9"] : 0
      printf "\nextraction of the level-9 archive: vzbench/unzip wall %.2fx (target at most " \
             "1.1x): %s\n", ratio, ratio <= 1.1 ? "met" : "NOT met"
      printf "extracted trees equal the source: vzbench %s, unzip %s\n", match_vzbench,
             match_unzip
    }
  }' "$work/results"
