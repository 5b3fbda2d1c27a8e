#!/usr/bin/env bash
# The sanitizer runs: the tests of the threaded code under ThreadSanitizer ("thread"), and
# the tests of the readers of outside input under AddressSanitizer with UBSan ("address").
# Each kind has a tree of its own (build-tsan, build-asan) in which every object is
# instrumented; only the listed test programs and what they need are built, and only
# their cases run (each program's cases carry its name as their CTest label).
set -euo pipefail
kind=${1:?usage: sanitize.sh thread|address}
jobs=${JOBS:-$(nproc)}
cd "$(dirname "$0")/.."

case "$kind" in
  thread)
    dir=build-tsan
    # message loop, transport and multiplexor, DTL stand-in, update run, console run and
    # its terminal writer, the database adaptor's intake, the viewer's loader thread
    programs=(platform_threads_tests platform_transport_tests diagnostics_mux_tests dtl32_tests
              update_control_run_tests app_console_run_tests app_core_tests diagnostics_odbc_intake_tests
              viewer_document_tests)
    ;;
  address)
    dir=build-asan
    # .reg files, profile files, update scripts, batch scripts, event records, transport
    # frames, DTL replies, DF1 frames, the log item stream, display schemas, CE datagrams,
    # SNMP messages, TFTP and BOOTP requests, Mintrel and Vantor replies, the viewer's saved
    # properties and the collections over its arrays, filter texts, the database adaptor's
    # dBASE buffer files and INI settings
    programs=(platform_registry_tests platform_profile_tests update_control_tests app_core_tests
              platform_eventlog_tests platform_transport_tests dtl32_tests common_df1_tests df1_engine_tests
              diagnostics_core_tests diagnostics_field_groups_tests diagnostics_receiver_tests
              snmp_ber_tests snmp_tftp_tests snmp_bootp_tests nimbrel_unit_tests vantor_link_tests
              viewer_persist_tests viewer_collections_tests common_filter_tests diagnostics_dbf_tests
              diagnostics_ini_tests)
    ;;
  *)
    echo "sanitize.sh: thread or address" >&2
    exit 2
    ;;
esac

if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKV_SANITIZE="$kind"
fi
cmake --build "$dir" -j "$jobs" --target "${programs[@]}"

labels="^($(IFS='|'; echo "${programs[*]}"))\$"
# The purge test preloads a library into a child, ahead of the sanitizer's runtime.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
export ASAN_OPTIONS="detect_leaks=0 abort_on_error=1 verify_asan_link_order=0"
export UBSAN_OPTIONS="print_stacktrace=1 halt_on_error=1"
skip='^$'
if [ "$kind" = address ]; then
  # UBSan's type check reads the object through a pipe of its own: in a process that has
  # used up every descriptor on purpose it cannot, and takes a sound object for a broken one.
  skip='RunningOutOfDescriptors'
fi
ctest --test-dir "$dir" -L "$labels" -E "$skip" -j "$jobs" --output-on-failure --timeout 600
