# The Debian package, made by scripts/package.sh (cpack) from a release build:
# quorel_VERSION_ARCH.deb, everything under /usr as the install rules lay it
# out, its dependencies computed by dpkg-shlibdeps from what the executables
# and the web process extension link.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quorel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Quorel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "songwriting and music-theory app")
set(CPACK_PACKAGE_DESCRIPTION
    "Quorel builds songs from chord progressions and plays them with sampled\n\
instruments: chords, an on-screen keyboard, songs from MIDI files with a click\n\
track, a virtual MIDI port, and data kept in step between the user's devices.\n\
This package holds the desktop app (quorel-app), the browser host\n\
(quorel-host) and the command-line tool (quorel).")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# The install rules write the desktop entry with the app's final path: they
# run with the prefix /usr and the staging folder as DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUOREL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The web process extension is a plugin of WebKit's, not a library for others.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
# A browser for quorel-host's page, a sound server to play through.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "pipewire-pulse | pulseaudio | jackd2")
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
