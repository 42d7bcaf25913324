# Shared settings for every target of our own.
#
# The build is sized for a 2-core CI machine: sources are compiled in unity
# batches, every target reuses one of two precompiled headers (one for the
# program's libraries, one for test code with GoogleTest), the program is
# built without debug information, test code at -O0, g++ collects its garbage rarely and everything links with mold
# when it is installed. scripts/build-cost measures the result.

option(VELMORA_UNITY "Compile each target's sources in unity batches" ON)
# Each translation unit pays several CPU-seconds before its own code (the
# precompiled header's load, the JSON library, the target's shared headers
# and the templates they instantiate again), so a target's sources go into
# as few batches as memory allows: one batch of up to 48 sources peaks below
# 2 GB, and merging the shell's three batches of sixteen cut their compile by
# an eighth, the library's by a third. A name defined twice in one target's
# files collides here, which is the signal to give that rule one home.
set(VELMORA_UNITY_BATCH 48 CACHE STRING "Sources per unity batch")

# The default build (Release) is what ships and what the tests run: -O2 with
# no debug information, a tenth less compile than with line tables.
# RelWithDebInfo adds line tables for gdb's and perf's file:line; g++ makes
# the same code either way.
set(CMAKE_CXX_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELEASE "-O2 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1 -DNDEBUG" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS_DEBUG "-O0 -g1" CACHE STRING "" FORCE)

# g++ collects its garbage whenever its heap grows by a third past the last
# collection, and a translation unit of ours (precompiled header, JSON
# library, a unity batch) peaks near 1.3 GB whatever it does: collecting on
# the way costs about a fifth of each compile. Collect only past 512 MB and
# when the heap has tripled: the peak stays where it was.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(--param=ggc-min-expand=200 --param=ggc-min-heapsize=524288)
endif()

# A precompiled header is only valid for code compiled with the same
# threading flag, and glib's flags bring -pthread into some targets: give it
# to all of them.
add_compile_options(-pthread)
add_link_options(-pthread)

# Each function in a section of its own, so that a linker can lay the
# program's start-up functions side by side (src/app: startup_order.txt).
add_compile_options(-ffunction-sections)

# mold links in a child it leaves running; --no-fork keeps the link in the
# process the build waits for, so that the build's CPU time counts it.
find_program(VELMORA_MOLD mold)
if(VELMORA_MOLD)
  add_link_options(-fuse-ld=mold LINKER:--no-fork)
endif()

set(VELMORA_WARNINGS
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference
  -Wimplicit-fallthrough -Werror)
if(VELMORA_UNITY)
  # In a unity batch every source but the batch file counts as a header, so
  # g++ reports types with file-local members as if a header declared them.
  list(APPEND VELMORA_WARNINGS -Wno-subobject-linkage)
endif()
# g++ 12 reports out-of-bounds copies inside std::string (GCC bug 105329) and
# null dereferences inside std::function that cannot happen; which call sites
# it flags depends on inlining, so unity batches change them from build to
# build. Kept visible, not fatal.
list(APPEND VELMORA_WARNINGS -Wno-error=array-bounds -Wno-error=null-dereference)

# The two precompiled headers. Targets reuse them (REUSE_FROM), so each is
# compiled once per build instead of once per target.
set(velmora_pch_dir ${PROJECT_BINARY_DIR}/pch)
# Written only when its text changes: ./run configures on every start, and a
# new time stamp would rebuild the anchor and its precompiled header.
file(CONFIGURE OUTPUT ${velmora_pch_dir}/pch_anchor.cpp CONTENT "// Anchors the shared precompiled header.\n")
set(VELMORA_PCH_HEADERS
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <expected> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view>
  <thread> <unordered_map> <utility> <variant> <vector> <nlohmann/json.hpp>)

function(velmora_pch_target name)
  add_library(${name} STATIC ${velmora_pch_dir}/pch_anchor.cpp)
  target_compile_options(${name} PRIVATE ${VELMORA_WARNINGS})
  target_compile_features(${name} PUBLIC cxx_std_23)
  set_target_properties(${name} PROPERTIES UNITY_BUILD OFF)
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json)
  target_precompile_headers(${name} PRIVATE ${ARGN})
endfunction()

velmora_pch_target(velmora_pch ${VELMORA_PCH_HEADERS})

