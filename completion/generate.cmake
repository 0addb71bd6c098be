# cmake -DPROGRAM=bilinear-zoom -DOUTPUT=file -P generate.cmake
# Writes the bash completion that the program makes from its own table of options.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${PROGRAM} --generate complete-bash OUTPUT_FILE ${OUTPUT}.new
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    file(REMOVE ${OUTPUT}.new)
    message(FATAL_ERROR "${PROGRAM} --generate complete-bash failed: ${status}")
endif()
file(RENAME ${OUTPUT}.new ${OUTPUT})
