# The few kinds of target that this project has.
include(GoogleTest)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)

# tavrin_folders(FOLDER...): enters those folders that describe targets.
function(tavrin_folders)
  foreach(folder ${ARGN})
    file(GLOB description CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/CMakeLists.txt)
    if(description)
      add_subdirectory(${folder})
    endif()
  endforeach()
endfunction()

# tavrin_library(NAME [LINK lib...] [PRIVATE_LINK lib...] [SOURCES file...])
# A static library of every source below the current folder, or of SOURCES.
function(tavrin_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINK;PRIVATE_LINK;SOURCES")
  if(NOT arg_SOURCES)
    file(GLOB_RECURSE arg_SOURCES CONFIGURE_DEPENDS *.cpp)
  endif()
  add_library(${name} STATIC EXCLUDE_FROM_ALL ${arg_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/engine)
  target_compile_options(${name} PRIVATE ${TAVRIN_WARNINGS})
  target_link_libraries(${name} PUBLIC ${arg_LINK} PRIVATE ${arg_PRIVATE_LINK})
  set_property(GLOBAL APPEND PROPERTY TAVRIN_LIBRARIES ${name})
endfunction()

# tavrin_precompile(NAME <header>...): for a target most of whose sources start with the same heavy headers.
function(tavrin_precompile name)
  target_precompile_headers(${name} PRIVATE ${ARGN})
  target_compile_options(${name} PRIVATE "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-Xclang -fno-pch-timestamp>")
  if(CCACHE)
    # A precompiled header names the files of its own checkout, so it must not be shared with another.
    set_target_properties(${name} PROPERTIES
      CXX_COMPILER_LAUNCHER "env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CCACHE}")
  endif()
endfunction()

# tavrin_program(NAME SOURCES file... LINK lib...): built only when something depends on it.
function(tavrin_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINK;SOURCES")
  add_executable(${name} EXCLUDE_FROM_ALL ${arg_SOURCES})
  target_compile_options(${name} PRIVATE ${TAVRIN_WARNINGS})
  target_link_libraries(${name} PRIVATE ${arg_LINK})
endfunction()

# tavrin_test(NAME LABEL label SOURCES file... [LINK lib...] [PRECOMPILE <header>...] [ISOLATED] [THREADED] [TIMEOUT seconds])
# A GoogleTest program, each of whose tests is a CTest test.
#   ISOLATED  it opens sockets, so each test runs under scripts/isolated
#   THREADED  it has threads, so the tsan preset builds and runs it too
function(tavrin_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ISOLATED;THREADED" "LABEL;TIMEOUT" "LINK;PRECOMPILE;SOURCES")
  tavrin_program(${name} SOURCES ${arg_SOURCES} LINK ${arg_LINK} test_support GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE -O1)
  list(LENGTH arg_SOURCES source_count)
  if(source_count GREATER 2)
    tavrin_precompile(${name} <gmock/gmock.h> <support/fixtures.hpp> ${arg_PRECOMPILE})
  endif()
  if(TAVRIN_SANITIZE MATCHES fuzzer OR (TAVRIN_SANITIZE STREQUAL thread AND NOT arg_THREADED))
    return()
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL OFF)
  if(arg_ISOLATED)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/isolated)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 NO_PRETTY_VALUES WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    PROPERTIES LABELS ${arg_LABEL} TIMEOUT ${arg_TIMEOUT})
endfunction()

# tavrin_fuzzer(NAME LINK lib...): NAME_fuzz.cpp, which defines LLVMFuzzerTestOneInput. Built by the fuzz preset.
function(tavrin_fuzzer name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINK")
  tavrin_program(${name}_fuzz SOURCES ${name}_fuzz.cpp LINK ${arg_LINK} test_support)
  if(TAVRIN_SANITIZE MATCHES fuzzer)
    set_target_properties(${name}_fuzz PROPERTIES EXCLUDE_FROM_ALL OFF)
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

# tavrin_benchmark(NAME LINK lib...): NAME_bench.cpp. Built by the target `benchmarks`.
add_custom_target(benchmarks)
function(tavrin_benchmark name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "LINK")
  tavrin_program(${name}_bench SOURCES ${name}_bench.cpp LINK ${arg_LINK} test_support benchmark::benchmark_main)
  add_dependencies(benchmarks ${name}_bench)
endfunction()
