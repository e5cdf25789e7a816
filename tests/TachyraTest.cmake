# tachyra_add_test(NAME name SOURCES ... LIBS ... [LABELS ...])
# Test executables must not carry the program's name: the single-instance check would count them.
function(tachyra_add_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
    string(TOLOWER "${T_NAME}" lower)
    if(lower MATCHES "tachyra")
        message(FATAL_ERROR "Test name ${T_NAME} must not contain the program's name")
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBS})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8"
        TIMEOUT 300)
    # Every test says what it needs (README: unit, gui, pcsc, ftp, e2e, browser, fuzz, package),
    # so "ctest -L unit" runs everything that needs no service.
    if(T_LABELS)
        set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
    else()
        message(AUTHOR_WARNING "Test ${T_NAME} has no LABELS")
    endif()
endfunction()

# tachyra_add_pureftpd_run(name [test functions...])
# Runs the test executable of test "name" once more, as "name_pureftpd", against the second FTP
# test server: the upload tests' fixture picks pure-ftpd when TACHY_FTP_SERVER says so. Named
# test functions limit the run to those that talk to the server. Call it in the folder that
# added the test.
function(tachyra_add_pureftpd_run name)
    add_test(NAME ${name}_pureftpd COMMAND ${name} ${ARGN})
    get_test_property(${name} LABELS labels)
    get_test_property(${name} ENVIRONMENT environment)
    get_test_property(${name} TIMEOUT timeout)
    set_tests_properties(${name}_pureftpd PROPERTIES
        LABELS "${labels}"
        ENVIRONMENT "${environment};TACHY_FTP_SERVER=pure-ftpd"
        TIMEOUT ${timeout})
endfunction()
