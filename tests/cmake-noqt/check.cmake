# cmake -DRASTRUM_SOURCE_DIR=... -DWORK=... -P check.cmake
# Configures the probe project, builds the clean target and expects every bad
# one to fail with the Qt-free error.
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${RASTRUM_SOURCE_DIR}/tests/cmake-noqt -B ${WORK} -G Ninja
  -DRASTRUM_SOURCE_DIR=${RASTRUM_SOURCE_DIR} -DCMAKE_CXX_COMPILER=${CXX}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "probe project does not configure:\n${out}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target qt_free RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "a Qt-free source without Qt fails to build:\n${out}")
endif()
foreach(t bad_system_path bad_include_dirs bad_linked bad_indirect)
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK} --target ${t} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc)
    message(FATAL_ERROR "${t}: a Qt-free source including a Qt header compiled")
  endif()
  if(NOT out MATCHES "rastrum_core must not use Qt")
    message(FATAL_ERROR "${t}: failed, but not for using Qt:\n${out}")
  endif()
  message(STATUS "${t}: rejected")
endforeach()
file(REMOVE_RECURSE ${WORK})
