sf_fuzz(fuzz_page_messages SOURCES ${CMAKE_CURRENT_LIST_DIR}/page_messages_fuzz.cpp LIBS sf_extensions sf_base sf_blocker sf_blocker_filters)
