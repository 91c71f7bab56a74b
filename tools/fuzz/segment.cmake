telvio_add_fuzzer(segment SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/segment_fuzz.cpp LIBS trimora_filter)
