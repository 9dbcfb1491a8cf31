#!/usr/bin/env bash
# Checks the service units in an installed tree (the .deb's, extracted):
#   - `systemd-analyze verify` finds nothing to say of either unit (a copy
#     whose /usr/bin/logvane is the tree's, verified against this system's
#     units, as the installed unit would be);
#   - `systemd-analyze security --offline=yes` rates the watcher's exposure
#     at most LOGVANE_MAX_EXPOSURE (3.0) and prints both figures.
# Usage: tests/install/check-units.sh ROOT   (ROOT/usr/lib/systemd/system holds the units)
set -euo pipefail

tmp="$(mktemp -d "${TMPDIR:-/tmp}/logvane-units-XXXXXX")"
trap 'rm -rf "$tmp"' EXIT
root="$(cd "${1:?usage: check-units.sh ROOT}" && pwd)"
max="${LOGVANE_MAX_EXPOSURE:-3.0}"
units="$root/usr/lib/systemd/system"
fail() { echo "check-units: $*" >&2; exit 1; }

command -v systemd-analyze > /dev/null || fail "no systemd-analyze (scripts/install-deps installs systemd)"
for unit in logvane-watch.service logvane-ship.service; do
  [ -f "$units/$unit" ] || fail "no $unit in $units"
  sed "s|/usr/bin/logvane|$root/usr/bin/logvane|g" "$units/$unit" > "$tmp/$unit"
  out="$(systemd-analyze verify --man=no "$tmp/$unit" 2>&1)" || fail "verify $unit: $out"
  [ -z "$out" ] || fail "verify $unit says: $out"
  figure="$(systemd-analyze security --offline=yes --root="$root" "$units/$unit" 2>&1 |
            sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
  [ -n "$figure" ] || fail "security gave no exposure figure for $unit"
  echo "check-units: $unit: verify clean, exposure $figure"
  if [ "$unit" = logvane-watch.service ]; then
    awk -v f="$figure" -v m="$max" 'BEGIN { exit !(f <= m) }' || fail "$unit exposure $figure is above $max"
  fi
done
