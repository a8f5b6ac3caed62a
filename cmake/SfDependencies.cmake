# Every library the program links, from Debian's packages; Dear ImGui and the icon font
# from the cache that tools/fetch-third-party fills.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(tomlplusplus REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n data)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
pkg_check_modules(PSL REQUIRED IMPORTED_TARGET libpsl)
pkg_check_modules(QRENCODE REQUIRED IMPORTED_TARGET libqrencode)
pkg_check_modules(STB REQUIRED IMPORTED_TARGET stb)

find_package(glfw3 REQUIRED)
find_package(OpenGL REQUIRED)
find_package(X11 REQUIRED)
find_package(Freetype REQUIRED)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0 gdk-x11-3.0)
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 javascriptcoregtk-4.1 libsoup-3.0)
pkg_check_modules(GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
# What links WebKitGTK, GTK and libcurl: a target whose SF_LAZY_LIBRARIES property is on (the
# program) gets the entry points that load them on first use (lib/lazy); every other target
# (the tests, the benchmarks) links the libraries themselves. The program's file then names
# them in a .note.dlopen instead of as needed libraries (see the README's Packaging).
# The entry points are x86-64 code.
set(SF_LAZY_LIBRARIES_BUILT OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
  set(SF_LAZY_LIBRARIES_BUILT ON)
  set(SF_WEBKIT_LINK "$<IF:$<BOOL:$<TARGET_PROPERTY:SF_LAZY_LIBRARIES>>,sf_webkit_lazy,PkgConfig::WEBKIT>")
  set(SF_GTK_LINK "$<IF:$<BOOL:$<TARGET_PROPERTY:SF_LAZY_LIBRARIES>>,sf_gtk_lazy,PkgConfig::GTK3>")
  set(SF_CURL_LINK "$<IF:$<BOOL:$<TARGET_PROPERTY:SF_LAZY_LIBRARIES>>,sf_curl_lazy,CURL::libcurl>")
else()
  set(SF_WEBKIT_LINK PkgConfig::WEBKIT)
  set(SF_GTK_LINK PkgConfig::GTK3)
  set(SF_CURL_LINK CURL::libcurl)
endif()
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

if(NOT SF_FUZZ)

  if(NOT SF_THIRD_PARTY_DIR)
    execute_process(COMMAND ${CMAKE_SOURCE_DIR}/tools/fetch-third-party
                    OUTPUT_VARIABLE SF_THIRD_PARTY_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE fetch_result)
    if(NOT fetch_result EQUAL 0)
      message(FATAL_ERROR "tools/fetch-third-party failed")
    endif()
    set(SF_THIRD_PARTY_DIR "${SF_THIRD_PARTY_DIR}" CACHE PATH "Folder filled by tools/fetch-third-party" FORCE)
  endif()
  set(IMGUI_DIR ${SF_THIRD_PARTY_DIR}/imgui-1.86)
  set(SF_ICON_FONT ${SF_THIRD_PARTY_DIR}/phosphor-2.1.2/Phosphor.ttf)
  if(NOT EXISTS ${IMGUI_DIR}/imgui.h OR NOT EXISTS ${SF_ICON_FONT})
    message(FATAL_ERROR "third-party cache ${SF_THIRD_PARTY_DIR} is incomplete: run tools/fetch-third-party")
  endif()

  # Dear ImGui with 32-bit characters, so text fields keep characters above U+FFFF, and
  # 32-bit indices, so that a window's draw list has no 65,536-vertex limit (the fixed-function
  # renderer cannot offset vertices instead).
  add_library(sf_imgui STATIC
    ${IMGUI_DIR}/imgui.cpp ${IMGUI_DIR}/imgui_draw.cpp ${IMGUI_DIR}/imgui_tables.cpp
    ${IMGUI_DIR}/imgui_widgets.cpp ${IMGUI_DIR}/misc/freetype/imgui_freetype.cpp
    ${IMGUI_DIR}/backends/imgui_impl_glfw.cpp ${IMGUI_DIR}/backends/imgui_impl_opengl2.cpp)
  target_compile_definitions(sf_imgui PUBLIC IMGUI_USE_WCHAR32 IMGUI_ENABLE_FREETYPE
                             IMGUI_DISABLE_OBSOLETE_FUNCTIONS IMGUI_DISABLE_DEMO_WINDOWS
                             "ImDrawIdx=unsigned int")
  target_include_directories(sf_imgui SYSTEM PUBLIC ${IMGUI_DIR} ${IMGUI_DIR}/backends ${IMGUI_DIR}/misc/freetype)
  target_link_libraries(sf_imgui PUBLIC glfw OpenGL::GL Freetype::Freetype ${CMAKE_DL_LIBS})
  target_compile_options(sf_imgui PRIVATE -w)
endif()
