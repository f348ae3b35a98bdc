# SPDX-License-Identifier: MIT
# The shipped stub: the program's sources linked statically against musl,
# which keeps every installer small. Its MD5 is LibTomCrypt's, compiled
# from Debian's source package (scripts/fetch-tomcrypt-source); its
# allocator is musl's mallocng, which keeps its bookkeeping away from the
# blocks and stops the program on a double free or a damaged block. Its
# printf formatting, getopt_long, memchr, strspn, strcspn and a
# few system call wrappers are the program's, smaller than musl's, and so
# are memcpy and memmove where they pay (src/libc/libc_*.cpp).

# x86_64-linux-gnu builds against x86_64-linux-musl, arm-linux-gnueabihf
# against arm-linux-musleabihf (NORVANE_TRIPLE: cmake/archs.cmake).
string(REPLACE "-gnu" "-musl" MUSL_TRIPLE "${NORVANE_TRIPLE}")
set(MUSL_SPECS /usr/lib/${MUSL_TRIPLE}/musl-gcc.specs)
if(NOT EXISTS ${MUSL_SPECS})
  message(FATAL_ERROR "${MUSL_SPECS} not found: install musl-dev for "
                      "${NORVANE_TRIPLE}")
endif()
set(TOMCRYPT_SOURCE_DIR ${CMAKE_SOURCE_DIR}/.cache/libtomcrypt CACHE PATH
    "LibTomCrypt source tree for the musl stub")
if(NOT EXISTS ${TOMCRYPT_SOURCE_DIR}/src/hashes/md5.c)
  message(FATAL_ERROR "no LibTomCrypt source in ${TOMCRYPT_SOURCE_DIR}: "
                      "run scripts/fetch-tomcrypt-source")
endif()
# MD5 and SHA-512 and what they call; the library's own speed flags.
set(TOMCRYPT_SOURCES
    ${TOMCRYPT_SOURCE_DIR}/src/hashes/md5.c
    ${TOMCRYPT_SOURCE_DIR}/src/hashes/sha2/sha512.c
    ${TOMCRYPT_SOURCE_DIR}/src/misc/burn_stack.c
    ${TOMCRYPT_SOURCE_DIR}/src/misc/compare_testvector.c
    ${TOMCRYPT_SOURCE_DIR}/src/misc/crypt/crypt_argchk.c
    ${TOMCRYPT_SOURCE_DIR}/src/misc/zeromem.c)
set_source_files_properties(${TOMCRYPT_SOURCES} PROPERTIES
  COMPILE_OPTIONS "-w;-O3;-funroll-loops;-fomit-frame-pointer"
  COMPILE_DEFINITIONS LTC_SOURCE)
# SHA-512 runs only to sign and to verify, beside the builder's own work
# in a child of its own; unrolled, its 80 rounds of 64-bit arithmetic take
# 23 KB on s390x. Written as a loop over the rounds it takes 2 to 3 KB.
# Compiled for speed, that loop verifies about 15% faster on x86-64, and
# at -O2 faster still than at -O3 there (4% here, and 900 bytes smaller);
# on aarch64 -O3 costs a few hundred bytes; on ppc64le it costs a kilobyte
# its stub does not have, and 8 KB on s390x.
set(SHA512_SPEED -Os)
if(NORVANE_OWN_ARCH STREQUAL "x86_64")
  set(SHA512_SPEED -O2)
elseif(NORVANE_OWN_ARCH STREQUAL "aarch64")
  set(SHA512_SPEED -O3)
endif()
set_source_files_properties(${TOMCRYPT_SOURCE_DIR}/src/hashes/sha2/sha512.c
  PROPERTIES COMPILE_OPTIONS "-w;${SHA512_SPEED};-fomit-frame-pointer"
  COMPILE_DEFINITIONS "LTC_SOURCE;LTC_SMALL_CODE")

# musl's memcpy and memmove are smaller than ours on x86-64 and cost a few
# hundred bytes more elsewhere. Ours replace them on armhf, where musl's
# ARM memcpy is under BSD-2-Clause, whose notice every installer would then
# carry, and on ppc64le, where they save 1,792 bytes of a stub that has
# little room below its budget.
set(STUB_LIBC_SOURCES src/libc/libc_format.cpp src/libc/libc_calls.cpp
                      src/libc/libc_options.cpp src/libc/libc_string.cpp)
if(NORVANE_OWN_ARCH MATCHES "^(armhf|ppc64le)$")
  list(APPEND STUB_LIBC_SOURCES src/libc/libc_memory.cpp)
endif()
add_executable(norvane src/launcher/main.cpp ${STUB_LIBC_SOURCES}
                       ${CORE_SOURCES} ${TOMCRYPT_SOURCES})
