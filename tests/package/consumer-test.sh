#!/usr/bin/env bash
# The host library as its users get it: installed into a prefix of its own,
# then built against and run by small consumer projects.
#   consumer-test.sh install | example | own-juce | pkg-config | subdirectory
# tests/package/CMakeLists.txt sets the TES_* variables below; "install" runs
# first (a ctest fixture) and the others use its prefix.
set -euo pipefail

what="$1"
: "${TES_BUILD:?}" "${TES_SOURCE:?}" "${TES_SCRATCH:?}" "${TES_FIXTURES:?}" "${TES_CMAKE:?}" "${TES_CXX:?}"

if [ -n "${TES_SANITIZE:-}" ]; then
  # The library carries the sanitizer's runtime, which must come first in a
  # program: plain consumers cannot load it.
  echo "skipped: consumers of a $TES_SANITIZE-sanitized library need that sanitizer themselves"
  exit 77
fi

prefix="$TES_SCRATCH/prefix"
work="$TES_SCRATCH/$what"
rm -rf "$work"
mkdir -p "$work/home"
# A private home for the worker's logs and settings, and no worker named from
# outside: the installed library must find the installed worker by itself.
export HOME="$work/home"
unset TESSIVAR_WORKER XDG_CONFIG_HOME XDG_DATA_HOME
unset $(env | sed -n 's/^\(TPF_[A-Z_]*\)=.*/\1/p')

fail() { echo "FAILED: $*" >&2; exit 1; }

# run LOG CMD...: runs CMD with its output in LOG (shown), the status in $status.
run() {
  local log="$1"; shift
  echo "+ $*"
  set +e
  "$@" >"$log" 2>&1
  status=$?
  set -e
  cat "$log"
}

expect_line() { grep -qE -- "$2" "$1" || fail "no line matching '$2' in $(basename "$1")"; }

configure_and_build() { # SOURCE BUILD [cmake arguments...]
  local src="$1" bin="$2"; shift 2
  "$TES_CMAKE" -S "$src" -B "$bin" -G Ninja -DCMAKE_CXX_COMPILER="$TES_CXX" "$@" >"$bin.configure.log" 2>&1 ||
    { cat "$bin.configure.log"; fail "configuring $src"; }
  "$TES_CMAKE" --build "$bin" >"$bin.build.log" 2>&1 || { cat "$bin.build.log"; fail "building $src"; }
}

installed_worker() { realpath "$prefix/libexec/tessivar/TessivarPluginHost"; }

case "$what" in
install)
  rm -rf "$prefix"
  "$TES_CMAKE" --install "$TES_BUILD" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
  for f in include/tessivar/host.h include/tessivar/version.h libexec/tessivar/TessivarPluginHost; do
    [ -e "$prefix/$f" ] || fail "$f not installed"
  done
  for f in libtessivar-host.so TessivarPluginHostConfig.cmake TessivarPluginHostConfigVersion.cmake tessivar-host.pc; do
    [ -n "$(find "$prefix" -name "$f")" ] || fail "$f not installed"
  done
  [ -x "$prefix/libexec/tessivar/TessivarPluginHost" ] || fail "the worker is not executable"
  # Tests, benchmarks, fixtures and helpers stay in the build tree.
  strays="$(find "$prefix" \( -name 'tes_*' -o -name 'Tes[A-Z]*' -o -name '*.vst3' -o -name 'tessivar-sbx' -o -name '*.a' \) -print)"
  [ -z "$strays" ] || fail "installed but not part of the package: $strays"
  find "$prefix" -type f | sed "s|^$prefix/||" | sort
  ;;

example)
  configure_and_build "$TES_SOURCE/examples/minimal-host" "$work/build" -DCMAKE_PREFIX_PATH="$prefix"
  exe="$work/build/minimal-host"

  # The test plugin moves its gain and its latency from inside a block; a
  # millisecond a block keeps the run long enough to hear both.
  run "$work/fixture.log" env TPF_SLEEP=process:1 TPF_AUTOMATE_THREAD=audio TPF_AUTOMATE="wait:20;set:0=0.7;latency:128" \
    "$exe" "$TES_FIXTURES/TesTestPlugin.so"
  [ "$status" -eq 0 ] || fail "minimal-host exited with $status"
  expect_line "$work/fixture.log" "^worker $(installed_worker) \(pid [0-9]+\)$"
  expect_line "$work/fixture.log" "^parameter 0 \(Gain\) changed to 0\.7000$"
  expect_line "$work/fixture.log" "^latency changed to 128 samples$"
  [[ "$(tail -n 1 "$work/fixture.log")" == *"processed 1000 blocks" ]] || fail "the last line is not 'processed 1000 blocks'"

  # A plugin of Debian's: LSP's limiter announces its latency in its first block.
  lsp=/usr/lib/vst/lsp-plugins/limiter-stereo.so
  [ -e "$lsp" ] || fail "$lsp is missing (scripts/setup.sh installs lsp-plugins-vst)"
  run "$work/debian.log" "$exe" "$lsp" 200
  [ "$status" -eq 0 ] || fail "minimal-host on $lsp exited with $status"
  expect_line "$work/debian.log" "^latency changed to [1-9][0-9]* samples$"
  [[ "$(tail -n 1 "$work/debian.log")" == *"processed 200 blocks" ]] || fail "the last line is not 'processed 200 blocks'"

  # Its errors: usage, and a file that is no plugin.
  run "$work/usage.log" "$exe"
  [ "$status" -eq 2 ] || fail "minimal-host without a plugin exited with $status, not 2"
  expect_line "$work/usage.log" "^usage: minimal-host PLUGIN \[BLOCKS\]$"
  run "$work/usage-blocks.log" "$exe" "$TES_FIXTURES/TesTestPlugin.so" 12x
  [ "$status" -eq 2 ] || fail "minimal-host with BLOCKS 12x exited with $status, not 2"
  run "$work/missing.log" "$exe" "$work/no-such-plugin.so" 10
  [ "$status" -eq 1 ] || fail "minimal-host on a missing file exited with $status, not 1"
  expect_line "$work/missing.log" "^minimal-host: load failed: "
  ;;

