#!/usr/bin/env bash
# Checks the installed layout of a built tree. First it runs the README's
# commands that take a built tree to a run of an example as an ordinary user
# (the block "```bash install-check" of README.md), as written, in a
# temporary home folder and a stand-in for the clone whose build/demo is
# BUILD-DIR: they install the tree into a prefix under that home, register it
# there with orx-regsvr --user, build the examples and run
# tvorx4n_first_questions against orx-sim; it checks the program's answers.
# That install is the tree it then checks: builds the Debian packages of the
# same tree with CPack and checks that together they hold exactly the files
# the install laid out (else prints the difference), each file in one
# package, every binary stripped, the library in the multiarch folder, each
# package with its copyright file and changelog and without maintainer
# scripts, and that lintian finds no error in them (installing lintian
# through scripts/setup.sh when it is missing); checks that the installed
# headers need nothing outside the installed tree; builds the client examples
# of examples/installed against the installed tree with pkg-config too, and
# against the packages' tree; checks that every program answers --help; runs
# the other examples against the installed orx-sim with the registration the
# README's commands made. CI runs it on its Release build; it takes well
# under a minute.
#
#   bash scripts/install-check.sh BUILD-DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: install-check.sh BUILD-DIR}
build=$(cd "$build" && pwd)
work=$(mktemp -d)
sim_pid=""
readme_group=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  [ -n "$readme_group" ] && kill -- "-$readme_group" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A user's fresh login: the temporary home folder and none of the caller's
# environment but PATH (and the build's job count), so no XDG_CONFIG_HOME and
# no ORX_REGISTRY_DIR.
home=$work/home
user_env=(env -i HOME="$home" PATH="$PATH" LANG=C.UTF-8)
[ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ] && user_env+=(CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL")

echo "=== install: the README's commands for a prefix of the user's own, as written"
# The one block of README.md whose fence reads "```bash install-check".
awk '
  /^```bash install-check$/ { blocks++; inside = 1; next }
  inside && /^```$/ { inside = 0; closed++; next }
  inside { print }
  END { exit !(blocks == 1 && closed == 1) }
' README.md >"$work/readme.sh" || {
  echo "install-check: README.md needs exactly one closed block whose fence reads \"\`\`\`bash install-check\"" >&2
  exit 1
}
if grep -Eqw 'sudo|su' "$work/readme.sh"; then
  echo "install-check: the README's commands for a user's own prefix call sudo or su: they must run as an ordinary user" >&2
  exit 1
fi
sed 's/^/    $ /' "$work/readme.sh"
# The clone as the commands see it after bash scripts/demo.sh: the sources,
# and the built tree as build/demo.
clone=$work/clone
mkdir -p "$home" "$clone/build"
for entry in * .[!.]*; do
  [ -e "$entry" ] && [ "$entry" != build ] && [ "$entry" != .git ] && ln -s "$PWD/$entry" "$clone/$entry"
done
ln -s "$build" "$clone/build/demo"
# In a session of their own, so that whatever they leave running (the
# simulator, after a command failed) is ended with them; every command must
# succeed (bash -e), and all of them within 5 minutes.
(cd "$clone" && exec setsid timeout 300 "${user_env[@]}" bash -euo pipefail "$work/readme.sh") >"$work/readme.log" 2>&1 &
readme_group=$!
if ! wait "$readme_group"; then
  sed 's/^/    /' "$work/readme.log"
  echo "install-check: the README's commands for a user's own prefix failed (their output is above)" >&2
  exit 1
fi
kill -- "-$readme_group" 2>/dev/null || true
readme_group=""
# What tvorx4n_first_questions prints for the answers of "First questions".
answers=(
  "  default: 2000 ms"
  "0xBFFA4215 Timeout expired before operation completed."
  "0xBFFA0010 TorvaneOrx4n: Invalid value '7' for method 'put_CurrentRange', parameter 'val'."
  "  the instrument's error queue: -222, \"Data out of range\""
  "0xBFFA0001 TorvaneOrx4n: Instrument error detected."
  "  function 6 (TorvaneOrx4nFunctionModeCRCV is 6)"
  "  the current limit read back: 2.5"
  "0xBFFA4214 TorvaneOrx4n: I/O error: Direct I/O operations are not available in simulation mode."
  "  simulates: yes; DriverSetup: \"\""
  "  simulates: no; DriverSetup: \"\""
  "  simulates: no; DriverSetup: \"Model=ORX270N, Simulate=true\""
)
missing=0
for answer in "${answers[@]}"; do
  grep -qF -- "$answer" "$work/readme.log" || {
    echo "install-check: tvorx4n_first_questions did not print \"$answer\"" >&2
    missing=1
  }
