# cmake -DOBJDUMP=x86_64-w64-mingw32-objdump -DPROGRAM=program.exe -P system_imports.cmake
#
# Fails when PROGRAM imports a DLL that is not part of Windows itself, such as the compiler's
# runtime (libstdc++, libgcc, libwinpthread) or zlib1.dll, which a bare Windows lacks. Wine
# cannot tell: its prefix or the cross compiler's folders may hold them.
cmake_minimum_required(VERSION 3.25)
set(system_dlls
    advapi32 bcrypt gdi32 kernel32 msvcrt ole32 oleaut32 shell32 ucrtbase user32 ws2_32)

execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${PROGRAM} failed with ${status}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
if(NOT lines)
    message(FATAL_ERROR "no imported DLL found in ${PROGRAM}: is it a Windows program?")
endif()

set(foreign "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: *([^ \r]+).*$" "\\1" dll "${line}")
    string(TOLOWER "${dll}" name)
    string(REGEX REPLACE "\\.dll$" "" name "${name}")
    # The universal C runtime's API sets (api-ms-win-crt-*) belong to the system too.
    if(NOT name IN_LIST system_dlls AND NOT name MATCHES "^api-ms-win-")
        list(APPEND foreign ${dll})
    endif()
endforeach()
if(foreign)
    message(FATAL_ERROR "${PROGRAM} imports DLLs that Windows does not have: ${foreign}")
endif()
