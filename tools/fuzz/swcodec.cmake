telvio_add_fuzzer(swcodec SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/swcodec_fuzz.cpp LIBS VTIcmExt telvio_win32)
