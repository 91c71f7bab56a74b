telvio_add_fuzzer(rtf SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rtf_fuzz.cpp LIBS telvio_rtf)
