# telvio_add_resource_module(<target> <rc file> OUTPUT <file name> [DESTINATION <folder>] [INCLUDES <dirs...>])
#
# Compiles a resource text with telvio-rc into a bundle at build time, by default into the build's lib/ folder
# where the install step finds resource modules under their Windows names (lib/KestoStr.dll). Included headers
# and bitmap files are tracked through the compiler's dependency file.
include_guard(GLOBAL)

function(telvio_add_resource_module target source)
    cmake_parse_arguments(R "" "OUTPUT;DESTINATION" "INCLUDES" ${ARGN})
    if(NOT R_OUTPUT)
        message(FATAL_ERROR "telvio_add_resource_module(${target}): OUTPUT is required")
    endif()
    if(NOT R_DESTINATION)
        set(R_DESTINATION ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
    endif()
    set(out ${R_DESTINATION}/${R_OUTPUT})
    set(include_args)
    foreach(dir ${R_INCLUDES})
        list(APPEND include_args -I ${dir})
    endforeach()
    add_custom_command(OUTPUT ${out}
        COMMAND telvio-rc ${include_args} -o ${out} -d ${out}.d ${source}
        DEPENDS telvio-rc ${source}
        DEPFILE ${out}.d
        COMMENT "Compiling resources ${R_OUTPUT}"
        VERBATIM)
    add_custom_target(${target} ALL DEPENDS ${out})
endfunction()
