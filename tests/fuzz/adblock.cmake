sf_fuzz(fuzz_adblock_filters SOURCES ${CMAKE_CURRENT_LIST_DIR}/adblock_filters_fuzz.cpp LIBS sf_blocker_filters sf_base)
sf_fuzz(fuzz_adblock_engine_load SOURCES ${CMAKE_CURRENT_LIST_DIR}/adblock_engine_load_fuzz.cpp LIBS sf_blocker_filters sf_base)
