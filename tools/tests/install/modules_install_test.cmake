# Installs the build into a fresh prefix of its own, moves the prefix elsewhere and runs the installed
# frame program on its simulated master: the program must find the DTM, the satellite, the DTM's
# schema folder and the translation file in the moved tree, from its own place. Run with cmake -P and
#   BUILD_DIR, LIBDIR, MODULE_DIR (the modules' folder below the prefix), TRANSLATIONS (the
#   project's translation files, which the modules' folder holds as they are).

function(fail)
  file(REMOVE_RECURSE ${work})
  message(FATAL_ERROR ${ARGN})
endfunction()

set(temp $ENV{TMPDIR})
if(NOT temp)
  set(temp /tmp)
endif()
execute_process(COMMAND mktemp -d ${temp}/iolink-modules-install-XXXXXX
  OUTPUT_VARIABLE work OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "no scratch folder under ${temp}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${work}/prefix
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT result EQUAL 0)
  fail("cmake --install failed (${result}):\n${err}")
endif()

foreach(file
    bin/iolink_frame
    ${LIBDIR}/libplatform_base.so
    ${LIBDIR}/libplatform_threads.so
    ${LIBDIR}/libplatformcom.so
    ${LIBDIR}/libplatform_ui.so
    ${LIBDIR}/libtessivo.so
    ${MODULE_DIR}/libvarnex.so
    ${MODULE_DIR}/liborvandi.so
    ${MODULE_DIR}/Brevantis_01.so
    ${MODULE_DIR}/DTMTranslation.xml
    ${MODULE_DIR}/Schema/FDTDataTypesSchema.xml
    ${MODULE_DIR}/Schema/FDTIOLinkCommunicationSchema.xml
    ${MODULE_DIR}/Schema/FDTIOLinkIdentSchema.xml
    ${MODULE_DIR}/Schema/FDTIOLinkScanIdentSchema.xml)
  if(NOT EXISTS ${work}/prefix/${file})
    fail("not installed: ${file}")
  endif()
endforeach()
# The controls' pictures, drawn where Qt is there to draw them.
foreach(file ${TRANSLATIONS})
  get_filename_component(name ${file} NAME)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${file} ${work}/prefix/${MODULE_DIR}/${name}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    fail("${MODULE_DIR}/${name} is not the project's ${name}")
  endif()
endforeach()

if(PICTURES)
  foreach(picture logo_left_0 logo_left_7 logo_right_1 logo_background status_off status_connected activity_2)
    if(NOT EXISTS ${work}/prefix/${MODULE_DIR}/pictures/${picture}.png)
      fail("not installed: ${MODULE_DIR}/pictures/${picture}.png")
    endif()
  endforeach()
endif()

# Moved: nothing may lead back to where it was installed, nor to the build or source tree.
file(RENAME ${work}/prefix ${work}/moved)
set(moved ${work}/moved)

# Every library the modules need resolves inside the moved tree.
foreach(module libvarnex.so liborvandi.so Brevantis_01.so)
  execute_process(COMMAND ldd ${moved}/${MODULE_DIR}/${module} OUTPUT_VARIABLE out RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR out MATCHES "not found")
    fail("${module} does not find its libraries in the moved tree:\n${out}")
  endif()
endforeach()

execute_process(COMMAND ${moved}/bin/iolink_frame --work ${work}/frame
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
if(NOT result EQUAL 0)
  fail("the installed iolink_frame failed (${result}):\n${out}\n${err}")
endif()
foreach(expected
    "DTM module: ${moved}/${MODULE_DIR}/libvarnex.so"
    # the schema folder beside the DTM, answered by the frame and named by the DTM
    "GetXMLSchemaPath(\"${moved}/${MODULE_DIR}/Schema/\")"
    "fdt:path=\"${moved}/${MODULE_DIR}/Schema/\""
    # the languages of the translation file the DTM read beside itself
    "fdt:LanguageId languageId=\"1031\""
    "fdt:LanguageId languageId=\"1033\"")
  string(FIND "${out}" "${expected}" at)
  if(at EQUAL -1)
    fail("the installed iolink_frame's road lacks ${expected}:\n${out}")
  endif()
endforeach()

file(REMOVE_RECURSE ${work})
