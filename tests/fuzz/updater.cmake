sf_fuzz(fuzz_update_feed SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_feed_fuzz.cpp LIBS sf_updater)