done
if [ $missing -ne 0 ]; then
  sed 's/^/    /' "$work/readme.log"
  echo "install-check: the answers above are missing from the output of the README's commands (shown above)" >&2
  exit 1
fi
grep -Ev '^(-- |\[[0-9]+/[0-9]+\] )' "$work/readme.log" | sed 's/^/    /'
# The tree they installed, under the home folder, is the one checked below.
mapfile -t sims < <(find "$home" -path '*/bin/orx-sim' -type f)
[ ${#sims[@]} -eq 1 ] || { echo "install-check: the README's commands installed ${#sims[@]} orx-sim under the home folder, not one" >&2; exit 1; }
prefix=$(dirname "$(dirname "${sims[0]}")")
libdir=$(dirname "$(find "$prefix" -name 'libtvorx4n.so' -print -quit)")
mapfile -t built < <(find "$clone/build" "$home" -name tvorx4n_first_questions -type f)
[ ${#built[@]} -eq 1 ] || { echo "install-check: the README's commands built ${#built[@]} tvorx4n_first_questions, not one" >&2; exit 1; }
examples_dir=$(dirname "${built[0]}")
echo "    installed into ${prefix#"$home"/} of the home folder, the examples built in ${examples_dir#"$clone"/}"

echo "=== install: the Debian packages hold the same files, stripped"
# The packages' files, relative to their prefix (/usr), against the install's,
# relative to the temporary prefix. Files and symbolic links; folders follow.
# The packages put the library where Debian does, in the multiarch folder,
# and each has its copyright file and changelog in share/doc/PACKAGE; with
# those set aside and the library folder taken for the install's, the union
# of the packages must be the install, no file in two packages.
package_prefix=$(sed -n 's/^set(CPACK_PACKAGING_INSTALL_PREFIX "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$package_prefix" ] || { echo "install-check: $build/CPackConfig.cmake names no CPACK_PACKAGING_INSTALL_PREFIX" >&2; exit 1; }
(cd "$build" && cpack -G DEB -B "$work/package") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log" >&2; exit 1; }
mapfile -t debs < <(find "$work/package" -maxdepth 1 -name '*.deb' | sort)
[ ${#debs[@]} -gt 0 ] || { cat "$work/cpack.log" >&2; echo "install-check: cpack made no .deb" >&2; exit 1; }
: >"$work/package.list"
for deb in "${debs[@]}"; do
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed "s|^\./${package_prefix#/}/||" | sort >"$work/one.list"
  package=$(dpkg-deb -f "$deb" Package)
  for doc in copyright changelog.gz; do
    grep -qx "share/doc/$package/$doc" "$work/one.list" || { echo "install-check: $package has no /usr/share/doc/$package/$doc" >&2; exit 1; }
  done
  # No maintainer scripts and no configuration files: removing a package
  # leaves nothing of it (not even state "rc"), so purge removes no more.
  scripts=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's|^\./||' | grep -Ex 'preinst|postinst|prerm|postrm|conffiles' || true)
  [ -z "$scripts" ] || { echo "install-check: $package has $(echo $scripts)" >&2; exit 1; }
  grep -v "^share/doc/$package/" "$work/one.list" >>"$work/package.list" || true
  echo "    $(basename "$deb"): $(wc -l <"$work/one.list") files, $(du -k "$deb" | cut -f1) KiB; depends: $(dpkg-deb -f "$deb" Depends)"
  sed 's/^/      /' "$work/one.list"
done
# The library folder of the packages: the multiarch one where the compiler has one.
package_libdir=$(dirname "$(grep -m1 '/libtvorx4n\.so\.[0-9]*$' "$work/package.list")")
multiarch=$(cc -print-multiarch 2>/dev/null || true)
if [ -n "$multiarch" ] && [ "$package_libdir" != "lib/$multiarch" ]; then
  echo "install-check: the packages put the library in $package_prefix/$package_libdir, not $package_prefix/lib/$multiarch" >&2
  exit 1
fi
install_libdir=${libdir#"$prefix"/}
sed -i "s|^$package_libdir/|$install_libdir/|" "$work/package.list"
sort "$work/package.list" -o "$work/package.list"
if [ -n "$(uniq -d "$work/package.list")" ]; then
  echo "install-check: files in more than one package:" >&2
  uniq -d "$work/package.list" >&2
  exit 1
fi
(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n') | sort >"$work/install.list"
if ! diff -u --label "cmake --install" --label "the Debian packages" "$work/install.list" "$work/package.list"; then
  echo "install-check: the Debian packages and the install differ (- only installed, + only in a package; $package_libdir read as $install_libdir)" >&2
  exit 1
fi
echo "    ${#debs[@]} packages, $(wc -l <"$work/package.list") files together as installed (the library in $package_prefix/$package_libdir), each with its copyright file and changelog"
# Stripped: no symbol table and no debug information in a packaged ELF file.
mkdir "$work/unpacked"
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$work/unpacked"; done
while IFS= read -r -d '' file; do
  [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
  if readelf -S "$file" | grep -Eq '\.symtab|\.debug_'; then
    echo "install-check: $file is not stripped" >&2
    exit 1
  fi
done < <(find "$work/unpacked" -type f -print0)
echo "    every binary stripped"

echo "=== install: lintian finds no error in the Debian packages"
# Debian's own checker; scripts/setup.sh installs it with the other tools.
command -v lintian >/dev/null || bash scripts/setup.sh
command -v lintian >/dev/null || { echo "install-check: lintian is missing: run bash scripts/setup.sh as root or with sudo" >&2; exit 1; }
# Warnings and notes are shown; the README says why each that is left stays.
if ! lintian --fail-on error "${debs[@]}" >"$work/lintian.log" 2>&1; then
  sed 's/^/    /' "$work/lintian.log"
  echo "install-check: lintian found errors in the Debian packages" >&2
  exit 1
fi
sed 's/^/    /' "$work/lintian.log"
echo "    no lintian error"

echo "=== install: the installed headers need only the installed tree"
includedir=$prefix/include/tvorx4n
(cd "$includedir" && find . -name '*.h' -printf '#include "%P"\n' | sort) >"$work/all_headers.cpp"
c++ -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$includedir" "$work/all_headers.cpp"
# The C header as C users read it: each function a plain prototype.
grep -h 'tvorx4n_SetVoltageLevel' "$includedir/tvorx4n.h" | sed 's/^/    /'
grep -q '^TVORX4N_API ViStatus tvorx4n_SetVoltageLevel(ViSession Vi, ViConstString RepCapIdentifier, ViReal64 VoltageLevel);' \
  "$includedir/tvorx4n.h" || { echo "install-check: the installed tvorx4n.h has no plain prototype of tvorx4n_SetVoltageLevel" >&2; exit 1; }

echo "=== install: examples against the installed tree"
# The README's commands built examples/installed with the CMake package; it
# sets no C++ standard of its own: the package's target brings C++20, which
# the COM header needs. pkg-config gives the same compile and link lines.
PKG_CONFIG_PATH=$libdir/pkgconfig cc -std=c11 -Wall -Wextra -Werror examples/installed/c/client.c \
  $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs tvorx4n) -Wl,-rpath,"$libdir" -o "$work/c_pkgconfig"

# The packages' tree, with the library in the multiarch folder: the CMake
# package and the .pc file find it there (built and linked; the programs run
# against the install above, where the library is registered).
cmake -S examples/installed -B "$work/examples-deb" -G Ninja -DCMAKE_PREFIX_PATH="$work/unpacked$package_prefix" >/dev/null
cmake --build "$work/examples-deb" >/dev/null
deb_pc=$work/unpacked$package_prefix/$package_libdir/pkgconfig
cc -std=c11 -Wall -Wextra -Werror examples/installed/c/client.c $(PKG_CONFIG_PATH=$deb_pc pkg-config --cflags --libs tvorx4n) \
  -Wl,-rpath,"$work/unpacked$package_prefix/$package_libdir" -o "$work/c_deb_pkgconfig"
echo "    built with the packages' CMake package and pkg-config file too"

echo "=== install: every program answers --help"
# tvorx4n_first_questions ran above, through the README's commands.
examples=(tvorx4n_c_client tvorx4n_cpp_client tvorx4n_input_setup tvorx4n_sequence_program)
for program in "$prefix/bin/orx-sim" "$prefix/bin/orx-regsvr" "${examples[@]/#/$examples_dir/}" "$examples_dir/tvorx4n_first_questions"; do
  help=$("$program" --help) || { echo "install-check: $program --help failed" >&2; exit 1; }
  [[ "$help" == usage:* ]] || { echo "install-check: $program --help printed no usage" >&2; exit 1; }
done

echo "=== install: the other examples against orx-sim, registered as the README's commands left it"
coproc SIM { exec "$prefix/bin/orx-sim" --idle-timeout 120; }
sim_pid=$SIM_PID
read -r port <&"${SIM[0]}"
resource="TCPIP::127.0.0.1::$port::SOCKET"
for example in "${examples[@]}"; do
  echo "--- $example $resource"
  "${user_env[@]}" "$examples_dir/$example" "$resource"
done
echo "--- c_pkgconfig $resource Simulate=true"
"${user_env[@]}" "$work/c_pkgconfig" "$resource" "Simulate=true"

echo "=== install: passed"
