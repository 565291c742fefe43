#!/usr/bin/env bash
# The README's commands on a brand-new Debian 12: a minimal root made by
# debootstrap with only git added and a clone of this checkout inside. There
# `tools/install.sh` must install the drills package and leave no package
# it installed for the build (packaging/tests/install_script.sh, which then
# takes the package away again), `./run.sh dayquiz` must install what it
# needs, build, reach question 1 in an X display and end with status 0
# after the keys 753124465xx, and `./test.sh` must pass. In the same root
# the Debian package is then built, installed, run and removed
# (packaging/tests/package_install.sh).
# Needs root, debootstrap, Xvfb, xdotool, imagemagick and python3.
#   .ci/fresh_root.sh [WORKDIR]     (WORKDIR is kept; by default a temporary
#                                    one is made and removed)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
if [[ -n "${1:-}" ]]; then
  work=$(mkdir -p "$1" && cd "$1" && pwd)
  keep=1
else
  work=$(mktemp -d /var/tmp/drills-fresh-root.XXXXXX)
  keep=0
fi
root="$work/root"
say() { echo "fresh-root: $*"; }
fail() {
  echo "fresh-root: FAIL: $*" >&2
  exit 1
}
((EUID == 0)) || fail "needs root (debootstrap, chroot, mounts)"
for tool in debootstrap Xvfb xdotool import python3 git; do
  command -v "$tool" > /dev/null || fail "needs $tool (tools/setup.sh test debootstrap installs it)"
done
started=$(date +%s)
declare -a timings=()
lap_start=$started
lap() {
  local now
  now=$(date +%s)
  timings+=("$1 $((now - lap_start)) s")
  lap_start=$now
}

