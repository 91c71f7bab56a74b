telvio_add_fuzzer(vbi SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vbi_fuzz.cpp LIBS telvio_vt2vbi_lines)
