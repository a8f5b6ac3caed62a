sf_fuzz(fuzz_user_script_header SOURCES ${CMAKE_CURRENT_LIST_DIR}/user_script_header_fuzz.cpp LIBS sf_domain)
