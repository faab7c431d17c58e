# What a desktop needs to show and start the app, made at build time into the
# build tree's share/ as an install lays it out: the desktop entry, the
# AppStream metadata, the icon at the hicolor sizes (rendered from its SVG) and
# as SVG, and a manual page for each executable, made from its own --help.

set(QUOREL_SHARE_DIR ${CMAKE_BINARY_DIR}/share)
set(QUOREL_DESKTOP_SOURCES ${PROJECT_SOURCE_DIR}/resources/desktop)

# The entry of the build tree runs the build tree's app; an install writes its
# own (see the install rules below).
set(QUOREL_APP_PATH ${CMAKE_BINARY_DIR}/bin/quorel-app)
configure_file(${QUOREL_DESKTOP_SOURCES}/${QUOREL_APP_ID}.desktop.in
               ${QUOREL_SHARE_DIR}/applications/${QUOREL_APP_ID}.desktop @ONLY)
configure_file(${QUOREL_DESKTOP_SOURCES}/${QUOREL_APP_ID}.metainfo.xml.in
               ${QUOREL_SHARE_DIR}/metainfo/${QUOREL_APP_ID}.metainfo.xml @ONLY)

# The icon: the page's own artwork.
set(QUOREL_ICON_SOURCE ${PROJECT_SOURCE_DIR}/web/favicon.svg)
set(QUOREL_ICON_SIZES 16 22 24 32 48 64 128 256 512)
set(icon_files ${QUOREL_SHARE_DIR}/icons/hicolor/scalable/apps/${QUOREL_APP_ID}.svg)
add_custom_command(OUTPUT ${QUOREL_SHARE_DIR}/icons/hicolor/scalable/apps/${QUOREL_APP_ID}.svg
  COMMAND ${CMAKE_COMMAND} -E copy ${QUOREL_ICON_SOURCE}
          ${QUOREL_SHARE_DIR}/icons/hicolor/scalable/apps/${QUOREL_APP_ID}.svg
  DEPENDS ${QUOREL_ICON_SOURCE} VERBATIM)
find_program(QUOREL_RSVG_CONVERT rsvg-convert)
if(QUOREL_RSVG_CONVERT)
  foreach(size ${QUOREL_ICON_SIZES})
    set(png ${QUOREL_SHARE_DIR}/icons/hicolor/${size}x${size}/apps/${QUOREL_APP_ID}.png)
    add_custom_command(OUTPUT ${png}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${QUOREL_SHARE_DIR}/icons/hicolor/${size}x${size}/apps
      COMMAND ${QUOREL_RSVG_CONVERT} --width ${size} --height ${size} --output ${png}
              ${QUOREL_ICON_SOURCE}
      DEPENDS ${QUOREL_ICON_SOURCE} VERBATIM)
    list(APPEND icon_files ${png})
  endforeach()
else()
  message(WARNING "rsvg-convert (librsvg2-bin) not found: the icon is made as SVG only")
endif()
add_custom_target(quorel_desktop_icons ALL DEPENDS ${icon_files})

# Manual pages from each executable's --help and --version, compressed as
# Debian keeps them.
find_program(QUOREL_HELP2MAN help2man)
find_program(QUOREL_GZIP gzip)
set(man_pages)
if(QUOREL_HELP2MAN AND QUOREL_GZIP)
  set(man_dir ${QUOREL_SHARE_DIR}/man/man1)
  foreach(entry
      "quorel|drive the native side of Quorel without a page"
      "quorel-app|the Quorel desktop app"
      "quorel-host|serve the Quorel page to a browser on this computer")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 program)
    list(GET entry 1 description)
    add_custom_command(OUTPUT ${man_dir}/${program}.1.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
      COMMAND ${QUOREL_HELP2MAN} --no-info --no-discard-stderr --section 1
              --name ${description} --output ${man_dir}/${program}.1 $<TARGET_FILE:${program}>
      COMMAND ${QUOREL_GZIP} --no-name --best --force ${man_dir}/${program}.1
      DEPENDS ${program}
      COMMENT "Writing the manual page of ${program}"
      VERBATIM)
    list(APPEND man_pages ${man_dir}/${program}.1.gz)
  endforeach()
  add_custom_target(quorel_man_pages ALL DEPENDS ${man_pages})
else()
  message(WARNING "help2man or gzip not found: no manual pages are made")
endif()

# Debian's changelog and copyright, for the package's documentation folder.
set(QUOREL_DOC_DIR ${QUOREL_SHARE_DIR}/doc/quorel)
configure_file(${QUOREL_DESKTOP_SOURCES}/changelog.in ${QUOREL_DOC_DIR}/changelog @ONLY)
configure_file(${QUOREL_DESKTOP_SOURCES}/copyright ${QUOREL_DOC_DIR}/copyright COPYONLY)
add_custom_command(OUTPUT ${QUOREL_DOC_DIR}/changelog.gz
  COMMAND ${QUOREL_GZIP} --no-name --best --keep --force ${QUOREL_DOC_DIR}/changelog
  DEPENDS ${QUOREL_DOC_DIR}/changelog VERBATIM)
add_custom_target(quorel_package_docs ALL DEPENDS ${QUOREL_DOC_DIR}/changelog.gz)
