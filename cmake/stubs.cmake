# SPDX-License-Identifier: MIT
# One stub per architecture in build/stubs/norvane-ARCH, each the builder
# of installers for its own architecture. The machine's own is a copy of
# build/norvane; the others come from the same sources, built by Debian's
# cross compilers against that architecture's musl in a build of their own
# (build/cross/ARCH) that holds the stub alone.

# The sub-builds run outside the calling make's job server, so they get
# the machine's cores of their own. Each runs only when something that
# goes into a stub changed since it last ran.
cmake_host_system_information(RESULT cores QUERY NUMBER_OF_LOGICAL_CORES)
file(GLOB_RECURSE STUB_INPUTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp
     ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/cmake/*.cmake)
list(APPEND STUB_INPUTS ${CMAKE_SOURCE_DIR}/CMakeLists.txt
     ${CMAKE_SOURCE_DIR}/architectures.txt ${CMAKE_SOURCE_DIR}/VERSION
     ${CMAKE_SOURCE_DIR}/docs/notices.txt)
set(STUB_FILES)
set(FOREIGN_STUB_ARCHS)
foreach(arch ${NORVANE_STUB_ARCHS})
  set(triple ${STUB_TRIPLE_${arch}})
  set(stub ${CMAKE_BINARY_DIR}/stubs/norvane-${arch})
  list(APPEND STUB_FILES ${stub})
  if(arch STREQUAL NORVANE_OWN_ARCH)
    add_custom_command(OUTPUT ${stub}
      COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:norvane> ${stub}
      DEPENDS norvane VERBATIM)
  else()
    list(APPEND FOREIGN_STUB_ARCHS ${arch})
    set(cross ${CMAKE_BINARY_DIR}/cross/${arch})
    add_custom_command(OUTPUT ${stub}
      COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${cross}
              -DNORVANE_STUB_ONLY=ON -DCMAKE_SYSTEM_NAME=Linux
              -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
              -DCMAKE_C_COMPILER=${triple}-gcc
              -DCMAKE_CXX_COMPILER=${triple}-g++ > /dev/null
      COMMAND ${CMAKE_COMMAND} -E env MAKEFLAGS= ${CMAKE_COMMAND}
              --build ${cross} --parallel ${cores}
      COMMAND ${CMAKE_COMMAND} -E copy ${cross}/norvane ${stub}
      DEPENDS ${STUB_INPUTS} VERBATIM)
  endif()
endforeach()
add_custom_target(stubs ALL DEPENDS ${STUB_FILES})
