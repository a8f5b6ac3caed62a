# Shared compile settings and the helpers every folder uses.

set(SF_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Wunused -Woverloaded-virtual -Wimplicit-fallthrough -Wformat=2)

# Each function and object in a section of its own, and what nothing calls left out of the
# program: the window process maps all of its code, so what is never run still costs memory.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)

if(SF_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(SF_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# sf_library(<name> [PUBLIC_DEPS <libraries...>] [PRIVATE_DEPS <libraries...>]
#            [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# One static library per folder under lib/. Each library exposes only its own include/
# folder, so a layer can include exactly the layers it links: a lower layer cannot even
# find a higher layer's headers. PUBLIC_DEPS are the libraries (by folder name) whose
# headers the library's own public headers include; every other library it uses is a
# PRIVATE_DEP, so that its users do not see it. Each library names every library it
# includes, also the ones it would get through another (cmake/SfIncludeCheck.cmake).
function(sf_library name)
  cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "sf_library(${name}): unknown arguments ${ARG_UNPARSED_ARGUMENTS}")
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(sf_${name} STATIC ${sources})
  target_include_directories(sf_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                             PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(sf_${name} PRIVATE ${SF_WARNINGS})
  list(TRANSFORM ARG_PUBLIC_DEPS PREPEND sf_)
  list(TRANSFORM ARG_PRIVATE_DEPS PREPEND sf_)
  target_link_libraries(sf_${name} PUBLIC ${ARG_PUBLIC_DEPS} ${ARG_PUBLIC_LIBS}
                        PRIVATE ${ARG_PRIVATE_DEPS} ${ARG_PRIVATE_LIBS})
  add_library(sf::${name} ALIAS sf_${name})
endfunction()

# sf_embed(<target> <variable> <file>): a generated .cpp holding the file's bytes as
# `extern const std::string_view <variable>` in namespace sf::embedded.
function(sf_embed target variable file)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embedded_${variable}.cpp)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${file} -DOUT=${out} -DNAME=${variable} -P ${CMAKE_SOURCE_DIR}/cmake/Embed.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/cmake/Embed.cmake VERBATIM)
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS ${file})
  target_sources(${target} PRIVATE ${out})
endfunction()
