# `cpack` in a build folder makes a Debian package of what `cmake --install`
# puts there. dpkg-shlibdeps finds the libraries the program links; the QML
# modules, plugins and fonts it loads at run time are listed here by hand.
set(VELMOK_PACKAGE_CONTACT "Velmok AI developers <dev@velmok.example>" CACHE STRING
    "Maintainer named in the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmok)
set(CPACK_PACKAGE_VENDOR "Velmok")
set(CPACK_PACKAGE_CONTACT "${VELMOK_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Desktop chat client for OpenAI-compatible language model servers")
set(CPACK_PACKAGE_DESCRIPTION "Velmok AI sends your messages to a chat-completions server and shows the replies
as they stream in, with code, math, links and pictures. Chats are kept in a local,
searchable history; the access token stays in the desktop's secure store.")
set(CPACK_PACKAGE_HOMEPAGE_URL "${VELMOK_HOME_PAGE_URL}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qml6-module-qtquick, qml6-module-qtquick-controls, qml6-module-qtquick-templates, \
qml6-module-qtquick-layouts, qml6-module-qtquick-window, qml6-module-qtqml, qml6-module-qtqml-models, \
qml6-module-qtqml-workerscript, qml6-module-qtquick-dialogs, qml6-module-qt-labs-folderlistmodel, \
libqt6sql6-sqlite, libsecret-1-0, fonts-noto-core, fonts-noto-color-emoji")
# A secure store keeps the token between runs; CJK text and Qt's own texts in
# the 13 languages want the rest.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring, fonts-noto-cjk, qt6-translations-l10n")
include(CPack)
