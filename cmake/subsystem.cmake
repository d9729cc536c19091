# qx_subsystem(target DIR) builds one library from every .cpp of a folder.
# Files named *_win.cpp build only for Windows, *_posix.cpp only elsewhere,
# so each subsystem's platform split is visible from its file names.
function(qx_subsystem_sources out dir)
  file(GLOB _all CONFIGURE_DEPENDS ${dir}/*.cpp)
  set(_keep)
  foreach(f IN LISTS _all)
    if(f MATCHES "_win\\.cpp$" AND NOT WIN32)
      continue()
    endif()
    if(f MATCHES "_posix\\.cpp$" AND WIN32)
      continue()
    endif()
    list(APPEND _keep ${f})
  endforeach()
  set(${out} ${_keep} PARENT_SCOPE)
endfunction()

# qx_subsystem(target PUBLIC ... PRIVATE ...): the folder's library. A folder
# without sources yet gives a header-only (interface) library.
function(qx_subsystem target)
  cmake_parse_arguments(A "" "" "PUBLIC;PRIVATE" ${ARGN})
  qx_subsystem_sources(_src ${CMAKE_CURRENT_SOURCE_DIR})
  if(_src)
    add_library(${target} STATIC ${_src})
    target_link_libraries(${target} PUBLIC ${A_PUBLIC} PRIVATE ${A_PRIVATE})
  else()
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${A_PUBLIC})
  endif()
endfunction()