add_dependencies(norvane format_strings)
target_include_directories(norvane PRIVATE src ${NOTICES_DIR}
                           ${TOMCRYPT_SOURCE_DIR}/src/headers)
# g++ with musl's specs finds musl's headers and none of libstdc++'s: the
# program uses the C library only. Unwind tables would only add bytes, and
# so would optimising for speed: the time goes to the digest (compiled for
# speed above) and to system calls. The prefix maps keep the checkout's
# path out of the debug information, whose checksum the stub carries, so
# that the same sources give the same stub wherever they are built.
target_compile_options(norvane PRIVATE -specs=${MUSL_SPECS} -Os
  -fno-asynchronous-unwind-tables
  -ffile-prefix-map=${CMAKE_BINARY_DIR}=build
  -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
  $<$<COMPILE_LANGUAGE:CXX>:-nostdinc++ -fno-exceptions -fno-rtti>)
target_link_options(norvane PRIVATE -specs=${MUSL_SPECS} -static
                    -Wl,--gc-sections)
# What the linker took from where, for tests/check-link-map, which holds
# it against the notices the stub carries. Writing it changes no byte of
# the stub.
set(STUB_LINK_MAP ${CMAKE_BINARY_DIR}/norvane.map)
target_link_options(norvane PRIVATE -Wl,-Map=${STUB_LINK_MAP})
set_property(TARGET norvane APPEND PROPERTY ADDITIONAL_CLEAN_FILES
             ${STUB_LINK_MAP})
# One allocator, musl's, and our printf without floating point
# (tests/check-stub-libc): a stub that links otherwise fails its build,
# and goes, so that the next build tries again.
add_custom_command(TARGET norvane POST_BUILD
  COMMAND sh -c "\"$0\" \"$1\" > /dev/null || { rm -f \"$2\"; exit 1; }"
          ${CMAKE_SOURCE_DIR}/tests/check-stub-libc ${STUB_LINK_MAP}
          $<TARGET_FILE:norvane>
  VERBATIM)
# Nothing makes a static musl program's RELRO region read-only (the
# dynamic linker would, and there is none: its pages stay rw-p in
# /proc/PID/maps), so the padding that ends the region on a page boundary
# buys nothing; without it the data follows the read-only data directly.
target_link_options(norvane PRIVATE -Wl,-z,norelro)
# Kernels for these run with 64 KiB pages as often as with 4 KiB ones: each
# segment must start on a 64 KiB boundary to load on both.
# A small common page size keeps the file from being padded up to the
# next 4 KiB before the data segment: the loader maps pages either way.
if(STUB_PAGE_${NORVANE_OWN_ARCH} STREQUAL "0x10000")
  target_link_options(norvane PRIVATE -Wl,-z,max-page-size=0x10000
                      -Wl,-z,common-page-size=0x10)
endif()
set_target_properties(norvane PROPERTIES LINKER_LANGUAGE C
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
# The stub carries no symbols or debug sections; they are kept in
# norvane.debug beside it, which gdb finds through the debug link.
add_custom_command(TARGET norvane POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:norvane>
          $<TARGET_FILE:norvane>.debug
  COMMAND ${CMAKE_OBJCOPY} --strip-all --remove-section=.comment
          --add-gnu-debuglink=$<TARGET_FILE:norvane>.debug
          $<TARGET_FILE:norvane>
  VERBATIM)

# The tests of the stub's C library parts (src/libc/*_test.cpp), built as
# the stub is, against this architecture's musl, with the same parts of
# ours and the same allocator; libc_tests runs them without GoogleTest
# (src/libc/libc_test.h). Its C library's own vsnprintf, musl's here, is
# what the formatter is held against.
file(GLOB LIBC_TEST_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/libc/*_test.cpp)
# The option parser's and the string functions' tests hold ours, renamed,
# against musl's.
list(REMOVE_ITEM STUB_LIBC_SOURCES src/libc/libc_format.cpp
     src/libc/libc_options.cpp src/libc/libc_string.cpp)
add_executable(libc_tests src/libc/libc_alone.cpp src/libc/format.cpp
                          src/libc/memory_copy.cpp ${STUB_LIBC_SOURCES}
                          ${LIBC_TEST_SOURCES})
target_include_directories(libc_tests PRIVATE src)
target_compile_definitions(libc_tests PRIVATE NORVANE_LIBC_ALONE)
target_compile_options(libc_tests PRIVATE -specs=${MUSL_SPECS} -Os
  -fno-asynchronous-unwind-tables
  $<$<COMPILE_LANGUAGE:CXX>:-nostdinc++ -fno-exceptions -fno-rtti>)
target_link_options(libc_tests PRIVATE -specs=${MUSL_SPECS} -static
                    -Wl,--gc-sections)
set_target_properties(libc_tests PROPERTIES LINKER_LANGUAGE C
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
