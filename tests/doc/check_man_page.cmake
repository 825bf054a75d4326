# Renders the manual page with groff, every warning enabled, for the
# terminal devices man(1) uses, and fails on any message groff prints; also
# checks that every "Tolkar N.N" the page shows (its footer, the banner, the
# PID and tear lines) is the program's version. Without groff it says
# "SKIPPED", which the test's SKIP_REGULAR_EXPRESSION reports as a skip.
#
# cmake -DMAN_PAGE=doc/tolkar.1 -DVERSION=... -P check_man_page.cmake

find_program(GROFF groff)
if(NOT GROFF)
  message("SKIPPED: groff is not installed, so the manual page is not checked")
  return()
endif()

foreach(device utf8 ascii)
  execute_process(COMMAND "${GROFF}" -ww -z -man -T${device} "${MAN_PAGE}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL "")
    message(FATAL_ERROR "groff -ww -z -man -T${device} ${MAN_PAGE}: exit ${rc}\n${out}${err}")
  endif()
endforeach()

file(READ "${MAN_PAGE}" page)
string(REGEX MATCHALL "Tolkar [0-9]+(\\.[0-9]+)*" shown "${page}")
if(NOT shown)
  message(FATAL_ERROR "${MAN_PAGE} shows no version")
endif()
foreach(v IN LISTS shown)
  if(NOT v STREQUAL "Tolkar ${VERSION}")
    message(FATAL_ERROR "${MAN_PAGE} shows \"${v}\"; the program is Tolkar ${VERSION}")
  endif()
endforeach()
