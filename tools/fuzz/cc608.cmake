telvio_add_fuzzer(cc608 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/cc608_fuzz.cpp ${CMAKE_SOURCE_DIR}/devices/captions/CCParser.cpp
    LIBS telvio_framework telvio_com)
target_include_directories(fuzz_cc608 PRIVATE ${CMAKE_SOURCE_DIR}/devices/captions)
