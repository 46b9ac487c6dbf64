# A test that Node.js runs from one script file, in-process rather than under `node --test`, so
# that a stopped run still ends its children. Without Node the test fails with a message; it
# never passes silently.
find_program(KESTROVA_NODE node)

function(kestrova_node_test name script)
  cmake_parse_arguments(arg "" "WORKING_DIRECTORY;LABEL;TIMEOUT" "ENVIRONMENT" ${ARGN})
  if(KESTROVA_NODE)
    set(command "${KESTROVA_NODE}" "${script}")
  else()
    set(command sh -c "echo '${name}: node (Node.js 20) is not installed; scripts/setup.sh installs it' >&2; exit 1")
  endif()
  add_test(NAME ${name} COMMAND ${command} WORKING_DIRECTORY "${arg_WORKING_DIRECTORY}")
  set_tests_properties(${name} PROPERTIES LABELS ${arg_LABEL} TIMEOUT ${arg_TIMEOUT}
    ENVIRONMENT "${arg_ENVIRONMENT}")
endfunction()
