telvio_add_fuzzer(mpegps SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mpegps_fuzz.cpp LIBS telvio_codeckit_mpegps)
