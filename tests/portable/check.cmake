# Runs PROGRAM, under EMULATOR when there is one, with DIR/in on standard
# input and for at most DEADLINE seconds, and compares what it writes, byte
# for byte, with DIR/out.want and DIR/err.want, and its exit status with
# STATUS. Files hold the output, since a variable would lose its carriage
# returns. NAME names the check in the message of a run cut off.
cmake_minimum_required(VERSION 3.25)

# Wine's hints on standard error are no output of the program.
set(ENV{WINEDEBUG} -all)

execute_process(COMMAND ${EMULATOR} "${PROGRAM}"
    INPUT_FILE "${DIR}/in" OUTPUT_FILE "${DIR}/out" ERROR_FILE "${DIR}/err"
    TIMEOUT ${DEADLINE} RESULT_VARIABLE status)
# A run cut off has a text for its status and output that stops wherever it
# was: comparing them would only say less.
if(status MATCHES "timeout")
    message(FATAL_ERROR "${NAME}: did not finish within ${DEADLINE} s")
endif()

set(failed FALSE)
foreach(stream out err)
    file(READ "${DIR}/${stream}.want" want HEX)
    file(READ "${DIR}/${stream}" got HEX)
    if(NOT got STREQUAL want)
        file(READ "${DIR}/${stream}" text)
        message(SEND_ERROR "${PROGRAM}: standard ${stream} differs\n"
            "  want (hex): ${want}\n  got  (hex): ${got}\n  got: ${text}")
        set(failed TRUE)
    endif()
endforeach()
if(NOT status STREQUAL STATUS)
    message(SEND_ERROR "${PROGRAM}: exit status ${status}, want ${STATUS}")
    set(failed TRUE)
endif()
if(NOT failed)
    message(STATUS "${PROGRAM}: output and exit status as expected")
endif()
