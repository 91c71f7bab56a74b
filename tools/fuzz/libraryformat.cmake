telvio_add_fuzzer(libraryformat SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/libraryformat_fuzz.cpp LIBS telvio_mfc)
target_include_directories(fuzz_libraryformat PRIVATE ${CMAKE_SOURCE_DIR}/tv)
