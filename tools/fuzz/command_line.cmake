telvio_add_fuzzer(command_line SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/command_line_fuzz.cpp
    ${CMAKE_SOURCE_DIR}/controller/CommandLineInfoEx.cpp LIBS telvio_framework telvio_mfc telvio_devices_capture)
target_include_directories(fuzz_command_line PRIVATE ${CMAKE_SOURCE_DIR}/controller)
