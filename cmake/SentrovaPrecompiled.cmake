# Precompiled headers (gcc builds).
#
# Most of the build's time goes on reading the same Qt and standard headers
# again for every source. Two headers are compiled once per build folder,
# each by a target of its own, and every target that links Qt reuses one:
#   precompiled_widgets  cmake/precompiled/widgets.h, for the targets that
#                        link Qt Widgets (directly or through a library)
#   precompiled_core     cmake/precompiled/core.h (QtCore and the standard
#                        library only), for every other target
# A headless library therefore still sees no widget header it does not
# include itself.
#
# gcc uses a precompiled header only for a source compiled with the same
# options and with the same macros defined as the header was. The two hosts
# define only what every target defines (QT_CORE_LIB, QT_NO_DEBUG, NDEBUG);
# the module macros (QT_WIDGETS_LIB and the like) are read by no header in
# the set, so a target may add them. -Winvalid-pch says so when a target no
# longer matches; the source is then compiled from the headers, only slower.
#
# SENTROVA_PRECOMPILED=OFF builds without them (a check that every source
# includes what it uses, as the clang fuzz build does).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT SENTROVA_FUZZ)
  set(_sentrova_precompiled_default ON)
else()
  set(_sentrova_precompiled_default OFF)
endif()
option(SENTROVA_PRECOMPILED "Reuse precompiled Qt headers across targets (gcc)" ${_sentrova_precompiled_default})

# Whether a target links the Qt module `module`, directly or through the
# project's own libraries.
function(_sentrova_links_qt target module out)
  set(seen "")
  set(todo ${target})
  set(found OFF)
  while(todo AND NOT found)
    list(POP_FRONT todo t)
    if(t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    if(t STREQUAL "Qt6::${module}" OR t STREQUAL "Qt::${module}")
      set(found ON)
      break()
    endif()
    if(NOT TARGET ${t} OR t MATCHES "^Qt6?::")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(own ${t} LINK_LIBRARIES)
      if(own)
        list(APPEND links ${own})
      endif()
    endif()
    get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
    if(iface)
      list(APPEND links ${iface})
    endif()
    foreach(l ${links})
      if(l MATCHES "^\\$<LINK_ONLY:(.+)>$")
        set(l ${CMAKE_MATCH_1})
      endif()
      if(NOT l MATCHES "\\$<")
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(_sentrova_precompiled_host name header)
  add_library(${name} STATIC ${CMAKE_SOURCE_DIR}/cmake/precompiled/empty.cpp)
  # QtCore's macros, options and include folders; only the include folders
  # of the other modules, without their macros.
  target_link_libraries(${name} PRIVATE Qt6::Core)
  foreach(module ${ARGN})
    target_include_directories(${name} SYSTEM PRIVATE
      $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  target_precompile_headers(${name} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/precompiled/${header})
endfunction()

function(sentrova_use_precompiled_headers)
  if(NOT SENTROVA_PRECOMPILED)
    return()
  endif()
  _sentrova_precompiled_host(precompiled_core core.h)
  _sentrova_precompiled_host(precompiled_widgets widgets.h Gui Widgets)
  sentrova_collect_targets(${CMAKE_SOURCE_DIR} targets)
  foreach(t ${targets})
    if(t MATCHES "^precompiled_|_autogen|_resources|_other_files")
      continue()
    endif()
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    get_target_property(sources ${t} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    if(NOT sources)
      continue()
    endif()
    _sentrova_links_qt(${t} Core core)
    if(NOT core)
      continue()
    endif()
    _sentrova_links_qt(${t} Widgets widgets)
    if(widgets)
      target_precompile_headers(${t} REUSE_FROM precompiled_widgets)
    else()
      target_precompile_headers(${t} REUSE_FROM precompiled_core)
    endif()
    target_compile_options(${t} PRIVATE -Winvalid-pch)
  endforeach()
endfunction()
