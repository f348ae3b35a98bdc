# SPDX-License-Identifier: MIT
# The shipped stub: the program's sources linked statically against musl,
# which keeps every installer small. Its MD5 is LibTomCrypt's, compiled
# from Debian's source package (scripts/fetch-tomcrypt-source); its option
# parsing is musl's own getopt_long; its allocator, its printf formatting,
# perror, memcpy and memmove and a few system call wrappers are the
# program's, smaller than musl's (src/launcher/libc_*.cpp).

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
# 23 KB on s390x. Compiled small, as a loop over the rounds, it takes
# 2 to 3 KB and runs at about two thirds of the unrolled speed.
set_source_files_properties(${TOMCRYPT_SOURCE_DIR}/src/hashes/sha2/sha512.c
  PROPERTIES COMPILE_OPTIONS "-w;-Os;-fomit-frame-pointer"
  COMPILE_DEFINITIONS "LTC_SOURCE;LTC_SMALL_CODE")

add_executable(norvane src/launcher/main.cpp src/launcher/libc_heap.cpp
                       src/launcher/libc_format.cpp src/launcher/libc_calls.cpp
                       src/launcher/libc_memory.cpp ${CORE_SOURCES}
                       ${TOMCRYPT_SOURCES})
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
# Kernels for these run with 64 KiB pages as often as with 4 KiB ones: each
# segment must start on a 64 KiB boundary to load on both.
# A small common page size keeps the file from being padded up to the
# next 4 KiB before the data segment: the loader maps pages either way.
if(STUB_PAGE_${NORVANE_OWN_ARCH} STREQUAL "0x10000")
  target_link_options(norvane PRIVATE -Wl,-z,max-page-size=0x10000
                      -Wl,-z,common-page-size=0x10 -Wl,-z,norelro)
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