# Options every target of our own shares; KIND test compiles it as test code.
function(velmora_target_defaults target)
  cmake_parse_arguments(ARG "" "KIND" "" ${ARGN})
  target_compile_options(${target} PRIVATE ${VELMORA_WARNINGS})
  target_compile_features(${target} PUBLIC cxx_std_23)
  set_target_properties(${target} PROPERTIES
    UNITY_BUILD ${VELMORA_UNITY}
    UNITY_BUILD_BATCH_SIZE ${VELMORA_UNITY_BATCH})
  if(ARG_KIND STREQUAL "test")
    # Test code runs once and spends its time in the program's libraries
    # (built at -O2), in children and in waits: -O0 compiles it in about
    # half the time of -O1. A failing check names its file and line by
    # itself, so test code carries no debug information (a sixth of its
    # compile), whatever the build type.
    target_compile_options(${target} PRIVATE -O0 -g0)
    # GoogleTest's definitions must match those its precompiled header saw.
    target_link_libraries(${target} PRIVATE GTest::gtest)
    if(TARGET velmora_test_pch)
      target_precompile_headers(${target} REUSE_FROM velmora_test_pch)
    endif()
  else()
    target_precompile_headers(${target} REUSE_FROM velmora_pch)
  endif()
endfunction()

# Test code's precompiled header: the library one plus GoogleTest/GoogleMock.
# Made once tests are enabled (GTest found).
function(velmora_enable_test_pch)
  velmora_pch_target(velmora_test_pch ${VELMORA_PCH_HEADERS} <gtest/gtest.h> <gmock/gmock.h>)
  target_link_libraries(velmora_test_pch PRIVATE GTest::gtest GTest::gmock)
  target_compile_options(velmora_test_pch PRIVATE -O0 -g0)
endfunction()

# The layering check (scripts/check-layering, the CTest test layering_check)
# compares every #include with what the including target links. A target
# recorded as a folder owner owns its folder below src/ (less the folders of
# other owners inside it); a test program's own sources are checked too.
function(velmora_layering_record target kind)
  set_property(GLOBAL APPEND PROPERTY VELMORA_LAYERING_TARGETS "${target}|${kind}")
endfunction()

# Writes <build>/layering.txt once every target exists (called last by the
# top-level CMakeLists.txt): one line per target, tab-separated: name, kind
# (owner, test or linked), source folder, the targets of ours it links
# directly (public and private), its sources.
function(velmora_write_layering_manifest)
  get_property(recorded GLOBAL PROPERTY VELMORA_LAYERING_TARGETS)
  set(queue ${recorded})
  set(done "")
  set(text "")
  while(queue)
    list(POP_FRONT queue entry)
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 target)
    list(GET parts 1 kind)
    if(target IN_LIST done)
      continue()
    endif()
    list(APPEND done ${target})
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    set(sources "")
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${target} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${target} LINK_LIBRARIES)
      get_target_property(sources ${target} SOURCES)
    endif()
    set(ours "")
    foreach(link IN LISTS links)
      if(link MATCHES "^velmora_" AND TARGET ${link})
        list(APPEND ours ${link})
        list(APPEND queue "${link}|linked")
      endif()
    endforeach()
    string(APPEND text "${target}\t${kind}\t${dir}\t${ours}\t${sources}\n")
  endwhile()
  file(WRITE ${PROJECT_BINARY_DIR}/layering.txt "${text}")
endfunction()

