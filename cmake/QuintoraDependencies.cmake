# Every external dependency is a Debian package; a missing one fails the configure
# with the package to install rather than a bare pkg-config complaint.
find_package(PkgConfig)
if(NOT PKG_CONFIG_FOUND)
    message(FATAL_ERROR "pkg-config not found: install the Debian package pkg-config "
                        "(or run scripts/install-deps.sh)")
endif()

function(quintora_require_pkg prefix pc_name debian_package)
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${pc_name})
    if(NOT ${prefix}_FOUND)
        message(FATAL_ERROR "pkg-config module '${pc_name}' not found: install the Debian "
                            "package ${debian_package} (or run scripts/install-deps.sh)")
    endif()
endfunction()

function(quintora_require_package name debian_package)
    find_package(${name} ${ARGN} QUIET)
    if(NOT ${name}_FOUND)
        message(FATAL_ERROR "${name} not found: install the Debian package ${debian_package} "
                            "(or run scripts/install-deps.sh)")
    endif()
endfunction()

quintora_require_pkg(CRYPTOPP libcrypto++ libcrypto++-dev)
quintora_require_pkg(TCLAP tclap libtclap-dev)
quintora_require_pkg(ARGON2 libargon2 libargon2-dev)
quintora_require_pkg(SQLITE3 sqlite3 libsqlite3-dev)
quintora_require_package(GTest libgtest-dev)
quintora_require_package(benchmark libbenchmark-dev)
quintora_require_package(OpenSSL libssl-dev)
quintora_require_package(Threads libc6-dev)
quintora_require_package(nlohmann_json nlohmann-json3-dev)
quintora_require_package(CLI11 libcli11-dev)
# The results service: its HTTP library (built with OpenSSL) and the PostgreSQL client.
quintora_require_pkg(HTTPLIB cpp-httplib libcpp-httplib-dev)
quintora_require_pkg(LIBPQ libpq libpq-dev)
# The service's HTTP server: Boost.Beast on Asio (header-only).
quintora_require_package(Boost libboost1.81-dev 1.81 CONFIG COMPONENTS headers)
# The metrics of the service, in Prometheus's text format.
quintora_require_pkg(PROMETHEUS prometheus-cpp-core prometheus-cpp-dev)
