# The build's check that every target includes only the headers of libraries it names
# itself. CMake hands a target the include folders of its dependencies' public
# dependencies too, so a file can include a library two steps away without any error;
# the layering then holds only by luck. tools/pylib/include_check.py reads what this
# writes and fails the build on such an include (it names the file, the header and the
# library to declare).
#
# sf_include_check(): called once at the end of the top-level CMakeLists.txt, when every
# target exists.

# The system's Python (tools/install-deps), not one of a user's environment, which the
# fresh HOME of the tests would hide.
find_program(SF_PYTHON NAMES python3 HINTS /usr/bin REQUIRED)

# Appends the targets of `dir` and of every folder below it to the variable `out`.
function(sf_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    sf_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

function(sf_include_check)
  sf_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(manifest "")
  set(inputs "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    string(APPEND manifest "target\t${target}\nSOURCE_DIR\t${source_dir}\n")
    foreach(property SOURCES INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      if(type STREQUAL "INTERFACE_LIBRARY" AND property MATCHES "^(SOURCES|INCLUDE_DIRECTORIES|LINK_LIBRARIES)$")
        continue()
      endif()
      get_target_property(values ${target} ${property})
      if(NOT values)
        continue()
      endif()
      foreach(value IN LISTS values)
        if(property STREQUAL "SOURCES" AND NOT value MATCHES "^\\$<")
          cmake_path(ABSOLUTE_PATH value BASE_DIRECTORY ${source_dir} NORMALIZE)
          # The check reads the sources of the tree; generated ones come from it.
          cmake_path(IS_PREFIX CMAKE_SOURCE_DIR ${value} NORMALIZE in_sources)
          cmake_path(IS_PREFIX CMAKE_BINARY_DIR ${value} NORMALIZE in_build)
          if(value MATCHES "\\.(c|cc|cpp|h|hpp)$" AND in_sources AND NOT in_build)
            list(APPEND inputs ${value})
          endif()
        endif()
        string(APPEND manifest "${property}\t${value}\n")
      endforeach()
    endforeach()
  endforeach()

  # Written only when it changed, so that the check runs again only when a target, a source
  # or a header changed.
  set(manifest_file ${CMAKE_BINARY_DIR}/include_check/targets.txt)
  file(CONFIGURE OUTPUT ${manifest_file} CONTENT "${manifest}" @ONLY)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS
       ${CMAKE_SOURCE_DIR}/lib/*.hpp ${CMAKE_SOURCE_DIR}/lib/*.h
       ${CMAKE_SOURCE_DIR}/app/*.hpp ${CMAKE_SOURCE_DIR}/tests/*.hpp)
  list(APPEND inputs ${headers})
  list(REMOVE_DUPLICATES inputs)

  set(script ${CMAKE_SOURCE_DIR}/tools/pylib/include_check.py)
  set(stamp ${CMAKE_BINARY_DIR}/include_check/passed)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${SF_PYTHON} ${script} --source-dir ${CMAKE_SOURCE_DIR} --binary-dir ${CMAKE_BINARY_DIR}
            ${manifest_file} ${stamp}
    DEPENDS ${script} ${manifest_file} ${inputs}
    COMMENT "Checking that every target declares the libraries it includes"
    VERBATIM)
  add_custom_target(sf_include_check ALL DEPENDS ${stamp})
  # Trees that build only a part (the fuzz targets, the sanitized unit tests) check too.
  foreach(part fuzz_targets sf_unit_tests)
    if(TARGET ${part})
      add_dependencies(${part} sf_include_check)
    endif()
  endforeach()
endfunction()