own-juce)
  configure_and_build "$TES_SOURCE/tests/package/own_juce" "$work/build" -DCMAKE_PREFIX_PATH="$prefix"
  run "$work/run.log" "$work/build/own-juce-consumer" "$TES_FIXTURES/TesTestPlugin.vst3"
  [ "$status" -eq 0 ] || fail "own-juce-consumer exited with $status"
  expect_line "$work/run.log" "^own JUCE v7\.[0-9.]+, 32-bit strings$"
  expect_line "$work/run.log" ": processed, 0 of 128 samples wrong$"
  ;;

pkg-config)
  pcdir="$(dirname "$(find "$prefix" -name tessivar-host.pc | head -n 1)")"
  export PKG_CONFIG_PATH="$pcdir"
  flags="$(pkg-config --cflags --libs tessivar-host)" || fail "pkg-config does not know tessivar-host"
  libdir="$(pkg-config --variable=libdir tessivar-host)"
  echo "+ pkg-config --cflags --libs tessivar-host: $flags"
  # shellcheck disable=SC2086 # the flags are words
  "$TES_CXX" -std=c++20 -Wall -Wextra -Wpedantic -Werror "$TES_SOURCE/tests/package/pkg_config/api_consumer.cpp" \
    -o "$work/api-consumer" $flags -Wl,-rpath,"$libdir" || fail "building the pkg-config consumer"
  run "$work/run.log" "$work/api-consumer" "$TES_FIXTURES/TesTestPlugin.vst3"
  [ "$status" -eq 0 ] || fail "api-consumer exited with $status"
  expect_line "$work/run.log" "^worker $(installed_worker)$"
  expect_line "$work/run.log" "^block processed, 0 samples wrong, state [1-9][0-9]* bytes, [1-9][0-9]* log lines, worker ended with 0$"

  # The worker is found from the library's own file: in a prefix moved as a
  # whole, and from a library reached through a link in another folder.
  cp -a "$prefix" "$work/moved"
  run "$work/moved.log" env LD_LIBRARY_PATH="$work/moved/$(basename "$libdir")" "$work/api-consumer" "$TES_FIXTURES/TesTestPlugin.vst3"
  [ "$status" -eq 0 ] || fail "api-consumer in the moved prefix exited with $status"
  expect_line "$work/moved.log" "^worker $(realpath "$work/moved/libexec/tessivar/TessivarPluginHost")$"
  mkdir -p "$work/links"
  soname="$(objdump -p "$libdir/libtessivar-host.so" | awk '$1 == "SONAME" { print $2 }')"
  ln -s "$(realpath "$libdir/$soname")" "$work/links/$soname"
  run "$work/linked.log" env LD_LIBRARY_PATH="$work/links" "$work/api-consumer" "$TES_FIXTURES/TesTestPlugin.vst3"
  [ "$status" -eq 0 ] || fail "api-consumer through a linked library exited with $status"
  expect_line "$work/linked.log" "^worker $(installed_worker)$"
  ;;

subdirectory)
  # Configured only: building it would compile this project's worker (and,
  # without TES_PREBUILT_JUCE, JUCE) a second time. What add_subdirectory
  # must carry shows in the generated build.
  bin="$work/build"
  "$TES_CMAKE" -S "$TES_SOURCE/tests/package/subdirectory" -B "$bin" -G Ninja -DCMAKE_CXX_COMPILER="$TES_CXX" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DTES_SOURCE_DIR="$TES_SOURCE" \
    -DTES_PREBUILT_JUCE="$TES_BUILD" -DTES_DOWNLOADS_DIR="$TES_BUILD/_deps" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configuring the add_subdirectory consumer"; }
  # JUCE patched from this repository's patches, not from the consumer's folder.
  for module in juce_core juce_events juce_gui_basics juce_audio_processors; do
    [ -d "$bin/tessivar/juce-modules/$module" ] && [ ! -L "$bin/tessivar/juce-modules/$module" ] ||
      fail "$module was not patched inside the subproject's build folder"
  done
  # The consumer's file gets C++20 and the headers from Tessivar::host alone.
  entry="$(tr -d '\n' <"$bin/compile_commands.json" | grep -oE '\{[^}]*examples/minimal-host/main\.cpp[^}]*\}' | head -n 1)"
  [ -n "$entry" ] || fail "no compile command for the consumer"
  [[ "$entry" =~ -std=(c|gnu)\+\+(20|2a) ]] || fail "the consumer is not compiled as C++20: $entry"
  [[ "$entry" == *"-I$TES_SOURCE/include"* ]] || fail "the consumer does not see include/: $entry"
  grep -q 'libtessivar-host\.so' "$bin/build.ninja" || fail "the consumer does not link libtessivar-host.so"
  # Our tests and benchmarks are not part of someone else's build.
  ! grep -qE 'tes_e2e_tests|tes_unit_tests|tes_bench' "$bin/build.ninja" || fail "the subproject builds its tests"
  echo "configured; C++20, include/ and libtessivar-host.so carried to the consumer"
  ;;

*)
  fail "unknown consumer test $what"
  ;;
esac
echo "ok: $what"
