# Installs the build into a fresh prefix with `cmake --install` and checks
# what a sysop gets there: the program, which runs; the manual page; the
# licence and the list of changes; and the examples, whole and unchanged,
# the first of which runs with the installed program. Then once more with --strip.
#
# cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DPREFIX=... -DBINDIR=... -DMANDIR=...
#       -DDOCDIR=... -DVERSION=... -P check_install.cmake
# BINDIR, MANDIR and DOCDIR are the build's install directories, relative
# to the prefix. The prefix is made anew and removed again when every check
# passed; after a failure it stays for a look.

function(fail what)
  message(FATAL_ERROR "${what}\n(the installation is left in ${PREFIX})")
endfunction()

file(REMOVE_RECURSE "${PREFIX}")
# An inherited DESTDIR would send the files elsewhere.
unset(ENV{DESTDIR})
# The runs of the example keep their serial record in the prefix, not in the
# state directory of the user who runs the tests.
set(ENV{XDG_STATE_HOME} "${PREFIX}/state")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  fail("cmake --install failed (${rc}):\n${out}")
endif()

# The program runs from its installed place.
set(program "${PREFIX}/${BINDIR}/tolkar")
if(NOT EXISTS "${program}")
  fail("${BINDIR}/tolkar is not installed")
endif()
execute_process(COMMAND "${program}" --version RESULT_VARIABLE rc OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "Tolkar ${VERSION}\n" OR NOT err STREQUAL "")
  fail("${program} --version: exit ${rc}, output \"${out}\", errors \"${err}\"")
endif()

# The manual page and the example are the files of the sources.
file(GLOB_RECURSE example_files RELATIVE "${SOURCE_DIR}/examples" "${SOURCE_DIR}/examples/*")
if(NOT example_files)
  fail("no example files under ${SOURCE_DIR}/examples")
endif()
set(pairs "doc/tolkar.1|${MANDIR}/man1/tolkar.1" "LICENSE|${DOCDIR}/LICENSE" "NEWS|${DOCDIR}/NEWS")
foreach(f IN LISTS example_files)
  list(APPEND pairs "examples/${f}|${DOCDIR}/examples/${f}")
endforeach()
foreach(pair IN LISTS pairs)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 source)
  list(GET pair 1 installed)
  if(NOT EXISTS "${PREFIX}/${installed}")
    fail("${installed} is not installed")
  endif()
  execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${SOURCE_DIR}/${source}"
                          "${PREFIX}/${installed}" RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    fail("${installed} differs from ${source}")
  endif()
endforeach()

# The installed example runs with the installed program: its script makes a
# scratch copy and answers twice (it stops at the first failing run).
execute_process(COMMAND "${PREFIX}/${DOCDIR}/examples/run-example.sh" "${program}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\nAnswering to 2 message\\(s\\)\\.\n")
  fail("the installed run-example.sh: exit ${rc}\n${out}${err}")
endif()

# `cmake --install --strip`, as the README gives it for packages, installs
# a program that runs and is no larger than the one above.
set(stripped "${PREFIX}-strip")
file(REMOVE_RECURSE "${stripped}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${stripped}" --strip
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  fail("cmake --install --strip failed (${rc}):\n${out}")
endif()
execute_process(COMMAND "${stripped}/${BINDIR}/tolkar" --version RESULT_VARIABLE rc
                OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out STREQUAL "Tolkar ${VERSION}\n")
  fail("the stripped ${BINDIR}/tolkar --version: exit ${rc}, output \"${out}\", errors \"${err}\"")
endif()
file(SIZE "${program}" full_size)
file(SIZE "${stripped}/${BINDIR}/tolkar" stripped_size)
if(stripped_size GREATER full_size)
  fail("the stripped program (${stripped_size} bytes) is larger than the other (${full_size})")
endif()
file(REMOVE_RECURSE "${stripped}")

file(REMOVE_RECURSE "${PREFIX}")
