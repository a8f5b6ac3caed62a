sf_fuzz(fuzz_profile_files SOURCES ${CMAKE_CURRENT_LIST_DIR}/profile_files_fuzz.cpp LIBS sf_storage sf_base)
