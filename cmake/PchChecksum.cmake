# Writes <gch>.sum, which ccache hashes in place of a precompiled header (its pch_external_checksum setting).
# The header itself names the clone's absolute paths, so it is never taken from the cache (cmake/Telvio.cmake);
# the sum covers what the header is made of instead: the tier's header list, the build configuration and the
# contents of every header it can include from the project and GoogleTest.
#
# cmake -DGCH=<file.gch> -DPCH_HEADER=<cmake_pch.hxx> -DSOURCE_DIR=<dir> -DCONFIG=<text> -P PchChecksum.cmake
file(READ ${PCH_HEADER} lines)
string(APPEND lines "${CONFIG}\n")
file(GLOB_RECURSE headers LIST_DIRECTORIES false
    ${SOURCE_DIR}/platform/*/include/*.h /usr/include/gtest/*.h)
list(SORT headers)
foreach(header ${headers})
    file(SHA256 ${header} digest)
    string(FIND ${header} "${SOURCE_DIR}/" at)
    if(at EQUAL 0)
        file(RELATIVE_PATH name ${SOURCE_DIR} ${header})
    else()
        set(name ${header})
    endif()
    string(APPEND lines "${name} ${digest}\n")
endforeach()
string(SHA256 sum "${lines}")
set(out ${GCH}.sum)
if(EXISTS ${out})
    file(READ ${out} previous)
    if(previous STREQUAL sum)
        return()
    endif()
endif()
file(WRITE ${out} "${sum}")
