# Installs the build into a scratch prefix and checks that the programs, the
# desktop entry (offered for mailto: links), the icon and the manual page
# arrive where the desktop and man(1) look for them.
file(REMOVE_RECURSE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${OUT}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(file bin/nollex bin/nollex-window share/applications/nollex.desktop
             share/icons/hicolor/scalable/apps/nollex.svg share/man/man1/nollex.1)
  if(NOT EXISTS ${OUT}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
file(READ ${OUT}/share/applications/nollex.desktop entry)
foreach(line "Exec=nollex %u" "MimeType=x-scheme-handler/mailto;" "Icon=nollex" "Type=Application")
  string(FIND "${entry}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "the desktop entry lacks '${line}'")
  endif()
endforeach()
file(READ ${OUT}/share/icons/hicolor/scalable/apps/nollex.svg icon)
string(FIND "${icon}" "<svg" at)
if(at LESS 0)
  message(FATAL_ERROR "the icon is no SVG picture")
endif()
file(REMOVE_RECURSE ${OUT})
