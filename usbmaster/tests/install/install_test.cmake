# Installs the build into a fresh prefix and builds a user's program against the installed master
# library twice: through pkg-config and through find_package. Run with cmake -P and
#   BUILD_DIR, WORK_DIR, CONSUMER_DIR, C_COMPILER, C_FLAGS (the build's sanitizer flags), LIBDIR.

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${what} failed (${result}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# The program prints the library's version and ends with 0.
function(expect_program what path)
  run("${what}" ${path})
  if(NOT run_output MATCHES "^2\\.01\n$")
    message(FATAL_ERROR "${what} printed '${run_output}', not the library's version 2.01")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file
    ${LIBDIR}/libtessivo.so
    ${LIBDIR}/libplatform_base.so
    include/tessivo.h
    ${LIBDIR}/pkgconfig/tessivo.pc
    ${LIBDIR}/cmake/Tessivo/TessivoConfig.cmake
    ${LIBDIR}/cmake/Tessivo/TessivoConfigVersion.cmake
    bin/simmaster
    lib/udev/rules.d/60-tessivo-masters.rules)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The rules name both vendors' masters and hand their ports to the dialout group.
file(READ ${prefix}/lib/udev/rules.d/60-tessivo-masters.rules rules)
foreach(expected
    "ATTRS{idVendor}==\"2843\", ATTRS{idProduct}==\"020e\""
    "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"b95f\""
    "ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"b958\""
    "GROUP=\"dialout\", MODE=\"0660\"")
  string(FIND "${rules}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the udev rules lack ${expected}:\n${rules}")
  endif()
endforeach()

# The installed simulated master finds its libraries from where it lies: it gets as far as its
# help text (a library it cannot load would stop it before).
execute_process(COMMAND ${prefix}/bin/simmaster --help RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out MATCHES "^usage: simmaster")
  message(FATAL_ERROR "the installed simmaster did not start (${result}):\n${out}${err}")
endif()

# pkg-config, with the installed tree moved elsewhere first: the file finds its prefix itself.
file(RENAME ${prefix} ${WORK_DIR}/moved)
set(prefix ${WORK_DIR}/moved)
set(ENV{PKG_CONFIG_PATH} ${prefix}/${LIBDIR}/pkgconfig)
run("pkg-config" pkg-config --cflags --libs tessivo)
string(STRIP "${run_output}" flags)
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(c_flags UNIX_COMMAND "${C_FLAGS}")
run("building through pkg-config" ${C_COMPILER} ${c_flags} ${CONSUMER_DIR}/consumer.c ${flags}
    -Wl,-rpath,${prefix}/${LIBDIR} -o ${WORK_DIR}/by-pkg-config)
expect_program("the program built through pkg-config" ${WORK_DIR}/by-pkg-config)

run("configuring through find_package" ${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/by-package
    -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${C_COMPILER} "-DCMAKE_C_FLAGS=${C_FLAGS}")
run("building through find_package" ${CMAKE_COMMAND} --build ${WORK_DIR}/by-package)
expect_program("the program built through find_package" ${WORK_DIR}/by-package/consumer)
