#!/usr/bin/env bash
# Checks the installed layout of a built tree. First it lays out the tree's
# install in BUILD-DIR/installed, as scripts/demo.sh does, and runs the
# README's commands that take it to a run of an example as an ordinary user
# (the block "```bash install-check" of README.md), as written, in a
# temporary home folder, with XDG_RUNTIME_DIR set as on a user's login, and a
# stand-in for the clone whose build/demo is BUILD-DIR: they copy the tree
# into a prefix under that home, register it there with orx-regsvr --user,
# build the examples and run tvorx4n_first_questions against orx-sim; it
# checks the program's answers, and that every error the README's "First
# questions" quotes after its status is printed so by the program.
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
# README's commands made. Last it runs the README's block that takes it all
# away again ("```bash uninstall-check"), as written, and checks that only
# empty folders are left in the home folder and no lock folder of the driver.
# CI runs it on its Release build; it takes well under a minute.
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

# A user's fresh login: the temporary home folder, a runtime folder of its
# own (as a Debian login has), and none of the caller's environment but PATH
# (and the build's job count), so no XDG_CONFIG_HOME, no ORX_REGISTRY_DIR and
# no ORX_VISA_LOCK_DIR.
home=$work/home
runtime=$work/run
mkdir -m 700 "$runtime"
user_env=(env -i HOME="$home" XDG_RUNTIME_DIR="$runtime" PATH="$PATH" LANG=C.UTF-8)
[ -n "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ] && user_env+=(CMAKE_BUILD_PARALLEL_LEVEL="$CMAKE_BUILD_PARALLEL_LEVEL")

# The one block of README.md whose fence reads "```bash TAG", into FILE; it
# must run as an ordinary user.
readme_block() {
  local tag=$1 file=$2
  awk -v fence="\`\`\`bash $tag" '
    $0 == fence { blocks++; inside = 1; next }
    inside && /^```$/ { inside = 0; closed++; next }
    inside { print }
    END { exit !(blocks == 1 && closed == 1) }
  ' README.md >"$file" || {
    echo "install-check: README.md needs exactly one closed block whose fence reads \"\`\`\`bash $tag\"" >&2
    exit 1
  }
  if grep -Eqw 'sudo|su' "$file"; then
    echo "install-check: the README's block \"$tag\" calls sudo or su: it must run as an ordinary user" >&2
    exit 1
  fi
}

# Runs a README block in the clone, as the user, in a session of its own, so
# that whatever it leaves running (the simulator, after a command failed) is
# ended with it; every command must succeed (bash -e), all within 5 minutes.
run_readme_block() {
  local script=$1 log=$2
  (cd "$clone" && exec setsid timeout 300 "${user_env[@]}" bash -euo pipefail "$script") >"$log" 2>&1 &
  readme_group=$!
  if ! wait "$readme_group"; then
    sed 's/^/    /' "$log"
    echo "install-check: the README's commands of $(basename "$script" .sh) failed (their output is above)" >&2
    exit 1
  fi
  kill -- "-$readme_group" 2>/dev/null || true
  readme_group=""
}

echo "=== install: the README's commands for a prefix of the user's own, as written"
readme_block install-check "$work/readme.sh"
readme_block uninstall-check "$work/uninstall.sh"
sed 's/^/    $ /' "$work/readme.sh"
# The tree's install, as bash scripts/demo.sh lays it out.
cmake --install "$build" --prefix "$build/installed" >"$work/stage.log" 2>&1 || { cat "$work/stage.log" >&2; exit 1; }
# The clone as the commands see it after bash scripts/demo.sh: the sources,
# and the built tree as build/demo.
clone=$work/clone
mkdir -p "$home" "$clone/build"
for entry in * .[!.]*; do
  [ -e "$entry" ] && [ "$entry" != build ] && [ "$entry" != .git ] && ln -s "$PWD/$entry" "$clone/$entry"
done
ln -s "$build" "$clone/build/demo"
run_readme_block "$work/readme.sh" "$work/readme.log"
missing=0
# What tvorx4n_first_questions prints for the answers of "First questions"
# besides the errors (below).
answers=(
  "  default: 2000 ms"
  "  the instrument's error queue: -222, \"Data out of range\""
  "  function 6 (TorvaneOrx4nFunctionModeCRCV is 6)"
  "  the current limit read back: 2.5"
  "  the mode read back: 99"
  "  simulates: yes; DriverSetup: \"\""
  "  simulates: no; DriverSetup: \"\""
  "  simulates: no; DriverSetup: \"Model=ORX270N, Simulate=true\""
)
# The errors, as "First questions" quotes them: a status and, in a code span
# after it, the text tvorx4n_GetError gives, which the program prints the
# same way ("0xBFFA0010 TorvaneOrx4n: Invalid value ..."). HOST and PORT
# stand for the simulator's address. Code blocks are left out; a line break
# inside a span reads as a space, as CommonMark has it.
mapfile -t quoted < <(awk '/^## / { on = ($0 == "## First questions") } on' README.md |
  awk '/^```/ { code = !code; next } !code' | tr '\n' ' ' | grep -oE '0x[0-9A-F]{8} `[^`]+`' | tr -d '`')
[ ${#quoted[@]} -ge 5 ] || {
  echo "install-check: \"First questions\" quotes ${#quoted[@]} errors after their status, fewer than 5" >&2
  exit 1
}
for quote in "${quoted[@]}"; do
  pattern=$(printf '%s' "$quote" | sed -e 's/[][\.*^$+?(){}|]/\\&/g' -e 's/HOST/[^ ]+/g' -e 's/PORT/[0-9]+/g')
  if grep -qE -- " $pattern\$" "$work/readme.log"; then
    echo "    README's error as printed: $quote"
  else
    echo "install-check: tvorx4n_first_questions did not print the error \"First questions\" quotes: \"$quote\"" >&2
    missing=1
  fi
done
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
case $examples_dir in
  "$home"/*) examples_where="${examples_dir#"$home"/} of the home folder" ;;
  *) examples_where=${examples_dir#"$clone"/} ;;
esac
echo "    installed into ${prefix#"$home"/} of the home folder, the examples built in $examples_where"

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

echo "=== install: the README's commands that take it all away again, as written"
sed 's/^/    $ /' "$work/uninstall.sh"
kill "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
sim_pid=""
run_readme_block "$work/uninstall.sh" "$work/uninstall.log"
sed 's/^/    /' "$work/uninstall.log"
# Left: the empty folders the commands made in the fresh home folder.
left=$(cd "$home" && find . -mindepth 1 \( ! -type d -o ! -empty \) -printf '%P\n' | sort)
if [ -n "$left" ]; then
  echo "install-check: the README's commands that take it all away left in the home folder:" >&2
  echo "$left" >&2
  exit 1
fi
if [ -n "$(ls -A "$runtime")" ]; then
  echo "install-check: the README's commands that take it all away left in \$XDG_RUNTIME_DIR: $(ls -A "$runtime")" >&2
  exit 1
fi
echo "    nothing left but empty folders in the home folder ($(cd "$home" && find . -mindepth 1 -printf '%P ' | sort)), nothing in \$XDG_RUNTIME_DIR"

echo "=== install: passed"
