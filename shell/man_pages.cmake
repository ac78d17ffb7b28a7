# Man pages of quintora and of each subcommand, written by help2man from the
# programs' own --help. Run by the build with QUINTORA, DOCS (the
# quintora-shell-docs program), OUT, VERSION and INCLUDES (the folder of the
# pages' own sections: common.h2m for all, PROGRAM.h2m for each) set.
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT}/wrappers)
execute_process(COMMAND ${DOCS} commands OUTPUT_VARIABLE commands COMMAND_ERROR_IS_FATAL ANY)
string(REPLACE "\n" ";" commands "${commands}")

function(man_page program description)
    execute_process(
        COMMAND help2man --no-info --no-discard-stderr --version-string=${VERSION}
                "--name=${description}" --include=${INCLUDES}/common.h2m
                --include=${INCLUDES}/${program}.h2m --output=${OUT}/${program}.1 ${OUT}/wrappers/${program}
        COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# help2man names a page after its program, so each subcommand gets a program
# of its own name that is quintora with the subcommand put first.
file(WRITE ${OUT}/wrappers/quintora "#!/bin/sh\nexec '${QUINTORA}' \"$@\"\n")
file(CHMOD ${OUT}/wrappers/quintora PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
man_page(quintora "run and verify the Quintora measurement modules, keep and compare results")
foreach(name IN LISTS commands)
    if(name STREQUAL "")
        continue()
    endif()
    execute_process(COMMAND ${DOCS} description ${name} OUTPUT_VARIABLE description
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    file(WRITE ${OUT}/wrappers/quintora-${name} "#!/bin/sh\nexec '${QUINTORA}' ${name} \"$@\"\n")
    file(CHMOD ${OUT}/wrappers/quintora-${name} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    man_page(quintora-${name} "${description}")
endforeach()
file(REMOVE_RECURSE ${OUT}/wrappers)
