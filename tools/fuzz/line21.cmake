telvio_add_fuzzer(line21 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/line21_fuzz.cpp LIBS telvio_dshow)
