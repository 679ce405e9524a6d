# The floors of the build: every library may link, and every source file may
# include, only what lies on its own floor or below.
#   0  core
#   1  the stores, probes, mail, net, settings, alerts, metrics, schedules and
#      the event log (headless)
#   2  the session (src/app: the services with their start-up and shut-down,
#      headless)
#   3  the shared widgets and the program's pictures
#   4  the windows of each subsystem (the *_widgets libraries: files named
#      *form.cpp / *form.h)
#   5  the main window (src/ui) and the program
#
# Included at the end of the top-level CMakeLists.txt: it checks every
# target's direct links and every `#include "folder/..."` line of the sources
# under src/ at configure time, and writes the links to layers.txt. The
# layering test checks both again (cmake -P this file):
#   cmake -DEDGES_FILE=layers.txt -DSOURCE_DIR=<src> -P SentrovaLayers.cmake
# Without EDGES_FILE only the includes are checked.

function(sentrova_floor target out)
  if(target STREQUAL "sentrova_core")
    set(floor 0)
  elseif(target STREQUAL "sentrova_app")
    set(floor 2)
  elseif(target MATCHES "^sentrova_(resources|widgets)$")
    set(floor 3)
  elseif(target MATCHES "^sentrova_.*_widgets$")
    set(floor 4)
  elseif(target MATCHES "^sentrova_(ui)?$" OR target STREQUAL "sentrova")
    set(floor 5)
  elseif(target MATCHES "^sentrova_")
    set(floor 1)
  else()
    set(floor -1) # Qt and system libraries: below everything
  endif()
  set(${out} ${floor} PARENT_SCOPE)
endfunction()

# The library a source file of src/ belongs to: its folder's, or the folder's
# widgets library for a window (*form.cpp / *form.h); src/main.cpp is the
# program. `path` is relative to src/.
function(sentrova_file_target path out)
  string(REGEX MATCH "^[^/]+/" folder "${path}")
  if(NOT folder)
    set(${out} sentrova PARENT_SCOPE)
    return()
  endif()
  string(REGEX REPLACE "/$" "" folder "${folder}")
  get_filename_component(base "${path}" NAME_WE)
  if(folder MATCHES "^(ui|widgets|core|app)$")
    set(${out} sentrova_${folder} PARENT_SCOPE)
  elseif(base MATCHES "form$")
    set(${out} sentrova_${folder}_widgets PARENT_SCOPE)
  else()
    set(${out} sentrova_${folder} PARENT_SCOPE)
  endif()
endfunction()

# Stops with the title and one line per fault, when there is any.
function(sentrova_refuse title)
  if(ARGN)
    string(REPLACE ";" "\n  " text "${ARGN}")
    message(FATAL_ERROR "${title}:\n  ${text}")
  endif()
endfunction()

# Checks "from -> to" lines; a link that points up is an error.
function(sentrova_check_edges edges)
  set(bad "")
  foreach(edge ${edges})
    string(REPLACE "->" ";" pair "${edge}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    sentrova_floor(${from} f)
    sentrova_floor(${to} t)
    if(t GREATER f)
      list(APPEND bad "${from} (floor ${f}) links ${to} (floor ${t})")
    endif()
  endforeach()
  sentrova_refuse("A library links a library of a higher floor" ${bad})
endfunction()

# Checks the `#include "folder/file"` lines of every source under the folder
# (src/); an include of a file of a higher floor is an error. `count` is set
# to the number of such lines read.
function(sentrova_check_includes source_dir count)
  file(GLOB_RECURSE sources RELATIVE "${source_dir}" "${source_dir}/*.cpp" "${source_dir}/*.h")
  set(bad "")
  set(n 0)
  set(library_edges "")
  foreach(src ${sources})
    sentrova_file_target("${src}" from)
    sentrova_floor(${from} f)
    file(STRINGS "${source_dir}/${src}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[^\"/]+/[^\"]+\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*$" "\\1" header "${line}")
      string(REGEX MATCH "^[^/]+" folder "${header}")
      # Only the program's own folders: "../support/..." and the like are
      # not libraries.
      if(NOT folder MATCHES "^[A-Za-z_][A-Za-z0-9_]*$" OR NOT IS_DIRECTORY "${source_dir}/${folder}")
        continue()
      endif()
      math(EXPR n "${n} + 1")
      sentrova_file_target("${header}" to)
      if(NOT from STREQUAL to)
        list(APPEND library_edges "${from}>${to}")
      endif()
      sentrova_floor(${to} t)
      if(t GREATER f)
        list(APPEND bad "${src} (${from}, floor ${f}) includes ${header} (${to}, floor ${t})")
      endif()
    endforeach()
  endforeach()
  # Two libraries that include each other are one subsystem in two places:
  # neither can be built or tested without the other. (A folder's window may
  # include a folder whose library includes the first folder's headless
  # library: the availability window shows the history, and the history
  # builds on the event log.)
  list(REMOVE_DUPLICATES library_edges)
  foreach(edge ${library_edges})
    string(REPLACE ">" ";" pair "${edge}")
    list(GET pair 0 a)
    list(GET pair 1 b)
    list(FIND library_edges "${b}>${a}" back)
    if(back GREATER -1 AND a STRLESS b)
      list(APPEND bad "${a} and ${b} include each other")
    endif()
  endforeach()
  sentrova_refuse("Includes that point up, or folders that include each other" ${bad})
  set(${count} ${n} PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  # The test: the links written at configure time, then the includes.
  if(EDGES_FILE)
    file(STRINGS "${EDGES_FILE}" edges)
    list(LENGTH edges n)
    if(n EQUAL 0)
      message(FATAL_ERROR "No links in ${EDGES_FILE}")
    endif()
    sentrova_check_edges("${edges}")
    message(STATUS "${n} links, all pointing down")
  endif()
  sentrova_check_includes("${SOURCE_DIR}" includes)
  if(includes EQUAL 0)
    message(FATAL_ERROR "No includes of the program's folders under ${SOURCE_DIR}")
  endif()
  message(STATUS "${includes} includes, all pointing down")
  return()
endif()

function(sentrova_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    sentrova_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(sentrova_check_layers)
  sentrova_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(edges "")
  foreach(t ${targets})
    if(NOT (t MATCHES "^sentrova_" OR t STREQUAL "sentrova") OR t MATCHES "_autogen|_resources_|_other_files")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${t} INTERFACE_LINK_LIBRARIES)
    else()
      get_target_property(links ${t} LINK_LIBRARIES)
    endif()
    if(NOT links)
      continue()
    endif()
    foreach(l ${links})
      if(l MATCHES "^sentrova_" AND TARGET ${l})
        list(APPEND edges "${t}->${l}")
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES edges)
  string(REPLACE ";" "\n" text "${edges}")
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${text}\n")
  sentrova_check_edges("${edges}")
  sentrova_check_includes("${CMAKE_SOURCE_DIR}/src" includes)
endfunction()
