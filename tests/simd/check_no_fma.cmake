# Fails when the disassembly of LIBRARY holds a fused multiply-add: every real operation of the
# library rounds after each step, vector paths included (x86 vfmadd/vfmsub/vfnmadd/vfnmsub, the
# FMA4 forms, ARM vfma/vfms/vfnma/vfnms).
execute_process(COMMAND "${OBJDUMP}" -d "${LIBRARY}" OUTPUT_VARIABLE listing
    RESULT_VARIABLE status ERROR_VARIABLE errors)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} failed: ${errors}")
endif()
string(REGEX MATCHALL "[\t ](vfn?m(add|sub)[a-z0-9]*|vfn?m(a|s)\\.f[0-9]+)[\t ][^\n]*" fused "${listing}")
if(fused)
    list(LENGTH fused count)
    list(GET fused 0 first)
    message(FATAL_ERROR "${count} fused multiply-add instructions, the first: ${first}")
endif()
string(LENGTH "${listing}" length)
message(STATUS "no fused multiply-add in ${length} characters of disassembly")
