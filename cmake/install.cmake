# Installation and the Debian package. `cmake --install` (and `make install`) puts the
# binary, the manual page, the shell completions, the README, the copyright file and the
# changelog in the usual places under the prefix; `make package` builds the .deb with
# CPack from the same rules.
include(GNUInstallDirs)
add_subdirectory(doc)

# The package's version is the project's, and its changelog must say what this version
# is: a version raised without a new changelog entry stops the configuration here.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/debian/changelog")
file(STRINGS "${PROJECT_SOURCE_DIR}/debian/changelog" tarnwell_changelog_head LIMIT_COUNT 1)
string(REGEX MATCH "^tarnwell \\(([^)]*)\\)" tarnwell_changelog_head "${tarnwell_changelog_head}")
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "debian/changelog begins with version '${CMAKE_MATCH_1}', not the "
                      "project's ${PROJECT_VERSION}: add an entry for this version")
endif()

# The linker's map of the executable lists every archive member that went into it, so the
# package test can hold debian/copyright to what the binary really carries.
set(TARNWELL_LINK_MAP "${PROJECT_BINARY_DIR}/tarnwell.map")
target_link_options(tarnwell PRIVATE "LINKER:-Map=${TARNWELL_LINK_MAP}")

# The end-to-end tests hold the manual page, the completions, the README's OpenSSL recipe
# and the package to the program.
if(TARGET tarnwell_e2e_tests)
  add_dependencies(tarnwell_e2e_tests tarnwell_docs)
  target_compile_definitions(tarnwell_e2e_tests PRIVATE
    TARNWELL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TARNWELL_BUILD_DIR="${PROJECT_BINARY_DIR}"
    TARNWELL_LINK_MAP="${TARNWELL_LINK_MAP}"
    TARNWELL_COMPLETION_GEN="$<TARGET_FILE:tarnwell_completion_gen>"
    TARNWELL_BASH_COMPLETION="${TARNWELL_BASH_COMPLETION}"
    TARNWELL_ZSH_COMPLETION="${TARNWELL_ZSH_COMPLETION}")
endif()

install(TARGETS tarnwell RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
if(NOT TARNWELL_SANITIZE AND NOT TARNWELL_FUZZ)
  # The statically linked executable (src/cli/CMakeLists.txt), which lintian misreads.
  install(FILES debian/tarnwell.lintian-overrides DESTINATION "${CMAKE_INSTALL_DATADIR}/lintian/overrides"
          RENAME tarnwell)
endif()
install(FILES "${TARNWELL_MAN_PAGE_GZ}" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")
install(FILES README.md debian/copyright "${TARNWELL_CHANGELOG_GZ}" DESTINATION "${CMAKE_INSTALL_DOCDIR}")
# bash-completion loads completions by command name from here, on demand.
install(FILES "${TARNWELL_BASH_COMPLETION}" DESTINATION "${CMAKE_INSTALL_DATADIR}/bash-completion/completions")
# zsh looks in vendor-completions for what the distribution installs under /usr and in
# site-functions for what is installed under another prefix such as /usr/local. The
# prefix is only known at install time: CPack installs the package under /usr.
install(CODE "set(tarnwell_zsh_completion \"${TARNWELL_ZSH_COMPLETION}\")")
install(CODE [[
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(tarnwell_zsh_dir vendor-completions)
  else()
    set(tarnwell_zsh_dir site-functions)
  endif()
  file(INSTALL DESTINATION "${CMAKE_INSTALL_PREFIX}/share/zsh/${tarnwell_zsh_dir}" TYPE FILE
       FILES "${tarnwell_zsh_completion}")
]])

# `make package` and the package test build nothing themselves: `make package` builds first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwell)
set(CPACK_PACKAGE_VENDOR "tarnwell")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "user-owned cryptographic key vault")
# Each line of the long description becomes a line of the package's Description, which
# Debian keeps within 80 columns.
set(CPACK_PACKAGE_DESCRIPTION "tarnwell keeps signing keys (Ed25519, ECDSA P-256) and key-agreement
keys (X25519, ECDH P-256) encrypted in one SQLite file behind an Argon2id
passphrase, signs files under typed contexts into detached bundles that
OpenSSL alone can check, rotates, revokes and destroys keys, and records
every operation in a hash-chained audit history signed at checkpoints.")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tarnwell developers <maintainers@tarnwell.org>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# dpkg-shlibdeps names the packages and minimum versions of the shared libraries that the
# binary loads (none, unless a sanitized build loads the C library and the sanitizers'
# runtimes); what it links statically (the C library, libsodium, Botan, OpenSSL's
# libcrypto, SQLite, the C++ runtime), debian/copyright names.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
