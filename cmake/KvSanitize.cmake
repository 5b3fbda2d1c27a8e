# KV_SANITIZE=address (with UBSan) or thread: a tree whose every object is instrumented.
# scripts/sanitize.sh configures one, builds only the test programs it names and runs
# their cases (CTest label = the program's name, see KvTest.cmake).
set(KV_SANITIZE "" CACHE STRING "Sanitizer of this tree: address, thread, or none")
if(KV_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(KV_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread)
  add_link_options(-fsanitize=thread)
elseif(KV_SANITIZE)
  message(FATAL_ERROR "KV_SANITIZE must be address or thread")
endif()
# -O1, as the sanitizers advise, and line tables only, which a report's stack needs: the
# trees build in far less time than at -O2 with full debug info.
if(KV_SANITIZE)
  add_compile_options(-O1 -g1)
endif()
