# cmake -DPROGRAM=bilinear-zoom.exe [-DEMULATOR=wine] -DCASE=NAME -DFOLDER=DIR
#       -P zoom_windows.cmake
#
# bilinear-zoom as a Windows user runs it, in a fresh FOLDER. CASE is one of
#   korean-names      Korean file names in and out, and a Korean name in an error message
#   standard-streams  "-" for standard input and output, with bytes that text mode would change
#   replace-output    an existing output replaced, and no temporary file left beside it
#   device-names      reserved names (NUL, nul.pgm, CON, aux.pgm, COM1.pgm) taken as devices
#   console-text      a Korean name in a message on a console (wine's, on the terminal that
#                     TERMINAL, util-linux's script, gives it); needs -DTERMINAL=script
# The expected samples are worked out from the zoom's rule in the comments below.

file(REMOVE_RECURSE ${FOLDER})
file(MAKE_DIRECTORY ${FOLDER})

# Runs the program in FOLDER with the arguments after the first three; stdin and stdout are
# the files named (or none, for ""). Sets status, and error to what it wrote on standard error.
function(zoom input output)
    set(redirect "")
    if(input)
        list(APPEND redirect INPUT_FILE ${FOLDER}/${input})
    endif()
    if(output)
        list(APPEND redirect OUTPUT_FILE ${FOLDER}/${output})
    endif()
    execute_process(COMMAND ${EMULATOR} ${PROGRAM} ${ARGN} WORKING_DIRECTORY ${FOLDER}
                    ${redirect} ERROR_VARIABLE stderr RESULT_VARIABLE result)
    set(status "${result}" PARENT_SCOPE)
    set(error "${stderr}" PARENT_SCOPE)
endfunction()

# Fails unless the program succeeded and wrote nothing on standard error.
function(expect_success what)
    if(NOT status EQUAL 0 OR NOT error STREQUAL "")
        message(FATAL_ERROR "${what}: exit status ${status}, standard error: ${error}")
    endif()
endfunction()

# Fails unless the file holds exactly the bytes given in hexadecimal.
function(expect_bytes name expected)
    if(NOT EXISTS ${FOLDER}/${name})
        message(FATAL_ERROR "${name} was not written")
    endif()
    file(READ ${FOLDER}/${name} actual HEX)
    string(TOLOWER "${expected}" expected)
    string(REPLACE " " "" expected "${expected}")
    if(NOT actual STREQUAL expected)
        message(FATAL_ERROR "${name} holds the wrong bytes\n  expected: ${expected}\n"
                            "  actual:   ${actual}")
    endif()
endfunction()

# The header every output here has for its size: "P5\n4 4\n255\n" or "P5\n4 3\n255\n".
set(header_4x4 "50350a 342034 0a 3235350a")
set(header_4x3 "50350a 342033 0a 3235350a")

# Zoomed by 2, a 2 x 2 source [0 100; 200 50] gives 4 x 4 samples. Output (i, j) comes from
# source position (i / 2, j / 2); rows and columns 2 and 3 fall on the last source row or
# column, or beyond, and are 255. The others mix with fractions 0 and 1/2:
#   (0, 0) = 0,  (0, 1) = (0 + 100) / 2 = 50,  (1, 0) = (0 + 200) / 2 = 100,
#   (1, 1) = (0 + 100 + 50 + 200) / 4 = 87.5, truncated to 87.
set(zoomed_by_2 "${header_4x4} 0032ffff 6457ffff ffffffff ffffffff")
set(source_2x2 "P2\n2 2\n255\n0 100\n200 50\n")

if(CASE STREQUAL "korean-names")
    file(WRITE ${FOLDER}/사진.pgm "${source_2x2}")
    zoom("" "" -z 2 사진.pgm 결과.pgm)
    expect_success("사진.pgm to 결과.pgm")
    expect_bytes(결과.pgm "${zoomed_by_2}")

    # Named as given, in UTF-8, when standard error is not a console.
    zoom("" "" -z 2 없는사진.pgm 결과.pgm)
    if(NOT status EQUAL 1 OR NOT error MATCHES "^bilinear-zoom: 없는사진\\.pgm: cannot open")
        message(FATAL_ERROR "a missing Korean file: exit status ${status}, standard error: "
                            "${error}")
    endif()

