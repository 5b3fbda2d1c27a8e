# kv_add_fuzzer(NAME SOURCES a.cpp ... [LIBS target ...] [LINK -lx ...] CORPUS folder)
# A libFuzzer program built with clang beside the g++ tree. SOURCES (the fuzz target and
# the parser's own sources, so that the fuzzer sees their coverage) are compiled with
# AddressSanitizer and UBSan; LIBS are linked as this tree built them. CTest runs it for
# KV_FUZZ_SECONDS from the seed inputs in CORPUS (label "fuzz"); what it finds goes to
# the build tree only. scripts/install-deps.sh installs clang and its fuzzer runtime.
find_program(KV_CLANGXX NAMES clang++-14 clang++)
set(KV_FUZZ_SECONDS 15 CACHE STRING "Seconds that each fuzzer runs under CTest")

function(kv_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS;LINK" ${ARGN})
  if(NOT KV_CLANGXX OR KV_SANITIZE)
    return()
  endif()
  set(program ${CMAKE_BINARY_DIR}/bin/${name})
  set(sources)
  foreach(source ${ARG_SOURCES})
    cmake_path(ABSOLUTE_PATH source BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND sources ${source})
  endforeach()
  set(lib_files)
  foreach(lib ${ARG_LIBS})
    list(APPEND lib_files $<TARGET_FILE:${lib}>)
  endforeach()
  set(linker)
  if(KV_MOLD)
    set(linker -fuse-ld=mold)
  endif()
  add_custom_command(OUTPUT ${program}
    COMMAND ${KV_CLANGXX} -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
      -fno-omit-frame-pointer -Wno-unused-command-line-argument -I${PROJECT_SOURCE_DIR} ${sources} ${lib_files}
      ${ARG_LINK} ${linker} -Wl,-rpath,${CMAKE_BINARY_DIR}/bin -lpthread -o ${program}
    DEPENDS ${sources} ${ARG_LIBS}
    COMMENT "Building the fuzzer ${name} with clang"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${program})

  set(work ${CMAKE_CURRENT_BINARY_DIR}/${name}-found)
  set(root ${CMAKE_CURRENT_BINARY_DIR}/${name}-root)
  cmake_path(ABSOLUTE_PATH ARG_CORPUS BASE_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
  add_test(NAME ${name}_dirs COMMAND ${CMAKE_COMMAND} -E make_directory ${work} ${root})
  set_tests_properties(${name}_dirs PROPERTIES FIXTURES_SETUP ${name}_dirs LABELS fuzz)
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -E env KELVANE_ROOT=${root}
      ${program} -max_total_time=${KV_FUZZ_SECONDS} -rss_limit_mb=2048 -print_final_stats=1 ${work} ${ARG_CORPUS})
  math(EXPR limit "${KV_FUZZ_SECONDS} * 4 + 60")
  set_tests_properties(${name} PROPERTIES TIMEOUT ${limit} LABELS fuzz FIXTURES_REQUIRED ${name}_dirs)
endfunction()
