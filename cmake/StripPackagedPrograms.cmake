# CPack pre-build script: strips the staged programs as Debian's own packaging tools do, taking
# the compiler's .comment and the .note sections too (CPack's own strip keeps them). Each
# package's files are staged in a folder of its own under the temporary directory.
file(GLOB programs "${CPACK_TEMPORARY_DIRECTORY}/usr/bin/*"
     "${CPACK_TEMPORARY_DIRECTORY}/*/usr/bin/*")
if(NOT programs)
  message(FATAL_ERROR "no programs staged under ${CPACK_TEMPORARY_DIRECTORY}")
endif()
foreach(program ${programs})
  execute_process(
    COMMAND ${CPACK_STRIP_COMMAND} --remove-section=.comment --remove-section=.note
            --strip-unneeded ${program}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "strip ${program} failed")
  endif()
endforeach()
