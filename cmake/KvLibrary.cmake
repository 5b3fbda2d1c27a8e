# Include folders and layers.
#
# No target has the source root on its include path. A library publishes its headers in
# its own folder, build/include/<target>/<path in the tree>/X.h (links to the sources),
# so `#include "platform/com/Bstr.h"` is spelled as in the tree but resolves only for a
# target that links platform_com. The targets of a folder also see all headers of that
# folder (build/private/<folder>), which are private unless a library publishes them.
#
#   kv_library(TARGET [HEADERS h...] [PRIVATE_HEADERS h...])
#     TARGET publishes HEADERS (names or patterns relative to this folder; a bare HEADERS
#     publishes none),
#     or, without HEADERS, every header of this folder except PRIVATE_HEADERS.
#   kv_program(TARGET)
#     A program or loadable module of this folder: sees the folder's headers, publishes
#     none.
#   kv_test_target(TARGET)
#     Tests sit above every layer: they see the whole tree (kv_add_gtest calls this).
#
# Layers, each using only those below it; a target's layer is that of its folder:
#   platform -> common -> (update_control, drivers/common, df1, Diagnostics/Src and core)
#   -> (drivers, Diagnostics adaptors and services) -> app.
# Simulators use platform and common only, and no product uses a simulator. Header-only
# libraries have no code to link, so the include folders alone cannot keep a lower layer
# from linking one above it: kv_check_layers checks every link of every library and
# program declared here once the whole tree is configured, and stops the configure.

# Folder prefixes and their layers, the more specific first.
set(KV_LAYER_PREFIXES
  platform=0 common=1 simulators=sim
  update_control=2 drivers/common=2 df1=2 Diagnostics/Src=2 Diagnostics/core=2
  drivers=3 Diagnostics=3
  app=4)

function(kv_layer_of folder out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${folder})
  foreach(entry ${KV_LAYER_PREFIXES})
    string(REPLACE "=" ";" pair ${entry})
    list(GET pair 0 prefix)
    list(GET pair 1 layer)
    if(rel STREQUAL prefix OR rel MATCHES "^${prefix}/")
      set(${out} ${layer} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "kv layers: ${rel} is in no layer; add it to KV_LAYER_PREFIXES")
endfunction()

# Links build/<root>/<folder>/<header> to each header, after clearing what an earlier
# configure left there.
function(kv_stage_headers root)
  file(REMOVE_RECURSE ${root})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  foreach(header ${ARGN})
    get_filename_component(dir ${root}/${folder}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${root}/${folder}/${header} SYMBOLIC)
  endforeach()
endfunction()

# The folder's own headers, for the targets of this folder; staged once per configure.
function(kv_folder_headers target)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/private/${folder})
  get_property(staged DIRECTORY PROPERTY KV_FOLDER_STAGED)
  if(NOT staged)
    file(GLOB headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    kv_stage_headers(${root} ${headers})
    set_property(DIRECTORY PROPERTY KV_FOLDER_STAGED ON)
  endif()
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} PRIVATE ${root})
  endif()
  kv_layer_of(${CMAKE_CURRENT_SOURCE_DIR} layer)
  set_property(TARGET ${target} PROPERTY KV_LAYER ${layer})
  set_property(TARGET ${target} PROPERTY KV_FOLDER ${folder})
  set_property(GLOBAL APPEND PROPERTY KV_LAYERED_TARGETS ${target})
endfunction()

function(kv_library target)
  cmake_parse_arguments(ARG "" "" "HEADERS;PRIVATE_HEADERS" ${ARGN})
  # A bare HEADERS publishes none: every header of the folder stays private.
  if(NOT ARG_HEADERS AND NOT "HEADERS" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    file(GLOB ARG_HEADERS CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    if(ARG_PRIVATE_HEADERS)
      list(REMOVE_ITEM ARG_HEADERS ${ARG_PRIVATE_HEADERS})
    endif()
  endif()
  set(headers)
  foreach(pattern ${ARG_HEADERS})
    file(GLOB found CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/${pattern})
    if(NOT found)
      message(FATAL_ERROR "kv_library(${target}): no header ${pattern} in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    list(APPEND headers ${found})
  endforeach()
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  kv_stage_headers(${root} ${headers})
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
  kv_folder_headers(${target})
endfunction()

function(kv_program target)
  kv_folder_headers(${target})
endfunction()

function(kv_test_target target)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
endfunction()

function(kv_check_layers)
  get_property(targets GLOBAL PROPERTY KV_LAYERED_TARGETS)
  set(faults)
  foreach(target ${targets})
    get_target_property(layer ${target} KV_LAYER)
    get_target_property(folder ${target} KV_FOLDER)
    get_target_property(links ${target} LINK_LIBRARIES)
    get_target_property(interface ${target} INTERFACE_LINK_LIBRARIES)
    set(deps ${links} ${interface})
    list(REMOVE_DUPLICATES deps)
    foreach(dep ${deps})
      if(NOT TARGET ${dep})
        continue()
      endif()
      get_target_property(dep_layer ${dep} KV_LAYER)
      if(dep_layer STREQUAL "dep_layer-NOTFOUND")
        continue()
      endif()
      get_target_property(dep_folder ${dep} KV_FOLDER)
      if(dep_layer STREQUAL "sim")
        string(COMPARE EQUAL "${layer}" "sim" allowed)
      elseif(layer STREQUAL "sim")
        set(allowed OFF)
        if(dep_layer LESS_EQUAL 1)
          set(allowed ON)
        endif()
      elseif(dep_layer LESS_EQUAL layer)
        set(allowed ON)
      else()
        set(allowed OFF)
      endif()
      if(NOT allowed)
        list(APPEND faults "  ${target} (${folder}) uses ${dep} (${dep_folder})")
      endif()
    endforeach()
  endforeach()
  if(faults)
    list(JOIN faults "\n" text)
    message(FATAL_ERROR "kv layers: a target uses a layer above its own, or a simulator:\n${text}")
  endif()
endfunction()

# Checked once the whole tree is configured.
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kv_check_layers)
