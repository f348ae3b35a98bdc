# SPDX-License-Identifier: MIT
# The architectures norvane builds stubs for, from architectures.txt:
# NORVANE_STUB_ARCHS, and for each ARCH STUB_DEBIAN_, STUB_TRIPLE_,
# STUB_MACHINE_, STUB_CLASS_, STUB_PAGE_ and STUB_BUDGET_; which of them
# this build's own stub is (NORVANE_OWN_ARCH); and generated/archs.h, the
# same table for the program.
# The compiler names the architecture: x86_64-linux-gnu, arm-linux-gnueabihf.
execute_process(COMMAND ${CMAKE_C_COMPILER} -dumpmachine
                OUTPUT_VARIABLE NORVANE_TRIPLE OUTPUT_STRIP_TRAILING_WHITESPACE)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${CMAKE_SOURCE_DIR}/architectures.txt)
file(STRINGS ${CMAKE_SOURCE_DIR}/architectures.txt lines REGEX "^[^#]")
set(NORVANE_STUB_ARCHS)
set(NORVANE_OWN_ARCH "")
set(table "")
set(known "")
foreach(line ${lines})
  string(REGEX REPLACE "[ \t]+" ";" fields "${line}")
  list(GET fields 0 arch)
  list(GET fields 1 STUB_DEBIAN_${arch})
  list(GET fields 2 STUB_TRIPLE_${arch})
  list(GET fields 5 STUB_MACHINE_${arch})
  list(GET fields 6 STUB_CLASS_${arch})
  list(GET fields 7 STUB_PAGE_${arch})
  list(GET fields 8 STUB_BUDGET_${arch})
  list(APPEND NORVANE_STUB_ARCHS ${arch})
  if(STUB_TRIPLE_${arch} STREQUAL NORVANE_TRIPLE)
    set(NORVANE_OWN_ARCH ${arch})
  endif()
  string(APPEND table "    {\"${arch}\", \"${STUB_DEBIAN_${arch}}\", "
         "${STUB_MACHINE_${arch}}, ${STUB_CLASS_${arch}}},\n")
  if(known)
    string(APPEND known ", ")
  endif()
  string(APPEND known "${arch}")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/generated/archs.h.new
     "// Generated from architectures.txt.\n"
     "static const stub_arch ARCHS[] = {\n${table}};\n"
     "static const char KNOWN_ARCHS[] = \"${known}\";\n")
configure_file(${CMAKE_BINARY_DIR}/generated/archs.h.new
               ${CMAKE_BINARY_DIR}/generated/archs.h COPYONLY)
