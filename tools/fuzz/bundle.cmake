telvio_add_fuzzer(bundle SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bundle_fuzz.cpp LIBS telvio_resources)
