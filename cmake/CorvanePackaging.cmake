# Debian packages through CPack: `cpack -G DEB` in a configured tree (or
# scripts/package) writes corvane_<version>_<arch>.deb for the tree's target,
# armhf for the cross build and amd64 for a native one.
#
# The package holds the program in /usr/bin and a systemd unit that runs it as
# the system user `corvane` with HOME at its state directory /var/lib/corvane.
# The dependencies are named here rather than computed by dpkg-shlibdeps, which
# needs the target's package database and so does not work for every cross
# build; scripts/build-arm checks the executable's NEEDED entries against the
# same list, so a new library cannot slip in without a line here.

# Installing (and so packaging) takes the executable as built; it does not
# build every test program of the tree first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

install(TARGETS corvane RUNTIME DESTINATION bin)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/corvane.service
        DESTINATION lib/systemd/system)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/corvane)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(arm|armv7.*)$")
  set(corvane_deb_arch armhf)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(corvane_deb_arch arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(corvane_deb_arch amd64)
else()
  set(corvane_deb_arch ${CMAKE_SYSTEM_PROCESSOR})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "corvane maintainers <corvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "voucher Wi-Fi hotspot manager for MikroTik routers")
set(CPACK_PACKAGE_DESCRIPTION
    "corvane turns a MikroTik RouterOS router into a voucher-sold Wi-Fi hotspot and runs it
from a browser: saved router logins, hotspot provisioning, user profiles, vouchers
(generate, list with live rates, print, PDF), router scripts and an SSH terminal.
The service listens on the first free TCP port from 8000.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${corvane_deb_arch})
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# One package per shared library the executable needs (readelf -d), at the
# versions dpkg-shlibdeps computes for the armhf asset (on amd64 it asks for
# libgcc-s1 3.0 only, which 3.5 covers), plus adduser for the service user.
# libcurl4 is opened at run time (dlopen) by the first update check, so readelf
# does not show it. libsodium23 is the exception to dpkg-shlibdeps's versions:
# the password hashing symbols date from 1.0.10, but crypto_pwhash_str writes
# Argon2id hashes only from 1.0.15 on, the first version whose verify accepts
# Argon2id at the interactive limit of two passes. With the C++ runtime linked
# in (CORVANE_STATIC_LIBSTDCXX), that runtime calls glibc 2.35 and 2.36
# functions (_dl_find_object, arc4random) and libstdc++6 and libgcc-s1 are not
# needed at all.
set(corvane_deb_runtime "libgcc-s1 (>= 3.5), libstdc++6 (>= 11), ")
if(CORVANE_STATIC_LIBSTDCXX AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT CORVANE_SANITIZE)
  set(corvane_deb_runtime "")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libc6 (>= 2.36), ${corvane_deb_runtime}libssl3 (>= 3.0.0), libcurl4 (>= 7.16.2), libssh2-1 (>= 1.4.0), libsqlite3-0 (>= 3.31.0), libsodium23 (>= 1.0.15), adduser")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ca-certificates")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/debian/postinst
    ${PROJECT_SOURCE_DIR}/packaging/debian/prerm
    ${PROJECT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
include(CPack)
