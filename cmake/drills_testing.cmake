# The project's one way to register a test. ctest runs them all; the
# README's test command wraps exactly that.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

# A GoogleTest executable; every test in it becomes a ctest.
#   add_drills_test(NAME [SOURCES file...] [LIBRARIES target...])
# SOURCES defaults to NAME.cpp in the calling folder; LIBRARIES to the
# drills on the virtual platform, which is what most tests drive.
function(add_drills_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES")
  if(NOT arg_SOURCES)
    set(arg_SOURCES ${name}.cpp)
  endif()
  if(NOT arg_LIBRARIES)
    set(arg_LIBRARIES ${drills_program_libs} drills_virtual drills_services drills_sound)
  endif()
  add_executable(${name} ${arg_SOURCES})
  target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE DRILLS_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
                                             DRILLS_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
endfunction()

# A test that is a shell script, run with the build and source directories
# as its arguments.
#   add_drills_shell_test(SCRIPT [E2E] [NAME name] [TIMEOUT seconds])
# NAME defaults to the script's name without its extension, TIMEOUT to 300.
# An end-to-end one (E2E) drives real programs under Xvfb or a real browser:
# they keep their time bounds only one at a time, they take minutes
# (`ctest -LE e2e` leaves them out). Any script that cannot run here (no
# Xvfb, no SDL build, no database server) exits 77 and counts as skipped.
function(add_drills_shell_test script)
  cmake_parse_arguments(PARSE_ARGV 1 arg "E2E" "NAME;TIMEOUT" "")
  if(NOT arg_NAME)
    get_filename_component(arg_NAME ${script} NAME_WE)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 300)
  endif()
  add_test(NAME ${arg_NAME} COMMAND bash ${script} ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  set_tests_properties(${arg_NAME} PROPERTIES TIMEOUT ${arg_TIMEOUT} SKIP_RETURN_CODE 77)
  if(arg_E2E)
    set_tests_properties(${arg_NAME} PROPERTIES RESOURCE_LOCK xvfb LABELS e2e)
  endif()
endfunction()

# Every script the PATTERNS match, each a shell test as above; those whose
# path matches the regular expression E2E_MATCHING are end-to-end ones.
#   add_drills_shell_tests(PATTERNS glob... [E2E_MATCHING regex])
function(add_drills_shell_tests)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "E2E_MATCHING" "PATTERNS")
  file(GLOB scripts CONFIGURE_DEPENDS ${arg_PATTERNS})
  foreach(script ${scripts})
    if(arg_E2E_MATCHING AND script MATCHES "${arg_E2E_MATCHING}")
      add_drills_shell_test(${script} E2E)
    else()
      add_drills_shell_test(${script})
    endif()
  endforeach()
endfunction()

# A test that is one command, run in WORKING_DIRECTORY (default: the build
# tree): say a build that must fail, or a search that must find nothing.
# It passes when the command succeeds, or, with PASS_MATCHING, when its
# output matches that regular expression.
#   add_drills_command_test(NAME name COMMAND command... [WORKING_DIRECTORY dir]
#                           [PASS_MATCHING regex] [LOCK resource])
function(add_drills_command_test)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "NAME;WORKING_DIRECTORY;PASS_MATCHING;LOCK" "COMMAND")
  if(NOT arg_WORKING_DIRECTORY)
    set(arg_WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
  endif()
  add_test(NAME ${arg_NAME} COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY})
  if(arg_PASS_MATCHING)
    set_tests_properties(${arg_NAME} PROPERTIES PASS_REGULAR_EXPRESSION "${arg_PASS_MATCHING}")
  endif()
  if(arg_LOCK)
    set_tests_properties(${arg_NAME} PROPERTIES RESOURCE_LOCK ${arg_LOCK})
  endif()
endfunction()
