# cmake -DINPUT=src.cpp -DOUTPUT=out.cpp -DENCODING=EUC-KR -P encode_text.cmake
#
# Writes OUTPUT: the UTF-8 C++ source INPUT with every byte outside ASCII, once converted to
# ENCODING, written as a three-digit octal escape. Any compiler then emits exactly those bytes,
# whatever its own execution character set. (A \x escape would swallow a following hex digit.)
foreach(variable INPUT OUTPUT ENCODING)
    if(NOT DEFINED ${variable})
        message(FATAL_ERROR "encode_text.cmake: ${variable} is not set")
    endif()
endforeach()
find_program(ICONV iconv REQUIRED)

execute_process(COMMAND ${ICONV} -f UTF-8 -t ${ENCODING} ${INPUT}
                OUTPUT_VARIABLE text ERROR_VARIABLE error RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "encode_text.cmake: cannot convert ${INPUT} to ${ENCODING}: ${error}")
endif()

foreach(byte RANGE 128 255)
    string(ASCII ${byte} char)
    math(EXPR d1 "${byte} / 64")
    math(EXPR d2 "${byte} / 8 % 8")
    math(EXPR d3 "${byte} % 8")
    string(REPLACE "${char}" "\\${d1}${d2}${d3}" text "${text}")
endforeach()

# Diagnostics and debug information point at the real source.
file(WRITE ${OUTPUT} "#line 1 \"${INPUT}\"\n${text}")
