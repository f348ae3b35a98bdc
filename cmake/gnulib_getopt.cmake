# Option parsing everywhere is gnulib's getopt (Debian's gnulib), which
# behaves and speaks as glibc's: the shipped stub needs it on musl, and the
# tests and fuzz targets use it too, so that what they test is what runs.
find_path(GNULIB_DIR getopt.in.h PATHS /usr/share/gnulib/lib NO_DEFAULT_PATH
          REQUIRED)

# What gnulib's configure would make of getopt.h: a wrapper around the C
# library's own that renames the parser's functions and variables
# (rpl_getopt_long, rpl_optind, ...) so that they never meet the library's.
set(GETOPT_DIR ${CMAKE_BINARY_DIR}/gnulib)
file(READ ${GNULIB_DIR}/getopt.in.h header)
string(REPLACE "@GUARD_PREFIX@" "GL" header "${header}")
string(REPLACE "@HAVE_GETOPT_H@" "1" header "${header}")
string(REPLACE "@INCLUDE_NEXT@" "include_next" header "${header}")
string(REPLACE "@NEXT_GETOPT_H@" "<getopt.h>" header "${header}")
string(REPLACE "@PRAGMA_SYSTEM_HEADER@" "#pragma GCC system_header" header
               "${header}")
string(REPLACE "@PRAGMA_COLUMNS@" "" header "${header}")
string(REPLACE "/* The definition of _GL_ARG_NONNULL is copied here.  */"
               "#define _GL_ARG_NONNULL(params) __attribute__ ((__nonnull__ params))"
               header "${header}")
file(WRITE ${GETOPT_DIR}/getopt.h.new "${header}")
file(READ ${GNULIB_DIR}/getopt-cdefs.in.h header)
string(REPLACE "@HAVE_SYS_CDEFS_H@" "0" header "${header}")
file(WRITE ${GETOPT_DIR}/getopt-cdefs.h.new "${header}")
file(WRITE ${GETOPT_DIR}/config.h.new
     "#define _GL_UNUSED __attribute__ ((__unused__))\n")
foreach(name getopt.h getopt-cdefs.h config.h)
  configure_file(${GETOPT_DIR}/${name}.new ${GETOPT_DIR}/${name} COPYONLY)
endforeach()
foreach(name getopt-core.h getopt-ext.h getopt-pfx-core.h getopt-pfx-ext.h
             getopt_int.h gettext.h)
  configure_file(${GNULIB_DIR}/${name} ${GETOPT_DIR}/${name} COPYONLY)
endforeach()
set(GETOPT_SOURCES ${GNULIB_DIR}/getopt.c ${GNULIB_DIR}/getopt1.c)
set_source_files_properties(${GETOPT_SOURCES} PROPERTIES
  COMPILE_OPTIONS "-w;-include;${GETOPT_DIR}/config.h")
set(GETOPT_DEFINITIONS __GETOPT_PREFIX=rpl_)

