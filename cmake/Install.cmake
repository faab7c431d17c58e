# cmake --install build/release --prefix P: the three executables in P/bin, the
# bundle in P/share/quorel (where they look for it), the desktop app's web
# process extension in P/lib/quorel, and what desktops read where they look:
# the desktop entry, the AppStream metadata, the icons, the manual pages.
# scripts/package.sh makes the Debian package from the same rules (prefix /usr).
include(GNUInstallDirs)
install(TARGETS quorel quorel-app quorel-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Not CMAKE_INSTALL_LIBDIR: the app looks for it at ../lib/quorel beside itself.
install(TARGETS quorel-page-link LIBRARY DESTINATION lib/quorel/web-process)
install(DIRECTORY ${QUOREL_BUNDLE_DIR}/ DESTINATION ${CMAKE_INSTALL_DATADIR}/quorel)
install(DIRECTORY ${QUOREL_SHARE_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
install(FILES ${QUOREL_SHARE_DIR}/metainfo/${QUOREL_APP_ID}.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
if(TARGET quorel_man_pages)
  install(DIRECTORY ${QUOREL_SHARE_DIR}/man/ DESTINATION ${CMAKE_INSTALL_MANDIR}
          FILES_MATCHING PATTERN "*.1.gz")
endif()
install(FILES ${QUOREL_DOC_DIR}/changelog.gz ${QUOREL_DOC_DIR}/copyright
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The entry names the installed app by its full path, which --prefix decides
# only at install time; DESTDIR (a package's staging folder) is where it is
# written, not where the app will be.
install(CODE "
  set(app \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/quorel-app\")
  set(entry \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications/${QUOREL_APP_ID}.desktop\")
  file(READ \"${QUOREL_DESKTOP_SOURCES}/${QUOREL_APP_ID}.desktop.in\" text)
  string(REPLACE \"@QUOREL_APP_PATH@\" \"\${app}\" text \"\${text}\")
  string(REPLACE \"@QUOREL_APP_ID@\" \"${QUOREL_APP_ID}\" text \"\${text}\")
  file(WRITE \"\${entry}\" \"\${text}\")
  message(STATUS \"Installing: \${entry}\")
")
