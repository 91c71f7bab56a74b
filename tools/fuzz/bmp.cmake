telvio_add_fuzzer(bmp SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/bmp_fuzz.cpp LIBS telvio_imaging telvio_testing)
