# tools/install.sh as a parent meets it, on a fresh Debian 12 where nothing
# of the build is installed yet (.ci/fresh_root.sh runs it in its
# throwaway root, first): it says each step and shows the build's progress,
# the drills package is installed, and afterwards no package is left that
# it installed for the build: every package new on the system is the
# drills package or one it needs. The package is then purged again, with
# what it alone needed, leaving the system as it was, build/ included. Not
# a ctest: it changes the system.
#   bash packaging/tests/install_script.sh SOURCE_DIR
set -euo pipefail
source_dir=$(cd "${1:?usage: bash packaging/tests/install_script.sh SOURCE_DIR}" && pwd)
# The build folder is the one tools/install.sh makes, and it must not be
# there yet: the test's own files go to a folder of their own, kept where
# the test fails.
work=$(mktemp -d /var/tmp/install-script.XXXXXX)
source "$source_dir/tests/lib/check.bash" "$work" "$source_dir"
((EUID == 0)) || fail "needs root: it installs and removes packages"
[[ ! -e "$source_dir/build" ]] || fail "$source_dir/build exists: the script is to build from nothing"

installed() { dpkg-query -W -f='${db:Status-Abbrev} ${binary:Package}\n' | awk '$1 ~ /^.i/ { print $2 }' | sort; }
installed > "$work/before.txt"

log "tools/install.sh"
started=$(date +%s)
bash "$source_dir/tools/install.sh" 2>&1 | tee "$work/install.log" | sed -u 's/^/  | /' ||
  fail "tools/install.sh failed"
log "tools/install.sh took $(($(date +%s) - started)) s"

# It said what it did, step by step, and the build showed its progress.
steps=$(grep -oE '^install\.sh: [1-4]/4' "$work/install.log" | tr '\n' ,)
[[ "$steps" == "install.sh: 1/4,install.sh: 2/4,install.sh: 3/4,install.sh: 4/4," ]] || fail "the steps said: $steps"
grep -q '^\[100%\] Built target' "$work/install.log" || fail "the build showed no progress"
grep -q '^CPack: - package: .*drills_.*\.deb generated' "$work/install.log" || fail "cpack did not say what it made"

state=$(dpkg-query -W -f='${db:Status-Status}' drills 2> /dev/null || echo not-installed)
[[ "$state" == installed ]] || fail "the drills package is $state"
[[ -x /usr/bin/dayquiz && -x /usr/bin/sumquiz ]] || fail "the programs are not in /usr/bin"

recorded="$source_dir/build/install-build-packages.txt"
[[ -s "$recorded" ]] || fail "install.sh recorded no packages for the build on a fresh system"
log "it installed $(wc -l < "$recorded") packages for the build"
native=$(dpkg --print-architecture)
# The drills package and everything it needs, as installed now.
apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances drills | grep -v '^ ' | sed "s/:$native\$//" | sort -u > "$work/needed.txt"
installed > "$work/after.txt"
left=$(comm -13 "$work/before.txt" "$work/after.txt" | sed "s/:$native\$//" | sort -u | comm -23 - "$work/needed.txt")
[[ -z "$left" ]] || fail "build packages left behind: $(echo $left)"
for package in cmake g++ make libsdl2-dev dpkg-dev gettext; do
  if ! grep -qx "$package" "$work/before.txt"; then
    state=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2> /dev/null || echo not-installed)
    [[ "$state" == not-installed ]] || fail "$package is $state"
  fi
done
log "no build package left; new besides drills: $(comm -13 "$work/before.txt" "$work/after.txt" | grep -vx drills | wc -l) libraries it needs"

apt-get -q -o DPkg::Lock::Timeout=600 purge -y --autoremove drills > "$work/purge.log" 2>&1 ||
  fail "apt-get purge drills: $(tail -n 5 "$work/purge.log")"
installed > "$work/final.txt"
cmp -s "$work/before.txt" "$work/final.txt" ||
  fail "after purging drills the packages differ from before: $(diff "$work/before.txt" "$work/final.txt" | tr '\n' ' ')"
rm -rf "$source_dir/build" "$work"
finish
