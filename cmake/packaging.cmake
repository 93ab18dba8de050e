# Debian packages made by `cpack -G DEB` in a build tree: chati-server (the service, its unit,
# settings and templates) and, when the client is built, chati. Dependencies come from the shared
# libraries the programs link (dpkg-shlibdeps).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME chati)
set(CPACK_PACKAGE_VENDOR "chati developers")
set(CPACK_PACKAGE_CONTACT "chati developers <chati@example.org>")
# The same prefix as `cmake --install` (/usr unless configured otherwise).
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL)
if(CHATI_BUILD_SERVICE)
  list(APPEND CPACK_COMPONENTS_ALL server)
endif()
if(CHATI_BUILD_CLIENT)
  list(APPEND CPACK_COMPONENTS_ALL client)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME chati-server)
set(CPACK_DEBIAN_SERVER_PACKAGE_SECTION net)
set(CPACK_DEBIAN_SERVER_PACKAGE_DEPENDS adduser)
# The poetry questions of a new SQLite bank are made from fortunes-zh's poems.
set(CPACK_DEBIAN_SERVER_PACKAGE_SUGGESTS "fortunes-zh, postgresql-15, nginx")
string(CONCAT CPACK_COMPONENT_SERVER_DESCRIPTION
  "lookup service of the chati exam-question tool\n"
  "Answers exam questions from a question bank over HTTP, with typo-tolerant\n"
  "search, as an HTML page or JSON. The bank is a SQLite file or a PostgreSQL\n"
  "database that several servers share behind nginx. Holds the program, a\n"
  "systemd unit, its settings file and templates for nginx and PostgreSQL.")
file(CONFIGURE OUTPUT debian/server/conffiles CONTENT "${CMAKE_INSTALL_FULL_SYSCONFDIR}/chati/chati-server.env\n")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
  ${PROJECT_SOURCE_DIR}/deploy/debian/postinst ${PROJECT_SOURCE_DIR}/deploy/debian/postrm
  ${CMAKE_BINARY_DIR}/debian/server/conffiles)

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME chati)
set(CPACK_DEBIAN_CLIENT_PACKAGE_SECTION education)
set(CPACK_DEBIAN_CLIENT_PACKAGE_RECOMMENDS fonts-wqy-microhei)
string(CONCAT CPACK_COMPONENT_CLIENT_DESCRIPTION
  "desktop client of the chati exam-question tool\n"
  "One window: type a question, press the button, read the answer page that\n"
  "the lookup service sends back.")

include(CPack)
