telvio_add_fuzzer(shelllink SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/shelllink_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/platform/shell/links/ShellLinkFile.cpp)
target_include_directories(fuzz_shelllink PRIVATE ${CMAKE_SOURCE_DIR}/platform/shell/links)