elseif(CASE STREQUAL "standard-streams")
    # Text mode would turn CR LF (0x0D 0x0A) into LF when reading, end the input at 0x1A, and
    # write every LF of the header as CR LF. Zoomed by 1, each sample is its own source sample
    # (fractions 0), except on the last row and column, which are 255.
    string(ASCII 13 10 26 100 10 13 26 50 26 26 13 10 samples)
    file(WRITE ${FOLDER}/input.pgm "P5\n4 3\n255\n${samples}")
    zoom(input.pgm output.pgm -z 1 - -)
    expect_success("- to -")
    expect_bytes(output.pgm "${header_4x3} 0d0a1aff 0a0d1aff ffffffff")

    # Standard input to a file, and a file to standard output, each on its own.
    zoom(input.pgm "" -z 1 - from-input.pgm)
    expect_success("- to a file")
    expect_bytes(from-input.pgm "${header_4x3} 0d0a1aff 0a0d1aff ffffffff")
    file(WRITE ${FOLDER}/source.pgm "${source_2x2}")
    zoom("" to-output.pgm -z 2 source.pgm -)
    expect_success("a file to -")
    expect_bytes(to-output.pgm "${zoomed_by_2}")

elseif(CASE STREQUAL "replace-output")
    file(WRITE ${FOLDER}/source.pgm "${source_2x2}")
    file(WRITE ${FOLDER}/zoomed.pgm "an earlier file, longer than the zoomed image that replaces it")
    zoom("" "" -z 2 source.pgm zoomed.pgm)
    expect_success("over an existing output")
    expect_bytes(zoomed.pgm "${zoomed_by_2}")
    file(GLOB left RELATIVE ${FOLDER} ${FOLDER}/*)
    list(SORT left)
    if(NOT left STREQUAL "source.pgm;zoomed.pgm")
        message(FATAL_ERROR "the folder holds ${left}, not source.pgm;zoomed.pgm")
    endif()

elseif(CASE STREQUAL "device-names")
    # A reserved name, with any extension and in any case, is a device wherever it seems to be:
    # written directly, never beside a temporary file (which would be the device again).
    file(WRITE ${FOLDER}/source.pgm "${source_2x2}")
    foreach(name NUL nul.pgm NuL.tar.pgm)
        zoom("" "" -z 2 -f pgm source.pgm ${name})
        expect_success("to ${name}")
    endforeach()
    # The console and ports are only opened, not written to: the input is missing, which is
    # found once the output is open. Where wine has no such device, opening it is refused.
    foreach(name CON aux.pgm COM1.pgm Lpt1.pgm)
        zoom("" "" -z 2 -f pgm none.pgm ${name})
        if(NOT status EQUAL 1 OR NOT (error STREQUAL "bilinear-zoom: none.pgm: cannot open: No such file or directory\n" OR
                                      error MATCHES "^bilinear-zoom: ${name}: cannot open: [^\n]*\n$"))
            message(FATAL_ERROR "to ${name}: exit status ${status}, standard error: ${error}")
        endif()
    endforeach()
    file(GLOB left RELATIVE ${FOLDER} ${FOLDER}/*)
    if(NOT left STREQUAL "source.pgm")
        message(FATAL_ERROR "the folder holds ${left}, not only source.pgm")
    endif()

elseif(CASE STREQUAL "console-text")
    # The console's code page is not UTF-8 (wine's is 437): UTF-8 bytes written to it as they
    # are would come out as one character a byte. Written as UTF-16, the name comes out whole.
    execute_process(COMMAND ${TERMINAL} -qec "'${EMULATOR}' '${PROGRAM}' -z 2 없는사진.pgm"
                            /dev/null
                    WORKING_DIRECTORY ${FOLDER} OUTPUT_VARIABLE console RESULT_VARIABLE status)
    if(NOT status EQUAL 1 OR NOT console MATCHES "bilinear-zoom: 없는사진\\.pgm: cannot open")
        message(FATAL_ERROR "a Korean name on a console: exit status ${status}, the console "
                            "shows: ${console}")
    endif()

else()
    message(FATAL_ERROR "unknown CASE '${CASE}'")
endif()
file(REMOVE_RECURSE ${FOLDER})
