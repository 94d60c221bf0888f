# zorv_library(NAME SOURCES ... [PUBLIC ...] [PRIVATE ...]) makes the static library zorv::NAME.
function(zorv_library name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;PUBLIC;PRIVATE")
    add_library(zorv_${name} STATIC ${arg_SOURCES})
    add_library(zorv::${name} ALIAS zorv_${name})
    target_include_directories(zorv_${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(zorv_${name} PUBLIC ${arg_PUBLIC} PRIVATE ${arg_PRIVATE})
endfunction()

# zorv_version_section(TARGET VERSION v PRODUCT_ID n) records a version in the ELF section ".zorv.version" of a
# program, as "key=value" lines that the program itself and others read without running it.
function(zorv_version_section target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION;PRODUCT_ID" "")
    set(source ${PROJECT_BINARY_DIR}/generated/version_section/${target}.cpp)
    file(CONFIGURE OUTPUT ${source} @ONLY CONTENT [=[
// Made by the build: the version that this program carries.
[[gnu::used, gnu::section(".zorv.version")]] extern const char zorv_version_section[] =
    "FileVersion=@arg_VERSION@\nProductVersion=@arg_VERSION@\nZORVPid=@arg_PRODUCT_ID@\n";
]=])
    target_sources(${target} PRIVATE ${source})
endfunction()

# zorv_program(NAME SOURCES ... LINK ... [VERSION v] [PRODUCT_ID n]) makes bin/NAME with its version section and
# adds it to the target "programs". The version is the project's unless given.
add_custom_target(programs)
function(zorv_program name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "VERSION;PRODUCT_ID" "SOURCES;LINK")
    if(NOT arg_VERSION)
        set(arg_VERSION ${PROJECT_VERSION})
    endif()
    if(NOT DEFINED arg_PRODUCT_ID)
        set(arg_PRODUCT_ID 0)
    endif()
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LINK})
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
    zorv_version_section(${name} VERSION ${arg_VERSION} PRODUCT_ID ${arg_PRODUCT_ID})
    add_dependencies(programs ${name})
endfunction()

# In a sanitizer build every test, and each program it starts, reports third-party leaks through the suppressions
# file beside this one; the leaks of our own code are still reported and fail the test. With ZORV_SANITIZER_LOG every
# process writes its reports to a file of its own in that folder ("report.PID"), where a test that keeps a program's
# standard error to itself cannot hide them. (g++ gives UBSan a runtime of its own beside AddressSanitizer's, which
# keeps to standard error; a finding of it still ends the process with a failure.)
set(ZORV_SANITIZER_LOG "" CACHE PATH "Folder for the sanitizer reports of every process that the tests start")
set(sanitizer_log)
if(ZORV_SANITIZER_LOG)
    # Some tests run programs as another user.
    file(MAKE_DIRECTORY ${ZORV_SANITIZER_LOG})
    file(CHMOD ${ZORV_SANITIZER_LOG} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_WRITE
         GROUP_EXECUTE WORLD_READ WORLD_WRITE WORLD_EXECUTE)
    set(sanitizer_log ":log_path=${ZORV_SANITIZER_LOG}/report")
endif()
set(ZORV_TEST_ENVIRONMENT)
if(ZORV_SANITIZE MATCHES "address")
    # One variable only: the test discovery passes a single value through. The log's place, given to the leak
    # checker, holds for AddressSanitizer too: the options they share are read from both variables.
    set(ZORV_TEST_ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/lsan.supp:print_suppressions=0${sanitizer_log}")
elseif(ZORV_SANITIZE MATCHES "thread")
    # The process's own services live to its end, so their finished threads are not joined when it ends: no race.
    set(ZORV_TEST_ENVIRONMENT "TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/cmake/tsan.supp:print_suppressions=0:report_thread_leaks=0${sanitizer_log}")
endif()
# A sanitizer makes the programs two to three times slower: an end-to-end module gets that much longer.
set(ZORV_E2E_TIMEOUT 900)
if(ZORV_SANITIZE)
    set(ZORV_E2E_TIMEOUT 2700)
endif()

# zorv_test(NAME [SERIAL | LOCK RESOURCE] [FRESH_CLOCK FILTER] SOURCES ... LINK ... [DEPENDS ...]) makes the GoogleTest
# program NAME_test. Each of its cases is a CTest test with the label NAME, run in a process of its own. FRESH_CLOCK:
# the cases that FILTER (a --gtest_filter) picks also run, in one more test, NAME.OnAFreshlyBootedClock, under clocks
# that read as those of a machine started a minute ago (tests/support/fresh_clock.py).
function(zorv_test name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "SERIAL" "LOCK;FRESH_CLOCK" "SOURCES;LINK;DEPENDS")
    add_executable(${name}_test ${arg_SOURCES})
    target_link_libraries(${name}_test PRIVATE ${arg_LINK} zorv::test_main)
    set_target_properties(${name}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
    if(arg_DEPENDS)
        add_dependencies(${name}_test ${arg_DEPENDS})
    endif()
    # SERIAL: the program's tests start processes that must not meet those of its other tests; LOCK: nor those of
    # other tests that hold the same resource.
    set(lock)
    if(arg_LOCK)
        set(lock RESOURCE_LOCK ${arg_LOCK})
    elseif(arg_SERIAL)
        set(lock RESOURCE_LOCK ${name})
    endif()
    gtest_discover_tests(${name}_test
        TEST_PREFIX ${name}. NO_PRETTY_VALUES DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS ${name} TIMEOUT 300 ${lock} ENVIRONMENT "${ZORV_TEST_ENVIRONMENT}")
    if(arg_FRESH_CLOCK)
        add_test(NAME ${name}.OnAFreshlyBootedClock
            COMMAND ${ZORV_PYTHON} -B ${PROJECT_SOURCE_DIR}/tests/support/fresh_clock.py $<TARGET_FILE:${name}_test>
                --gtest_filter=${arg_FRESH_CLOCK})
        set_tests_properties(${name}.OnAFreshlyBootedClock PROPERTIES
            LABELS ${name} TIMEOUT 600 ${lock} ENVIRONMENT "${ZORV_TEST_ENVIRONMENT}")
    endif()
endfunction()

# zorv_e2e_test(NAME) runs NAME.py of the current folder, a unittest module that drives the built programs.
function(zorv_e2e_test name)
    add_test(NAME e2e.${name} COMMAND ${ZORV_PYTHON} -B -m unittest -v ${name}
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(e2e.${name} PROPERTIES LABELS e2e TIMEOUT ${ZORV_E2E_TIMEOUT}
        ENVIRONMENT "ZORV_BUILD_DIR=${PROJECT_BINARY_DIR};PYTHONPATH=${PROJECT_SOURCE_DIR};${ZORV_TEST_ENVIRONMENT}")
endfunction()

# zorv_gallery(NAME SOURCES ... LINK ...) makes tests/bin/NAME, a program that draws windows into pictures for looking
# at them (tests/downloader/gui/widgets/gallery.hpp).
function(zorv_gallery name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK")
    add_executable(${name} ${arg_SOURCES})
    target_link_libraries(${name} PRIVATE ${arg_LINK} zorv::test_support_qt)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/bin)
endfunction()

# zorv_benchmark(NAME SOURCES ... LINK ...) makes NAME_bench; bench/run.py says how its cases are named.
function(zorv_benchmark name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK")
    add_executable(${name}_bench ${arg_SOURCES})
    target_link_libraries(${name}_bench PRIVATE ${arg_LINK} zorv::test_support benchmark::benchmark_main)
    set_target_properties(${name}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench/bin)
endfunction()

# zorv_fuzz(NAME SOURCES ... LINK ...) makes the libFuzzer program fuzz/bin/NAME_fuzz (only with ZORV_FUZZ).
add_custom_target(fuzz_targets)
function(zorv_fuzz name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LINK")
    add_executable(${name}_fuzz ${arg_SOURCES})
    target_link_libraries(${name}_fuzz PRIVATE ${arg_LINK})
    target_link_options(${name}_fuzz PRIVATE -fsanitize=fuzzer)
    set_target_properties(${name}_fuzz PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz/bin)
    add_dependencies(fuzz_targets ${name}_fuzz)
endfunction()
