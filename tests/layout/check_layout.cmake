# cmake -DSOURCE=project-folder -P check_layout.cmake
# The parts under src/ use one another in one direction only, and no build file compiles a
# source of another folder by its path: each part is a library that the others link.

cmake_minimum_required(VERSION 3.25)

# The parts each part may include, itself among them.
set(uses_rule rule)
set(uses_demo demo rule)
set(uses_system system)
set(uses_formats formats system)
set(uses_libraries libraries rule formats system)
set(uses_zoom zoom libraries rule formats system)
set(uses_tool tool zoom libraries rule formats system demo)

set(failures "")
file(GLOB parts LIST_DIRECTORIES true RELATIVE ${SOURCE}/src ${SOURCE}/src/*)
foreach(part IN LISTS parts)
    if(NOT IS_DIRECTORY ${SOURCE}/src/${part})
        continue()
    endif()
    if(NOT DEFINED uses_${part})
        string(APPEND failures "src/${part}: a part that this check does not know\n")
        continue()
    endif()
    file(GLOB_RECURSE files RELATIVE ${SOURCE} ${SOURCE}/src/${part}/*.h ${SOURCE}/src/${part}/*.cpp)
    foreach(file IN LISTS files)
        file(STRINGS ${SOURCE}/${file} includes REGEX "^#include \"[^\"/]+/")
        foreach(line IN LISTS includes)
            string(REGEX REPLACE "^#include \"([^\"/]+)/.*" "\\1" used "${line}")
            if(NOT used IN_LIST uses_${part})
                string(APPEND failures "${file}: ${line} (src/${part} uses only: ${uses_${part}})\n")
            endif()
        endforeach()
    endforeach()
endforeach()

# Build files name sources of their own folder only.
file(GLOB_RECURSE build_files RELATIVE ${SOURCE} ${SOURCE}/CMakeLists.txt ${SOURCE}/*/CMakeLists.txt)
foreach(file IN LISTS build_files)
    if(file MATCHES "^build/")
        continue()
    endif()
    file(STRINGS ${SOURCE}/${file} lines
         REGEX "(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)}/[^ )]*\\.(cpp|h)([ )]|$)")
    foreach(line IN LISTS lines)
        if(line MATCHES "GLOB")
            continue() # the checks read every source
        endif()
        get_filename_component(folder ${file} DIRECTORY)
        string(REGEX MATCH "(PROJECT_SOURCE_DIR|CMAKE_SOURCE_DIR)}/([^ )]*)\\.(cpp|h)" named "${line}")
        set(path ${CMAKE_MATCH_2})
        if(NOT path MATCHES "^${folder}/")
            string(APPEND failures "${file}: names another folder's source: ${line}\n")
        endif()
    endforeach()
endforeach()

# The front ends beside the command line use the libraries, not the command line.
file(GLOB_RECURSE front_ends RELATIVE ${SOURCE} ${SOURCE}/web/*.cpp ${SOURCE}/bench/*.cpp
     ${SOURCE}/docs/*.cpp ${SOURCE}/tests/fuzz/*.cpp)
foreach(file IN LISTS front_ends)
    file(STRINGS ${SOURCE}/${file} includes REGEX "^#include \"tool/")
    foreach(line IN LISTS includes)
        string(APPEND failures "${file}: ${line} (only the command line's own tests include it)\n")
    endforeach()
endforeach()

if(failures)
    message(FATAL_ERROR "The layout is broken:\n${failures}")
endif()
