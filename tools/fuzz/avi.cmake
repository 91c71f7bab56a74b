telvio_add_fuzzer(avi SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/avi_fuzz.cpp LIBS telvio_avi)
