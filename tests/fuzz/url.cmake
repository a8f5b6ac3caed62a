sf_fuzz(fuzz_url SOURCES ${CMAKE_CURRENT_LIST_DIR}/url_fuzz.cpp LIBS sf_url)
