# telvio_add_test(<target> LABEL <module> SOURCES <files...> [LIBS <targets...>])
#
# One GoogleTest executable per module folder; every test case becomes its own CTest entry, so each
# runs in a fresh process (with a fresh temporary prefix when it uses the prefix fixture).
function(telvio_add_test target)
    cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${T_SOURCES})
    target_link_libraries(${target} PRIVATE ${T_LIBS} telvio_testing GTest::gtest)
    gtest_discover_tests(${target}
        PROPERTIES LABELS ${T_LABEL} TIMEOUT 120
        DISCOVERY_TIMEOUT 60)
endfunction()

# telvio_add_benchmark(<target> SOURCES <files...> [LIBS <targets...>])
function(telvio_add_benchmark target)
    cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${target} ${B_SOURCES})
    # The harness gives benchmarks their temporary prefix; its test main is not linked (each has its own).
    target_link_libraries(${target} PRIVATE ${B_LIBS} telvio_testing benchmark::benchmark)
endfunction()
