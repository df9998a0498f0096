#!/usr/bin/env bash
# The Windows installer under Wine: builds it from the given executable, then
# a silent install must put the program, its uninstaller and the Start-menu
# entry in place and list it under the user's apps; the installed reader must
# start (without a WebView2 runtime: its message box); a silent uninstall must
# remove all of that and nothing else (the user's books and settings, another
# program's folder beside it).
#
# installer_test.sh MAKENSIS NSI EXE COPYRIGHT ICON VERSION WORKDIR
# Runs in the Wine prefix and on the display the caller set up.
set -euo pipefail
makensis="$1" nsi="$2" exe="$3" copyright="$4" icon="$5" version="$6" work="$7"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
wait_for() { # wait_for SECONDS COMMAND...: until the command succeeds
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.2
  done
}

rm -rf "$work"
mkdir -p "$work"
setup="$work/vessa-reader-$version-setup.exe"
"$makensis" -V2 -DVERSION="$version" -DEXE="$exe" -DCOPYRIGHT="$copyright" -DICON="$icon" \
  -DOUTFILE="$setup" "$nsi" >"$work/makensis.log" || {
  cat "$work/makensis.log" >&2
  fail "makensis"
}

profile="$(wine cmd /c 'echo %USERPROFILE%' 2>/dev/null | tr -d '\r')"
local_app_data="$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')"
appdata="$(wine cmd /c 'echo %APPDATA%' 2>/dev/null | tr -d '\r')"
home="$(winepath -u "$profile")"
programs="$(winepath -u "$local_app_data")/Programs"
installed="$programs/Vessa Reader"
shortcut="$(winepath -u "$appdata")/Microsoft/Windows/Start Menu/Programs/Vessa阅读器.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\VessaReader'
runtime_keys=('HKCU\SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
  'HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}')
for k in "${runtime_keys[@]}"; do wine reg delete "$k" /v EBWebView /f >/dev/null 2>&1 || true; done
wine reg delete "$key" /f >/dev/null 2>&1 || true
rm -rf "$installed" "$shortcut"

# What must survive: another program's folder, the user's own files.
mkdir -p "$programs/Other App" "$home/.vessa-reader"
echo keep >"$programs/Other App/keep.txt"
echo keep >"$home/.vessa-reader/keep-test.txt"

wine "$setup" /S || fail "the silent install failed"
for f in vessa-reader.exe uninstall.exe copyright.txt; do
  [ -f "$installed/$f" ] || fail "not installed: $installed/$f"
done
cmp -s "$exe" "$installed/vessa-reader.exe" || fail "the installed program differs from $exe"
[ -f "$shortcut" ] || fail "no Start-menu entry: $shortcut"
wine reg query "$key" /v UninstallString 2>/dev/null | grep -q 'uninstall.exe' ||
  fail "not listed under the user's apps"
wine reg query "$key" /v QuietUninstallString 2>/dev/null | grep -q 'uninstall.exe" /S' ||
  fail "no quiet uninstall string"

# The installed reader starts; with no runtime it says so in a message box.
wine "$installed/vessa-reader.exe" >/dev/null 2>&1 &
reader=$!
wait_for 60 sh -c 'xdotool search --name "^Vessa阅读器\$" >/dev/null 2>&1' ||
  fail "the installed reader showed no message box"
wine taskkill /f /im vessa-reader.exe >/dev/null 2>&1 || true
wait "$reader" 2>/dev/null || true

wine "$installed/uninstall.exe" /S || fail "the silent uninstall failed"
# The uninstaller runs a copy of itself and returns at once; the copy removes
# the files, then the Start-menu entry, then the listing, each a while after
# the last on a busy machine. Wait for all of it, then say what stayed.
uninstalled() { [ ! -e "$installed" ] && [ ! -e "$shortcut" ] && ! wine reg query "$key" >/dev/null 2>&1; }
wait_for 60 uninstalled || true
[ ! -e "$installed" ] || fail "still there after uninstalling: $(ls "$installed")"
[ ! -e "$shortcut" ] || fail "the Start-menu entry is still there"
if wine reg query "$key" >/dev/null 2>&1; then fail "still listed under the user's apps"; fi
[ -f "$programs/Other App/keep.txt" ] || fail "the uninstaller removed another program's file"
[ -f "$home/.vessa-reader/keep-test.txt" ] || fail "the uninstaller removed the user's files"
rm -rf "$programs/Other App" "$home/.vessa-reader/keep-test.txt"
echo "installer: install, start and uninstall as expected"
