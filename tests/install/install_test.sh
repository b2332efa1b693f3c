#!/usr/bin/env bash
# Installs the build into a fresh prefix and checks it with the tools a Linux desktop uses.
# Usage: install_test.sh CMAKE BUILD_DIR
set -euo pipefail

cmake=$1
build=$2
sizes=(16 22 24 32 48 64 128 256)

fail() {
  echo "install_test: $*" >&2
  exit 1
}

for tool in desktop-file-validate appstreamcli man; do
  command -v "$tool" >/dev/null || fail "$tool is missing; run scripts/install-deps"
done

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

desktops=("$prefix"/share/applications/*.desktop)
[[ ${#desktops[@]} -eq 1 && -f ${desktops[0]} ]] || fail "not one desktop entry: ${desktops[*]}"
desktop=${desktops[0]}
app_id=$(basename "$desktop" .desktop)

check_programs() {
  for program in vorlune vzip; do
    [[ -f $prefix/bin/$program && -x $prefix/bin/$program ]] ||
      fail "bin/$program is missing or not executable"
  done
}

check_desktop_entry() {
  local output
  output=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate failed: $output"
  if grep -qiE 'error|warning' <<<"$output"; then
    fail "desktop-file-validate: $output"
  fi
}

# validate-tree also checks that the launchable desktop entry is installed beside it.
check_metainfo() {
  local output
  [ -f "$prefix/share/metainfo/$app_id.metainfo.xml" ] ||
    fail "share/metainfo/$app_id.metainfo.xml is missing"
  output=$(appstreamcli validate-tree --no-net "$prefix" 2>&1) || fail "appstreamcli: $output"
  echo "$output"
}

# Every option of vzip's usage text must have a tagged paragraph in the page.
check_man_page() {
  local page="$prefix/share/man/man1/vzip.1" warnings text usage documented option
  [ -f "$page" ] || fail "share/man/man1/vzip.1 is missing"
  warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns: $warnings"
  text=$(MANWIDTH=80 man -l "$page")
  grep -q '^EXIT STATUS' <<<"$text" || fail "vzip.1 has no EXIT STATUS"

  usage=$({
    "$prefix/bin/vzip" --help
    for command in a x l t d rn; do "$prefix/bin/vzip" "$command" --help; done
  } | grep -oE '(^|[^[:alnum:]-])--?[a-z][a-z0-9-]*' | grep -oE -- '--?[a-z][a-z0-9-]*' | sort -u)
  documented=$(awk 'previous == ".TP" { print } { previous = $0 }' "$page" | sed 's/\\-/-/g' |
    grep -oE '(^|[ "])--?[a-z][a-z0-9-]*' | grep -oE -- '--?[a-z][a-z0-9-]*' | sort -u)
  for option in $usage; do
    grep -qxF -- "$option" <<<"$documented" || fail "vzip.1 does not describe $option"
  done
}

png_width() {
  printf '%d' "0x$(od -An -tx1 -j16 -N4 "$1" | tr -d ' \n')"
}

check_icons() {
  local icon png size
  icon=$(sed -n 's/^Icon=//p' "$desktop")
  [ -n "$icon" ] || fail "the desktop entry names no icon"
  [ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no scalable icon $icon.svg"
  for size in "${sizes[@]}"; do
    png="$prefix/share/icons/hicolor/${size}x$size/apps/$icon.png"
    [ -f "$png" ] || fail "no ${size}x$size icon $icon.png"
    [ "$(png_width "$png")" -eq "$size" ] || fail "${size}x$size/apps/$icon.png is not $size wide"
  done
}

# An ordinary user runs the installed program, whose folder they cannot write: the settings
# come from their config home, the log goes to their state home, the instance lock lives
# below it (no runtime directory is set), and nothing lands beside the program.
check_ordinary_user() {
  local home="$prefix/home" as=() month log status
  mkdir -p "$home/.config/vorlune" "$home/source/sub"
  echo alpha >"$home/source/a.txt"
  echo beta >"$home/source/sub/b.txt"
  printf '[Backup]\nDirectory=%s\nToDirectory=%s\nKeep=0\nType=1\n' \
    "$home/source" "$home/target" >"$home/.config/vorlune/vorlune.ini"
  chmod 755 "$prefix"
  if [ "$(id -u)" -eq 0 ]; then
    chown -R 65534:65534 "$home"
    as=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  else
    chmod 555 "$prefix/bin"
  fi
  status=0
  "${as[@]}" env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    timeout 60 "$prefix/bin/vorlune" -a || status=$?
  [ "$status" -eq 0 ] || fail "the installed vorlune -a ended with $status"
  month=$(date +%Y%m)
  log="$home/.local/state/vorlune/Log/Vorlune/Vorlune$month.log"
  grep -q ' - OK         - Backup : ' "$log" || fail "no OK record in $log"
  "${as[@]}" env -i HOME="$home" PATH=/usr/bin:/bin "$prefix/bin/vzip" t "$home/target/source.zip" \
    >/dev/null || fail "vzip t does not pass the backup"
  # Without a session's runtime directory (nobody's), the lock lives below the home.
  if [ ! -d "/run/user/$("${as[@]}" id -u)" ]; then
    [ -n "$(ls "$home/.local/state/vorlune/locks")" ] || fail "no instance lock below the home"
  fi
  [ "$(ls "$prefix/bin")" = "$(printf 'vorlune\nvzip')" ] || fail "files beside the program"
  chmod 755 "$prefix/bin"
}

check_programs
check_desktop_entry
check_metainfo
check_man_page
check_icons
check_ordinary_user
