# cmake -DSOURCE_DIR=... -DFLAGS=... -P check_lock_annotations.cmake
#
# Compiles tests/lock_annotations/lock_rules.cpp with clang++ and FLAGS (the
# clang build's thread-safety flags): as it stands it must compile; with each
# planted broken rule it must fail with that rule's diagnostic. Prints
# "no clang++ found" (the test is then skipped) where clang++ is missing.
find_program(CLANGXX clang++)
if(NOT CLANGXX)
  message("no clang++ found")
  return()
endif()
set(fixture ${SOURCE_DIR}/tests/lock_annotations/lock_rules.cpp)

# Case name, then the text of the diagnostic it must raise (NONE: none).
set(cases
  NONE "-"
  UNGUARDED_READ "reading variable 'value_' requires holding mutex 'lock_'"
  TAKEN_TWICE "cannot call function 'Get' while mutex 'lock_' is held"
  READ_AFTER_LEAVE "reading variable 'value_' requires holding mutex 'lock_'"
  HELPER_WITHOUT_LOCK "calling function 'GetLocked' requires holding mutex 'lock_'"
  LEFT_HELD "mutex 'lock_' is still held at the end of function"
  TRY_UNCHECKED "writing variable 'value_' requires holding mutex 'lock_'")

set(failures 0)
set(refused 0)
list(LENGTH cases length)
math(EXPR last "${length} - 1")
foreach(i RANGE 0 ${last} 2)
  math(EXPR j "${i} + 1")
  list(GET cases ${i} name)
  list(GET cases ${j} expected)
  execute_process(
    COMMAND ${CLANGXX} -std=c++20 -fsyntax-only ${FLAGS} -I${SOURCE_DIR} -DLOCK_CASE_${name}
            ${fixture}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(name STREQUAL "NONE")
    if(NOT result EQUAL 0)
      message(SEND_ERROR "lock_rules.cpp as it stands does not compile:\n${out}")
      math(EXPR failures "${failures} + 1")
    endif()
  elseif(result EQUAL 0)
    message(SEND_ERROR "LOCK_CASE_${name}: compiled, the broken rule went unnoticed")
    math(EXPR failures "${failures} + 1")
  else()
    string(FIND "${out}" "${expected}" at)
    string(FIND "${out}" "-Werror" werror)
    if(at LESS 0 OR werror LESS 0)
      message(SEND_ERROR "LOCK_CASE_${name}: failed, but not with the error \"${expected}\":\n${out}")
      math(EXPR failures "${failures} + 1")
    else()
      math(EXPR refused "${refused} + 1")
    endif()
  endif()
endforeach()
if(failures EQUAL 0)
  message("lock annotations: the correct fixture compiles, ${refused} planted faults refused")
endif()
