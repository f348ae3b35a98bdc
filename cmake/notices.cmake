# SPDX-License-Identifier: MIT
# The notices every stub carries in its own bytes and prints with
# --licenses: ours and musl's (docs/notices.txt), then LibTomCrypt's
# statement, its licence #1, as its source package words it.
set(ours ${CMAKE_SOURCE_DIR}/docs/notices.txt)
set(theirs ${CMAKE_SOURCE_DIR}/.cache/libtomcrypt/LICENSE)
if(NOT EXISTS ${theirs})
  message(FATAL_ERROR "${theirs} not found: run scripts/fetch-tomcrypt-source")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ours}
             ${theirs})
file(READ ${theirs} licence)
if(NOT licence MATCHES "\\[LICENSE #1\\]\n\n(.*)\n\\[/LICENSE #1\\]")
  message(FATAL_ERROR "no public-domain statement in ${theirs}")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/generated/tomcrypt-statement "${CMAKE_MATCH_1}")
file(READ ${ours} hex HEX)
file(READ ${CMAKE_BINARY_DIR}/generated/tomcrypt-statement statement HEX)
set(notices_hex "${hex}${statement}")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," notices_bytes
       "${notices_hex}")
set(NOTICES_DIR ${CMAKE_BINARY_DIR}/generated)
file(WRITE ${NOTICES_DIR}/notices.h.new
     "// Generated from docs/notices.txt and LibTomCrypt's LICENSE.\n"
     "inline constexpr char NOTICES[] = {${notices_bytes}};\n")
configure_file(${NOTICES_DIR}/notices.h.new ${NOTICES_DIR}/notices.h COPYONLY)
