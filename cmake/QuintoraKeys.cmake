# Key material: the salt and MAC key texts are given to the build as a key file,
# never written in the source. Each module links an object library of XOR-split
# blocks generated from that file with a fresh random pad.
set(QUINTORA_KEY_FILE "" CACHE FILEPATH
    "Key file (name=value lines); empty: a random development key file in the build dir")

# The key tool is compiled at configure time so that a bad key file fails the
# configure itself, naming the entry, and so that the same reader serves the
# verifier. Its sources and the headers they include (the key table among them)
# are configure dependencies: a change to any of them re-runs the configure,
# which rebuilds the tool, which regenerates every module's key blocks.
set(QUINTORA_KEYTOOL ${CMAKE_BINARY_DIR}/tools/quintora-keytool)
set(keytool_files
    seal/keytool_main.cpp seal/keyfile.cpp seal/keyfile.h seal/key_table.h
    seal/key_blocks.cpp seal/key_blocks.h seal/secure_random.cpp seal/secure_random.h
    platform/io.cpp platform/io.h platform/linux.cpp platform/linux.h platform/files.cpp
    platform/files.h platform/input.cpp platform/input.h platform/fd.h)
list(TRANSFORM keytool_files PREPEND ${CMAKE_SOURCE_DIR}/)
set(keytool_sources ${keytool_files})
list(FILTER keytool_sources INCLUDE REGEX "\\.cpp$")
try_compile(keytool_ok ${CMAKE_BINARY_DIR}/tools/keytool-build
    SOURCES ${keytool_sources}
    COMPILE_DEFINITIONS -I${CMAKE_SOURCE_DIR}
    CXX_STANDARD 20 CXX_STANDARD_REQUIRED ON
    OUTPUT_VARIABLE keytool_log
    COPY_FILE ${QUINTORA_KEYTOOL}.new)
if(NOT keytool_ok)
    message(FATAL_ERROR "Could not build the key tool:\n${keytool_log}")
endif()
# The same tool again keeps its time stamp, so a configure that changed nothing
# of it does not regenerate every module's key blocks and relink them.
file(COPY_FILE ${QUINTORA_KEYTOOL}.new ${QUINTORA_KEYTOOL} ONLY_IF_DIFFERENT)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${keytool_files})

if(QUINTORA_KEY_FILE)
    get_filename_component(QUINTORA_KEY_FILE_IN_USE "${QUINTORA_KEY_FILE}" ABSOLUTE)
else()
    set(QUINTORA_KEY_FILE_IN_USE ${CMAKE_BINARY_DIR}/quintora-keys.txt)
    if(NOT EXISTS ${QUINTORA_KEY_FILE_IN_USE})
        execute_process(COMMAND ${QUINTORA_KEYTOOL} generate ${QUINTORA_KEY_FILE_IN_USE}
                        RESULT_VARIABLE rc ERROR_VARIABLE err)
        if(NOT rc EQUAL 0)
            message(FATAL_ERROR "Could not write a development key file: ${err}")
        endif()
        message(STATUS "Wrote a random development key file: ${QUINTORA_KEY_FILE_IN_USE}")
    endif()
endif()
execute_process(COMMAND ${QUINTORA_KEYTOOL} check ${QUINTORA_KEY_FILE_IN_USE}
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Key file ${QUINTORA_KEY_FILE_IN_USE}: ${err}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${QUINTORA_KEY_FILE_IN_USE})
message(STATUS "Key file: ${QUINTORA_KEY_FILE_IN_USE}")

# quintora_add_keys(MODULE) -> object library quintora::keys_MODULE, the XOR-split
# blocks of the module's entries in the key table (seal/key_table.h). Not every
# generator creates the folder of a custom command's output, so it is made here.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/keys)
function(quintora_add_keys module)
    set(out ${CMAKE_BINARY_DIR}/keys/keys_${module}.cpp)
    add_custom_command(OUTPUT ${out}
        COMMAND ${QUINTORA_KEYTOOL} blocks ${QUINTORA_KEY_FILE_IN_USE} ${out} ${module}
        DEPENDS ${QUINTORA_KEY_FILE_IN_USE} ${QUINTORA_KEYTOOL} ${keytool_files}
        COMMENT "Splitting the ${module} key texts into XOR blocks"
        VERBATIM)
    add_library(quintora_keys_${module} OBJECT ${out})
    add_library(quintora::keys_${module} ALIAS quintora_keys_${module})
    quintora_target_defaults(quintora_keys_${module})
endfunction()

# One key library for each module of the key table, as the key tool lists them.
execute_process(COMMAND ${QUINTORA_KEYTOOL} modules OUTPUT_VARIABLE key_modules
                OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(module ${key_modules})
    quintora_add_keys(${module})
endforeach()

# Fails when any key text of the key file occurs whole in any module binary.
function(quintora_add_key_scan_test)
    get_property(modules GLOBAL PROPERTY QUINTORA_MODULES)
    set(files)
    foreach(m ${modules})
        list(APPEND files $<TARGET_FILE:${m}>)
    endforeach()
    add_test(NAME key_texts_absent_from_modules
             COMMAND ${QUINTORA_KEYTOOL} scan ${QUINTORA_KEY_FILE_IN_USE} ${files})
    set_tests_properties(key_texts_absent_from_modules PROPERTIES LABELS "unit")
endfunction()
