# SPDX-License-Identifier: MIT
# One stub per architecture in build/stubs/norvane-ARCH, each the builder
# of installers for its own architecture. The machine's own is a copy of
# build/norvane; the others come from the same sources, built by Debian's
# cross compilers against that architecture's musl in a build of their own
# (build/cross/ARCH) that holds the stub alone.

# The sub-builds run outside the calling make's job server, so they get
# the machine's cores of their own.
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
set(STUB_COMMANDS)
set(FOREIGN_STUB_ARCHS)
foreach(arch ${NORVANE_STUB_ARCHS})
  set(triple ${STUB_TRIPLE_${arch}})
  set(stub ${CMAKE_BINARY_DIR}/stubs/norvane-${arch})
  if(triple STREQUAL NORVANE_TRIPLE)
    list(APPEND STUB_COMMANDS
         COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:norvane> ${stub})
  else()
    list(APPEND FOREIGN_STUB_ARCHS ${arch})
    set(cross ${CMAKE_BINARY_DIR}/cross/${arch})
    list(APPEND STUB_COMMANDS
         COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${cross}
                 -DNORVANE_STUB_ONLY=ON -DCMAKE_SYSTEM_NAME=Linux
                 -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
                 -DCMAKE_C_COMPILER=${triple}-gcc
                 -DCMAKE_CXX_COMPILER=${triple}-g++ > /dev/null
         COMMAND ${CMAKE_COMMAND} -E env MAKEFLAGS= ${CMAKE_COMMAND}
                 --build ${cross} --parallel ${cores}
         COMMAND ${CMAKE_COMMAND} -E copy ${cross}/norvane ${stub})
  endif()
endforeach()
add_custom_target(stubs ALL ${STUB_COMMANDS} DEPENDS norvane VERBATIM)