# One library per subsystem folder: velmora_<name>.
function(velmora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(velmora_${name} STATIC ${ARG_SOURCES})
  target_include_directories(velmora_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(velmora_${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  velmora_target_defaults(velmora_${name})
  velmora_layering_record(velmora_${name} owner)
endfunction()

# What every test of both kinds runs with: its time limit, and the thread
# rule's checks on (shell/thread_rule.hpp: a never-waiting thread that waits
# aborts, naming itself; a long event-loop turn is reported).
set(VELMORA_TEST_PROPERTIES TIMEOUT 300 ENVIRONMENT VELMORA_THREAD_CHECKS=1)

# The test programs, registered with CTest. Tests mostly wait (on
# subprocesses, sockets, Chromium), so CTest runs more of them than there are
# cores; PROCESSORS marks the few that compute. ONE_PROCESS registers the
# whole program as one entry, so its tests share what a process keeps once
# (one headless browser for every page test). LOCKED_TESTS names tests (gtest
# names) that must never run beside another holder of the RESOURCE_LOCK given
# as LOCK: the real LibreOffice conversions, which take minutes on a loaded
# machine and starve each other when run together. SERIAL_TESTS (gtest
# filters) run alone: the real windows on a private X server, whose window
# manager, WebKit processes and typed keys each wait on a busy machine far
# past what a test may wait for a window.
#
# A test folder listed in a group (velmora_test_group) adds its sources and
# links to the group's program instead of making one of its own; its
# CMakeLists.txt names that program as ${VELMORA_TEST_TARGET}.
function(velmora_test name)
  cmake_parse_arguments(ARG "ONE_PROCESS" "PROCESSORS;LOCK" "SOURCES;DEPS;LOCKED_TESTS;SERIAL_TESTS" ${ARGN})
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  get_property(group GLOBAL PROPERTY VELMORA_TEST_GROUP_OF_${folder})
  if(group)
    if(ARG_ONE_PROCESS OR ARG_PROCESSORS OR ARG_LOCKED_TESTS OR ARG_SERIAL_TESTS)
      message(FATAL_ERROR "tests/${folder} is in ${group}: a grouped folder takes no CTest options of its own")
    endif()
    target_sources(${group} PRIVATE ${ARG_SOURCES})
    target_link_libraries(${group} PRIVATE ${ARG_DEPS})
    set(VELMORA_TEST_TARGET ${group} PARENT_SCOPE)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  set(VELMORA_TEST_TARGET ${name} PARENT_SCOPE)
  velmora_test_program_defaults(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  set(properties ${VELMORA_TEST_PROPERTIES})
  if(ARG_PROCESSORS)
    list(APPEND properties PROCESSORS ${ARG_PROCESSORS})
  endif()
  if(ARG_ONE_PROCESS)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${properties})
  else()
    set(set_apart ${ARG_LOCKED_TESTS} ${ARG_SERIAL_TESTS})
    if(set_apart)
      list(JOIN set_apart ":" apart)
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${apart}" PROPERTIES ${properties})
    else()
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
    endif()
    if(ARG_LOCKED_TESTS)
      list(JOIN ARG_LOCKED_TESTS ":" locked)
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${locked}"
                           PROPERTIES ${properties} RESOURCE_LOCK ${ARG_LOCK})
    endif()
    if(ARG_SERIAL_TESTS)
      list(JOIN ARG_SERIAL_TESTS ":" serial)
      gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${serial}" PROPERTIES ${properties} RUN_SERIAL TRUE)
    endif()
  endif()
endfunction()

# One test program for several test folders, made before the folders are
# read. Each test program's translation unit pays several CPU-seconds before
# its own code (the precompiled header's load, the JSON library's and
# GoogleTest's templates), and each program is linked and listed once more:
# folders of plain unit tests share a program, a unity batch of about 3,500
# lines that stays near 1.5 GB. Test names stay unique across the group;
# the layering check holds the group's sources to the group's links.
function(velmora_test_group name)
  cmake_parse_arguments(ARG "" "" "FOLDERS" ${ARGN})
  add_executable(${name})
  velmora_test_program_defaults(${name})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ${VELMORA_TEST_PROPERTIES})
  foreach(folder IN LISTS ARG_FOLDERS)
    set_property(GLOBAL PROPERTY VELMORA_TEST_GROUP_OF_${folder} ${name})
  endforeach()
endfunction()

function(velmora_test_program_defaults name)
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Modules the program finds beside itself (the PDF reader) are found by
  # the test programs, which live elsewhere in the build tree, on this path.
  set_property(TARGET ${name} APPEND PROPERTY BUILD_RPATH "${PROJECT_BINARY_DIR}/lib/velmora")
  velmora_target_defaults(${name} KIND test)
  velmora_layering_record(${name} test)
endfunction()

# The soname of a library the linker finds by its development name, for
# libraries opened on first use instead of linked, e.g.
# libvips.so -> libvips.so.42.
function(velmora_soname out name libdirs)
  find_library(path_of_${name} NAMES ${name} HINTS ${libdirs} NO_CACHE REQUIRED)
  file(REAL_PATH "${path_of_${name}}" real)
  get_filename_component(file "${real}" NAME)
  string(REGEX REPLACE "^(.*\\.so\\.[0-9]+).*$" "\\1" soname "${file}")
  set(${out} "${soname}" PARENT_SCOPE)
endfunction()
