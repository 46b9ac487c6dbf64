# Run by CPack once it has installed the stripped files into its staging folder, before it packs
# them: signs kestrova-helper.exe there when scripts/release.sh was given a certificate, so that
# the archive and its checksum hold the signed file.
if("$ENV{KESTROVA_SIGN_PFX}" STREQUAL "")
  return()
endif()
file(GLOB_RECURSE staged "${CPACK_TEMPORARY_DIRECTORY}/kestrova-helper.exe")
list(LENGTH staged count)
if(NOT count EQUAL 1)
  message(FATAL_ERROR "release: ${count} copies of kestrova-helper.exe in ${CPACK_TEMPORARY_DIRECTORY}, expected one")
endif()
execute_process(COMMAND bash "${CPACK_KESTROVA_SIGN_SCRIPT}" "${staged}" RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "release: signing ${staged} failed")
endif()
