sf_fuzz(fuzz_crx SOURCES ${CMAKE_CURRENT_LIST_DIR}/crx_fuzz.cpp LIBS sf_extensions sf_base)
sf_fuzz(fuzz_extension_manifest SOURCES ${CMAKE_CURRENT_LIST_DIR}/extension_manifest_fuzz.cpp LIBS sf_extensions sf_base)
sf_fuzz(fuzz_extension_hub SOURCES ${CMAKE_CURRENT_LIST_DIR}/extension_hub_fuzz.cpp LIBS sf_extensions sf_base)
sf_fuzz(fuzz_extension_request SOURCES ${CMAKE_CURRENT_LIST_DIR}/extension_request_fuzz.cpp LIBS sf_extensions sf_base)
