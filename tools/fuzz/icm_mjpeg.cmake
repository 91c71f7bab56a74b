telvio_add_fuzzer(icm_mjpeg SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/icm_mjpeg_fuzz.cpp LIBS telvio_vfw)
