# Everything here is installed by scripts/setup.
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
find_package(ZXing REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(sodium REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(argon2 REQUIRED IMPORTED_TARGET libargon2)
find_program(NODE node REQUIRED)

add_library(asio INTERFACE)
# Asio picks aligned_alloc or operator new by whether a standard header came before its own, which differs between
# files: one choice everywhere keeps allocation and release alike.
target_compile_definitions(asio INTERFACE ASIO_STANDALONE ASIO_HAS_CO_AWAIT ASIO_HAS_STD_COROUTINE
                                          ASIO_DISABLE_STD_ALIGNED_ALLOC)
target_link_libraries(asio INTERFACE Threads::Threads)

# Debian ships BLAKE3's C implementation only as source, inside the package of the Rust crate.
file(GLOB blake3_candidates /usr/share/cargo/registry/blake3-*/c)
find_path(BLAKE3_DIR blake3_dispatch.c PATHS ${blake3_candidates} NO_DEFAULT_PATH REQUIRED)
add_library(blake3 STATIC ${BLAKE3_DIR}/blake3.c ${BLAKE3_DIR}/blake3_dispatch.c ${BLAKE3_DIR}/blake3_portable.c)
if(CMAKE_SYSTEM_PROCESSOR STREQUAL x86_64)
  file(GLOB blake3_assembly ${BLAKE3_DIR}/*_x86-64_unix.S)
  target_sources(blake3 PRIVATE ${blake3_assembly})
  target_compile_options(blake3 PRIVATE -Wno-unused-command-line-argument)
else()
  target_compile_definitions(blake3 PRIVATE BLAKE3_USE_NEON=0)
endif()
target_include_directories(blake3 SYSTEM PUBLIC ${BLAKE3_DIR})

set(pqclean_dir ${PROJECT_SOURCE_DIR}/node_modules/pqclean/deps/PQClean)
file(GLOB pqclean_sources ${pqclean_dir}/crypto_kem/ml-kem-768/clean/*.c ${pqclean_dir}/crypto_sign/ml-dsa-65/clean/*.c)
add_library(pqclean STATIC ${pqclean_sources} ${pqclean_dir}/common/fips202.c)
target_include_directories(pqclean SYSTEM PUBLIC ${pqclean_dir} ${pqclean_dir}/common)

# The sanitizers are after our faults; instrumenting these two only slows every test down.
foreach(library blake3 pqclean)
  target_compile_options(${library} PRIVATE -O3 -fno-sanitize=all)
endforeach()
