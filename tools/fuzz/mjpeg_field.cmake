telvio_add_fuzzer(mjpeg_field SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/mjpeg_field_fuzz.cpp LIBS telvio_sim_board)
