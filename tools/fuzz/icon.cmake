telvio_add_fuzzer(icon SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/icon_fuzz.cpp ${CMAKE_SOURCE_DIR}/tools/rc/IconFile.cpp LIBS telvio_gdi)
