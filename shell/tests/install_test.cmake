# Installs the build into a temporary prefix and checks the desktop
# integration: the executables, the desktop entry and the icons.
# Usage: cmake -DBUILD_DIR=<build> -DPREFIX=<empty folder> -DVERSION=<the project's>
#        -P install_test.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

foreach(f bin/vessa-reader bin/vessa-reader-web share/applications/vessa-reader.desktop
          share/icons/hicolor/16x16/apps/vessa-reader.png
          share/icons/hicolor/scalable/apps/vessa-reader.svg)
  if(NOT EXISTS "${PREFIX}/${f}")
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

file(READ "${PREFIX}/share/applications/vessa-reader.desktop" entry)
foreach(line "[Desktop Entry]" "Type=Application" "Name=Vessa阅读器" "Exec=vessa-reader"
             "Icon=vessa-reader" "Terminal=false" "X-AppVersion=${VERSION}")
  string(FIND "${entry}" "\n${line}\n" at)
  string(FIND "${entry}" "${line}\n" atStart)
  if(at EQUAL -1 AND NOT atStart EQUAL 0)
    message(FATAL_ERROR "the desktop entry lacks the line \"${line}\":\n${entry}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
