sf_fuzz(fuzz_sync_relay_answer SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_relay_answer_fuzz.cpp LIBS sf_sync sf_base)
sf_fuzz(fuzz_sync_record SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_record_fuzz.cpp LIBS sf_sync)