# ---- cleaning up: X server, mounts, then the root itself ----
xvfb_pid=
run_pid=
cleanup() {
  ((${#timings[@]})) && printf 'fresh-root: %s\n' "${timings[@]}"
  [[ -n "$run_pid" ]] && kill "$run_pid" 2> /dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2> /dev/null
  wait 2> /dev/null
  for m in tmp/.X11-unix dev sys proc; do
    mountpoint -q "$root/$m" && umount -R "$root/$m"
  done
  # Never remove the root while anything is still mounted inside it: a bound
  # /dev or /sys would be emptied on the host.
  if ((!keep)) && ! grep -q " $root/" /proc/self/mounts; then
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT

# ---- the mirror, read from this machine's own apt sources ----
# The first URI that serves SUITE, from the one-line lists and the deb822
# .sources files alike.
mirror_for() {
  local suite=$1 f
  {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [[ -f "$f" ]] || continue
      sed -E 's/#.*//; s/\[[^]]*\]//' "$f" | awk -v s="$suite" '$1 == "deb" && $3 == s { print $2 }'
    done
    for f in /etc/apt/sources.list.d/*.sources; do
      [[ -f "$f" ]] || continue
      awk -v s="$suite" 'BEGIN { RS = ""; FS = "\n" }
        {
          types = ""; uris = ""; suites = ""; enabled = "yes"
          for (i = 1; i <= NF; i++) {
            if ($i ~ /^[ \t]*#/ || $i !~ /:/) continue
            key = tolower(substr($i, 1, index($i, ":") - 1))
            value = " " substr($i, index($i, ":") + 1) " "
            if (key == "types") types = value
            else if (key == "uris") uris = value
            else if (key == "suites") suites = value
            else if (key == "enabled") enabled = value
          }
          if (types ~ /[ \t]deb[ \t]/ && suites ~ ("[ \t]" s "[ \t]") && enabled !~ /no/) {
            split(uris, u, " "); for (j in u) if (u[j] != "") { print u[j]; break }
          }
        }' "$f"
    done
  } | head -n1
}
mirror=$(mirror_for bookworm)
[[ -n "$mirror" ]] || fail "no apt source of this machine serves bookworm"
updates=$(mirror_for bookworm-updates)
security=$(mirror_for bookworm-security)
say "mirror $mirror (updates ${updates:-$mirror}, security ${security:-none})"

# ---- the root ----
say "debootstrap --variant=minbase bookworm into $root"
debootstrap --variant=minbase bookworm "$root" "$mirror" > "$work/debootstrap.log" 2>&1 ||
  fail "debootstrap failed: $(tail -n5 "$work/debootstrap.log")"
# debootstrap writes bookworm alone; a real install has its updates too.
{
  echo "deb $mirror bookworm main"
  echo "deb ${updates:-$mirror} bookworm-updates main"
  [[ -n "$security" ]] && echo "deb $security bookworm-security main"
} > "$root/etc/apt/sources.list"
lap debootstrap

mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

# The machine's own extra certificate authorities for node (those of a
# TLS-inspecting proxy, say), taken at run time as the mirror is, so that
# npm in the root reaches the registry as it does here.
node_ca=()
if [[ -n "${NODE_EXTRA_CA_CERTS:-}" && -r "$NODE_EXTRA_CA_CERTS" ]]; then
  mkdir -p "$root/etc/ssl"
  cp "$NODE_EXTRA_CA_CERTS" "$root/etc/ssl/host-extra-ca.crt"
  node_ca=(NODE_EXTRA_CA_CERTS=/etc/ssl/host-extra-ca.crt)
fi

# Commands in the root run with a clean environment: no other host setting
# leaks in. C.UTF-8 is the one UTF-8 locale a minimal root has.
in_root() {
  chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb CI=true DEBIAN_FRONTEND=noninteractive "${node_ca[@]}" \
    ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} "$@"
}
apt_in_root=(apt-get -q -o DPkg::Lock::Timeout=600)
say "adding git"
{ in_root "${apt_in_root[@]}" update && in_root "${apt_in_root[@]}" install -y --no-install-recommends git; } \
  > "$work/git.log" 2>&1 || fail "installing git failed: $(tail -n5 "$work/git.log")"
lap git

# git refuses a repository of another owner, so the clone comes from a bare
# copy that root owns, with the commit checked out here as its HEAD. A clone
# (not a push) also works from a shallow checkout.
commit=$(git -c safe.directory='*' -C "$here" rev-parse HEAD)
git -c safe.directory='*' clone -q --bare --no-local "$here" "$root/srv/drills.git"
git -C "$root/srv/drills.git" cat-file -e "$commit^{commit}" || fail "the bare copy lacks the commit $commit"
git -C "$root/srv/drills.git" update-ref refs/heads/proof "$commit"
git -C "$root/srv/drills.git" symbolic-ref HEAD refs/heads/proof
in_root git clone -q /srv/drills.git /root/drills
say "cloned ${commit:0:7} into /root/drills"
lap clone

# ---- tools/install.sh, first, while nothing of the build is installed ----
say "tools/install.sh"
in_root bash -c 'cd /root/drills && bash packaging/tests/install_script.sh /root/drills' 2>&1 | sed -u 's/^/  | /' ||
  fail "tools/install.sh left the system otherwise than it should"
lap "install.sh"

# ---- ./run.sh dayquiz in an X display of this machine ----
display_file="$work/display"
: > "$display_file"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> "$display_file" > "$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$display_file" ]] && break
  sleep 0.1
done
[[ -s "$display_file" ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$display_file")"
mkdir -p "$root/tmp/.X11-unix"
mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"

# Each line of run.sh's output with the seconds since the start, so the
# longest silence can be told.
run_log="$work/run.log"
say "./run.sh dayquiz on $DISPLAY"
(
  t0=$(date +%s%N)
  in_root env DISPLAY="$DISPLAY" SDL_AUDIODRIVER=dummy bash -c 'cd /root/drills && exec ./run.sh dayquiz' 2>&1 |
    while IFS= read -r line; do
      ms=$((($(date +%s%N) - t0) / 1000000))
      printf '%5d.%d %s\n' $((ms / 1000)) $((ms % 1000 / 100)) "$line"
    done
  echo "${PIPESTATUS[0]}" > "$work/run.status"
) > "$run_log" 2>&1 &
run_pid=$!
tail -f --pid="$run_pid" "$run_log" | sed -u 's/^/  | /' &

running() { [[ ! -s "$work/run.status" ]] && kill -0 "$run_pid" 2> /dev/null; }
window=
deadline=$(($(date +%s) + 1200))
while running && (($(date +%s) < deadline)); do
  window=$(xdotool search --onlyvisible --name '^dayquiz$' 2> /dev/null | head -n1) || true
  [[ -n "$window" ]] && break
  sleep 1
done
[[ -n "$window" ]] || fail "no dayquiz window appeared; run.sh: $(tail -n5 "$run_log")"
lap "run.sh: install, configure, build"
xdotool windowfocus "$window" 2> /dev/null || true
sleep 1

source "$here/tests/e2e/screen.bash"
above() { python3 -c 'import sys; sys.exit(0 if float(sys.argv[1]) > float(sys.argv[2]) else 1)' "$1" "$2"; }

# Question 1: the light grey screen with the yellow block in the answer cell.
import -window root "$work/question1.png"
grey=$(screen_share 170 170 170)
yellow=$(screen_share 255 255 85)
above "$grey" 0.3 && above "$yellow" 0 || fail "question 1 is not shown (grey $grey, yellow $yellow)"
say "question 1 is shown (light grey $grey, yellow $yellow of the screen)"

keys=753124465
for ((i = 0; i < ${#keys}; i++)); do
  xdotool type --delay 0 "${keys:i:1}"
  sleep 0.2
done
# The success screen is red; it takes a key when its tunes are done, the
# closing screen the next one after its pause.
deadline=$(($(date +%s) + 150))
until above "$(screen_share 170 0 0)" 0.5; do
  running && (($(date +%s) < deadline)) || fail "the success screen did not appear"
  sleep 0.5
done
sleep 1
xdotool key x
deadline=$(($(date +%s) + 60))
while running && (($(date +%s) < deadline)); do
  sleep 3
  running && xdotool key x
done
wait "$run_pid" 2> /dev/null || true
run_pid=
status=$(cat "$work/run.status" 2> /dev/null || echo none)
[[ "$status" == 0 ]] || fail "./run.sh dayquiz ended with status $status"
grep -aq "RICHTIGE ANTWORTEN: *9" "$root/root/drills/build/TAGE.TXT" || fail "TAGE.TXT does not count 9 right answers"
# It said what it was doing, in this order.
said=$(grep -oE '(setup: installing|run\.sh: configuring|run\.sh: building|run\.sh: starting)' "$run_log" | tr '\n' ,)
[[ "$said" == "setup: installing,run.sh: configuring,run.sh: building,run.sh: starting," ]] ||
  fail "run.sh did not say what it was doing: $said"
gap=$(awk 'NR > 1 && $1 - last > max { max = $1 - last; at = $0 } { last = $1 } END { printf "%.1f s before: %s", max, at }' \
  "$run_log")
say "./run.sh dayquiz ended with status 0; longest silence of run.sh $gap"
lap "run.sh: the run"
umount -R "$root/tmp/.X11-unix"
kill "$xvfb_pid" 2> /dev/null
wait "$xvfb_pid" 2> /dev/null || true
xvfb_pid=

# ---- ./test.sh ----
say "./test.sh"
# With warnings as errors: this is CI's one run of the whole suite.
in_root bash -c 'cd /root/drills && DRILLS_WERROR=ON ./test.sh' 2>&1 | sed -u 's/^/  | /' || fail "./test.sh failed"
lap "test.sh"

# ---- the Debian package: built, installed, run, removed ----
say "the Debian package"
in_root bash -c 'cd /root/drills && bash packaging/tests/package_install.sh build .' 2>&1 | sed -u 's/^/  | /' ||
  fail "the package test failed"
lap "package"

say "passed in $(($(date +%s) - started)) s"
