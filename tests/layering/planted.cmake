# The layering check against includes planted in a small generated tree of
# sources: the clean tree passes, and each include of a higher floor makes
# the check fail, naming the file and the header.
#   cmake -DLAYERS=<cmake/SentrovaLayers.cmake> -DWORK=<scratch folder> -P planted.cmake
set(tree "${WORK}/src")
file(REMOVE_RECURSE "${WORK}")
# One file per floor, each including only what lies below it.
file(WRITE "${tree}/core/records.h" "#pragma once\n")
file(WRITE "${tree}/probes/ping.cpp" "#include \"core/records.h\"\n#include \"ping.h\"\n#include \"../support/x.h\"\n")
file(WRITE "${tree}/alerts/dispatcher.cpp" "#include \"core/records.h\"\n")
file(WRITE "${tree}/alerts/alertprofileform.cpp" "#include \"alerts/dispatcher.h\"\n#include \"widgets/aboutform.h\"\n")
file(WRITE "${tree}/app/session.cpp" "#include \"probes/ping.h\"\n#  include \"alerts/dispatcher.h\"\n")
file(WRITE "${tree}/widgets/aboutform.cpp" "#include \"core/records.h\"\n")
file(WRITE "${tree}/ui/mainform.cpp" "#include \"app/session.h\"\n#include \"alerts/alertprofileform.h\"\n")
file(WRITE "${tree}/main.cpp" "#include \"ui/mainform.h\"\n")

function(run_check out_rc out_text)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -P ${LAYERS}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(${out_rc} ${rc} PARENT_SCOPE)
  set(${out_text} "${out}${err}" PARENT_SCOPE)
endfunction()

run_check(rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the clean tree was refused:\n${text}")
endif()
if(NOT text MATCHES "10 includes, all pointing down")
  message(FATAL_ERROR "the clean tree's includes were not all read:\n${text}")
endif()

# file | the include planted in it
set(cases
  "core/planted.cpp|ui/mainform.h"
  "probes/planted.h|app/session.h"
  "alerts/dispatcher.cpp|alerts/alertprofileform.h"
  "app/planted.cpp|widgets/aboutform.h"
  "widgets/planted.cpp|schedules/scheduleform.h"
  "settings/programoptionform.cpp|ui/mainform.h")
# A folder's window may include a folder that builds on the first one's
# headless library.
file(WRITE "${tree}/eventlog/eventlog.h" "#pragma once\n")
file(WRITE "${tree}/history/historystore.h" "#include \"eventlog/eventlog.h\"\n")
file(WRITE "${tree}/eventlog/availabilityform.cpp" "#include \"history/historystore.h\"\n")
run_check(rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "a window including a library built on its own folder's was refused:\n${text}")
endif()
# Two libraries of one floor that include each other.
set(cycle "${tree}/settings/programoptions.cpp")
file(WRITE "${cycle}" "#include \"alerts/dispatcher.h\"\n")
run_check(rc text)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "an include of a folder of the same floor was refused:\n${text}")
endif()
file(APPEND "${tree}/alerts/dispatcher.cpp" "#include \"settings/programoptions.h\"\n")
run_check(rc text)
if(rc EQUAL 0 OR NOT text MATCHES "sentrova_alerts and sentrova_settings include each other")
  message(FATAL_ERROR "alerts and settings including each other passed:\n${text}")
endif()
file(REMOVE "${cycle}")
file(WRITE "${tree}/alerts/dispatcher.cpp" "#include \"core/records.h\"\n")

foreach(case ${cases})
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 file)
  list(GET fields 1 header)
  set(path "${tree}/${file}")
  set(kept "")
  if(EXISTS "${path}")
    file(READ "${path}" kept)
  endif()
  # The folder of the header exists in the tree: it is one of the program's.
  get_filename_component(folder "${header}" DIRECTORY)
  file(MAKE_DIRECTORY "${tree}/${folder}")
  file(WRITE "${path}" "${kept}#include \"${header}\" // planted\n")
  run_check(rc text)
  if(rc EQUAL 0)
    message(FATAL_ERROR "the include of ${header} planted in ${file} passed:\n${text}")
  endif()
  string(FIND "${text}" "${file} (" at_file)
  string(FIND "${text}" "includes ${header} (" at_header)
  if(at_file LESS 0 OR at_header LESS 0)
    message(FATAL_ERROR "the failure for ${header} in ${file} does not name them:\n${text}")
  endif()
  if(kept STREQUAL "")
    file(REMOVE "${path}")
  else()
    file(WRITE "${path}" "${kept}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
message(STATUS "every planted upward include was refused")
