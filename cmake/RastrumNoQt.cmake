# rastrum_forbid_qt(<target>): every compile of <target> fails when its
# translation unit is built with Qt's definitions (the forced guard header) or
# pulls in a Qt header by any path (the compile launcher reads the compiler's
# dependency list after each compile).
set(RASTRUM_NOQT_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/rsnoqt-compile.sh)
set(RASTRUM_NOQT_HEADER ${CMAKE_CURRENT_LIST_DIR}/../core/base/rsnoqt.h)
get_filename_component(RASTRUM_NOQT_HEADER ${RASTRUM_NOQT_HEADER} ABSOLUTE)

function(rastrum_forbid_qt target)
  target_compile_options(${target} PRIVATE -include ${RASTRUM_NOQT_HEADER})
  foreach(lang C CXX)
    set_property(TARGET ${target} PROPERTY ${lang}_COMPILER_LAUNCHER
      /bin/sh ${RASTRUM_NOQT_LAUNCHER} ${CMAKE_${lang}_COMPILER_LAUNCHER})
  endforeach()
endfunction()
