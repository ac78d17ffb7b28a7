# Shared flags and the one-line helpers that every folder uses to declare
# libraries, programs and tests.

# Flags for every target of ours. Contraction is off everywhere because the
# processor workloads are defined operation by operation; optimisation stays on
# in every configuration because the workloads are what we measure.
function(quintora_target_defaults target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -ffp-contract=off)
    if(NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo)$")
        target_compile_options(${target} PRIVATE -O2)
    endif()
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
endfunction()

# quintora_add_library(NAME SOURCES ... [LIBS ...]) -> target quintora_NAME, alias quintora::NAME
function(quintora_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_library(quintora_${name} STATIC ${ARG_SOURCES})
    add_library(quintora::${name} ALIAS quintora_${name})
    quintora_target_defaults(quintora_${name})
    target_link_libraries(quintora_${name} PUBLIC ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY QUINTORA_PRODUCT_TARGETS quintora_${name})
endfunction()

# quintora_add_test_support(NAME SOURCES ... [LIBS ...]) -> quintora_testing_NAME,
# alias quintora::testing_NAME (quintora::testing for NAME "base"): a library
# only tests and benchmarks may link (see quintora_check_test_support_links).
function(quintora_add_test_support name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    set(target quintora_testing_${name})
    if(name STREQUAL "base")
        set(target quintora_testing)
    endif()
    string(REPLACE "quintora_" "quintora::" alias ${target})
    add_library(${target} STATIC ${ARG_SOURCES})
    add_library(${alias} ALIAS ${target})
    quintora_target_defaults(${target})
    target_link_libraries(${target} PUBLIC ${ARG_LIBS})
    quintora_mark_test_support(${target})
endfunction()

# For a test-support target made otherwise (a helper program of the tests).
function(quintora_mark_test_support target)
    set_property(TARGET ${target} PROPERTY QUINTORA_TEST_SUPPORT TRUE)
endfunction()

# Fails the configuration when a product library or program reaches a
# test-support target through its link libraries, directly or further down.
function(quintora_check_test_support_links)
    get_property(products GLOBAL PROPERTY QUINTORA_PRODUCT_TARGETS)
    foreach(product IN LISTS products)
        set(pending ${product})
        set(seen "")
        while(pending)
            list(POP_FRONT pending current)
            get_target_property(links ${current} LINK_LIBRARIES)
            if(NOT links)
                continue()
            endif()
            foreach(link IN LISTS links)
                string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
                if(NOT TARGET "${link}")
                    continue()
                endif()
                get_target_property(aliased ${link} ALIASED_TARGET)
                if(aliased)
                    set(link ${aliased})
                endif()
                if(link IN_LIST seen)
                    continue()
                endif()
                list(APPEND seen ${link})
                get_target_property(support ${link} QUINTORA_TEST_SUPPORT)
                if(support)
                    message(FATAL_ERROR "${product} links the test support ${link} (through ${current})")
                endif()
                list(APPEND pending ${link})
            endforeach()
        endwhile()
    endforeach()
endfunction()

# quintora_add_program(NAME SOURCES ... [LIBS ...] [KEYS module]) -> <build>/bin/NAME.
# KEYS links the key blocks of that module (see QuintoraKeys.cmake), marks the
# program as a module whose binary is scanned for key texts, and installs it in
# the module folder (see QuintoraInstall.cmake).
function(quintora_add_program name)
    cmake_parse_arguments(ARG "" "KEYS" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    quintora_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS})
    set_property(GLOBAL APPEND PROPERTY QUINTORA_PRODUCT_TARGETS ${name})
    if(ARG_KEYS)
        target_link_libraries(${name} PRIVATE quintora::keys_${ARG_KEYS})
        set_property(GLOBAL APPEND PROPERTY QUINTORA_MODULES ${name})
        install(TARGETS ${name} RUNTIME DESTINATION ${QUINTORA_INSTALL_MODULE_DIR})
    endif()
endfunction()

# quintora_add_test(NAME SOURCES ... [LIBS ...] LABELS unit|harness|e2e [concurrent]
#                   [ENVIRONMENT ...] [TIMEOUT SECONDS] [COST SECONDS])
# A GoogleTest executable whose cases CTest lists one by one. "unit" marks tests
# fast and self-contained enough for the sanitizer builds; "harness" marks unit
# tests of the worker threads, which also run under TSan; "e2e" tests run the
# shipped programs. "concurrent" adds tests whose threads or processes work at
# the same time (the store's writers, the service) to the TSan run. COST, about
# the seconds one case takes, makes CTest start the long ones first, so that
# they do not end a parallel run alone.
function(quintora_add_test name)
    cmake_parse_arguments(ARG "" "TIMEOUT;COST" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    quintora_target_defaults(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
    # Where the shipped programs and the build's key file are, for end-to-end tests.
    target_compile_definitions(${name} PRIVATE
        QUINTORA_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
        QUINTORA_TEST_KEYS="${QUINTORA_KEY_FILE_IN_USE}"
        QUINTORA_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp")
    list(GET ARG_LABELS 0 firstLabel)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    if(NOT ARG_COST)
        set(ARG_COST 0)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
        PROPERTIES LABELS "${firstLabel}" TIMEOUT ${ARG_TIMEOUT} COST ${ARG_COST}
                   ENVIRONMENT "${ARG_ENVIRONMENT}")
    # A list of labels does not survive the discovery script's properties; it
    # is set on the discovered tests once they are known.
    list(LENGTH ARG_LABELS count)
    if(count GREATER 1)
        set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
        file(WRITE ${file} "set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\n")
        set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
    endif()
endfunction()

# quintora_add_benchmark(NAME SOURCES ... [LIBS ...]) -> <build>/bench/NAME, never a test.
# Benchmarks may link test support: they pair us with a baseline the way tests
# start things.
function(quintora_add_benchmark name)
    quintora_add_program(${name} ${ARGN})
    get_property(products GLOBAL PROPERTY QUINTORA_PRODUCT_TARGETS)
    list(REMOVE_ITEM products ${name})
    set_property(GLOBAL PROPERTY QUINTORA_PRODUCT_TARGETS ${products})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
