telvio_add_fuzzer(jpgx SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jpgx_fuzz.cpp LIBS telvio_imaging telvio_testing)
