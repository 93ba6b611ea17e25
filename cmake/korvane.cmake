# Shared build rules: third-party packages, warning flags, and the helpers that
# turn a source folder into a library and a test folder into test programs.

find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED COMPONENTS json url system context)
find_package(fmt REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(yaml-cpp REQUIRED)
find_package(pugixml REQUIRED)
find_package(date REQUIRED)
find_package(CLI11 REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

# Compile-time settings every target of ours gets.
add_library(korvane_flags INTERFACE)
target_compile_options(korvane_flags INTERFACE -Wall -Wextra -Wno-missing-field-initializers)
# Line tables only (this comes after the build type's own -g): enough for stack
# traces and sanitizer reports, and it keeps the ninety-odd statically linked
# test programs from filling the disk.
target_compile_options(korvane_flags INTERFACE $<$<CONFIG:RelWithDebInfo,Debug>:-g1>)
# The linked programs keep those tables compressed: each statically linked test
# program is about a third of its size so, and a build tree some 8 GB smaller.
target_link_options(korvane_flags INTERFACE $<$<CONFIG:RelWithDebInfo,Debug>:-Wl,--compress-debug-sections=zlib>)
target_compile_definitions(korvane_flags INTERFACE
  BOOST_ASIO_NO_DEPRECATED BOOST_ASIO_DISABLE_CONCEPTS BOOST_JSON_NO_LIB)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(korvane_flags INTERFACE -fcoroutines)
endif()
if(KORVANE_SANITIZE)
  # -O1 as the sanitizers advise: reports stay exact, and the programs are
  # about 40% smaller and faster than at -O0.
  target_compile_options(korvane_flags INTERFACE -O1 -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  # GCC 12's flow analysis at -O1 with the sanitizers reports std::regex's
  # and Asio's coroutine-frame internals; the -O2 build keeps both warnings.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(korvane_flags INTERFACE -Wno-maybe-uninitialized -Wno-mismatched-new-delete)
  endif()
  target_link_options(korvane_flags INTERFACE -fsanitize=address,undefined)
endif()
if(KORVANE_FUZZ)
  # clang 14 cannot emit the function-type check's prologue data in split
  # coroutine bodies ("Cannot represent a difference across sections"); every
  # other undefined-behaviour check stays on.
  target_compile_options(korvane_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize=function -fno-omit-frame-pointer)
  target_link_options(korvane_flags INTERFACE -fsanitize=address,undefined)
endif()

# Every third-party library a folder of ours may use. Linking them costs
# nothing at compile time; only the headers a file includes are parsed.
add_library(korvane_deps INTERFACE)
target_link_libraries(korvane_deps INTERFACE
  korvane_flags Boost::headers Boost::json Boost::url Boost::system Boost::context
  fmt::fmt SQLite::SQLite3 OpenSSL::SSL OpenSSL::Crypto yaml-cpp pugixml::pugixml
  date::date date::date-tz CLI11::CLI11 Threads::Threads)

# korvane_asio_coroutines(<target>...): GCC 12 reports Asio's coroutine frame
# allocator as a mismatched new/delete pair (a known false positive of that
# compiler with asio::awaitable); targets whose coroutines trip it say so here.
function(korvane_asio_coroutines)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(t IN LISTS ARGN)
      target_compile_options(${t} PRIVATE -Wno-mismatched-new-delete)
    endforeach()
  endif()
endfunction()

# The sanitizer build makes our folders shared libraries: each of its two
# hundred-odd test programs would otherwise carry its own 350 MB copy of the
# instrumented code, and the tree would outgrow the disk. Other builds link
# statically, so the installed programs stand alone.
if(KORVANE_SANITIZE)
  set(KORVANE_LIBRARY_KIND SHARED)
else()
  set(KORVANE_LIBRARY_KIND STATIC)
endif()

# korvane_library(<folder> [DEPS other folders...])
# Every .cpp below src/<folder> makes the library korvane_<folder> (static,
# but for the sanitizer build); headers are included as "<folder>/<file>.h"
# from src/.
function(korvane_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(TRANSFORM ARG_DEPS PREPEND korvane_ OUTPUT_VARIABLE deps)
  list(PREPEND deps korvane_deps)
  if(srcs)
    add_library(korvane_${name} ${KORVANE_LIBRARY_KIND} ${srcs})
    target_include_directories(korvane_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(korvane_${name} PUBLIC ${deps})
  else()
    add_library(korvane_${name} INTERFACE)
    target_include_directories(korvane_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(korvane_${name} INTERFACE ${deps})
  endif()
endfunction()

# korvane_tests(<folder> LIBS ...)
# Every *_test.cpp in the calling folder becomes its own test program, so a
# file that fails to build never hides the others. Tests run from the source
# folder's tests/ so fixture paths are stable; KORVANE_SOURCE_DIR and
# KORVANE_BINARY_DIR are in the environment.
function(korvane_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  list(TRANSFORM ARG_LIBS PREPEND korvane_ OUTPUT_VARIABLE libs)
  foreach(t IN LISTS tests)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${t})
    string(REGEX REPLACE "\\.cpp$" "" rel "${rel}")
    string(REPLACE "/" "_" rel "${rel}")
    set(exe ${folder}_${rel})
    add_executable(${exe} ${t})
    target_link_libraries(${exe} PRIVATE ${libs} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(${exe} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_compile_definitions(${exe} PRIVATE
      KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}" KORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")
    gtest_discover_tests(${exe}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}/tests
      DISCOVERY_MODE PRE_TEST
      PROPERTIES ENVIRONMENT "KORVANE_SOURCE_DIR=${PROJECT_SOURCE_DIR};KORVANE_BINARY_DIR=${PROJECT_BINARY_DIR}"
      DISCOVERY_TIMEOUT 60)
  endforeach()
endfunction()

# korvane_fuzz(<name> <source> LIBS ...): one libFuzzer program, with the
# shared mutator that repeats a piece of the input (fuzz/repeat_mutator.cpp).
function(korvane_fuzz name src)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  list(TRANSFORM ARG_LIBS PREPEND korvane_ OUTPUT_VARIABLE libs)
  add_executable(fuzz_${name} ${src} ${PROJECT_SOURCE_DIR}/fuzz/repeat_mutator.cpp)
  target_link_libraries(fuzz_${name} PRIVATE ${libs})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY KORVANE_FUZZ_TARGETS fuzz_${name})
endfunction()

# korvane_bench(<name> <source> LIBS ...): one Google Benchmark program.
function(korvane_bench name src)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  list(TRANSFORM ARG_LIBS PREPEND korvane_ OUTPUT_VARIABLE libs)
  add_executable(bench_${name} ${src})
  target_link_libraries(bench_${name} PRIVATE ${libs} benchmark::benchmark)
  target_compile_definitions(bench_${name} PRIVATE KORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
endfunction()
