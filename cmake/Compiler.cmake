set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

find_program(CCACHE ccache)
if(CCACHE)
  # Paths relative to the checkout let every checkout share one cache.
  set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
  set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_CXX_COMPILER_LAUNCHER})
endif()

# No fused multiply-add: call plans must come out bit for bit as the page computes them.
add_compile_options(-gline-tables-only -ffp-contract=off)
add_compile_definitions(_GLIBCXX_ASSERTIONS)
add_link_options(-fuse-ld=lld-19 -pie LINKER:-z,relro,-z,now,-z,noexecstack)

if(TAVRIN_SANITIZE)
  add_compile_options(-O1 -fno-omit-frame-pointer -fsanitize=${TAVRIN_SANITIZE} -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${TAVRIN_SANITIZE})
else()
  add_compile_options(-O2 -fstack-protector-strong -fstack-clash-protection)
  add_compile_definitions(_FORTIFY_SOURCE=2)
endif()

set(TAVRIN_WARNINGS
  -Wall -Wextra -Werror -Wshadow -Wimplicit-fallthrough -Wnon-virtual-dtor -Wshorten-64-to-32
  -Wno-missing-field-initializers
  # libstdc++ 12 trips this one itself, inside std::stable_sort.
  -Wno-deprecated-declarations)
