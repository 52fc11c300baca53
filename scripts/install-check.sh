#!/usr/bin/env bash
# Checks the installed layout of a built tree: installs it into a temporary
# prefix; builds the Debian packages of the same tree with CPack and checks
# that together they hold exactly the files the install laid out (else prints
# the difference), each file in one package, every binary stripped, the
# library in the multiarch folder, each package with its copyright file and
# changelog and without maintainer scripts, and that lintian finds no error
# in them (installing lintian through scripts/setup.sh when it is missing);
# checks that the installed headers need nothing outside the
# installed tree; builds the client examples of examples/installed against
# the installed tree only (CMake package and pkg-config); checks that every
# program answers --help; registers the library in a temporary registry and
# runs the examples against the installed orx-sim. CI runs it on its Release
# build; it takes well under a minute.
#
#   bash scripts/install-check.sh BUILD-DIR
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?usage: install-check.sh BUILD-DIR}
build=$(cd "$build" && pwd)
work=$(mktemp -d)
sim_pid=""
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
prefix=$work/prefix

echo "=== install: into a temporary prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libtvorx4n.so' -print -quit)")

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
# examples/installed sets no C++ standard of its own: the CMake package's
# target brings C++20, which the COM header needs.
cmake -S examples/installed -B "$work/examples" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/examples" >/dev/null
# pkg-config gives the same compile and link lines.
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
examples=(tvorx4n_c_client tvorx4n_cpp_client tvorx4n_input_setup tvorx4n_sequence_program tvorx4n_first_questions)
for program in "$prefix/bin/orx-sim" "$prefix/bin/orx-regsvr" "${examples[@]/#/$work/examples/}"; do
  help=$("$program" --help) || { echo "install-check: $program --help failed" >&2; exit 1; }
  [[ "$help" == usage:* ]] || { echo "install-check: $program --help printed no usage" >&2; exit 1; }
done

echo "=== install: register and run against orx-sim"
export ORX_REGISTRY_DIR=$work/registry
"$prefix/bin/orx-regsvr" --user "$libdir/libtvorx4n.so.1"
coproc SIM { exec "$prefix/bin/orx-sim" --idle-timeout 120; }
sim_pid=$SIM_PID
read -r port <&"${SIM[0]}"
resource="TCPIP::127.0.0.1::$port::SOCKET"
for example in "${examples[@]}"; do
  echo "--- $example $resource"
  "$work/examples/$example" "$resource"
done
echo "--- c_pkgconfig $resource Simulate=true"
"$work/c_pkgconfig" "$resource" "Simulate=true"

echo "=== install: passed"
