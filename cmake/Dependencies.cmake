# Every library comes from a Debian package named in scripts/packages/.
find_package(Threads REQUIRED)
find_package(Boost 1.81 REQUIRED CONFIG COMPONENTS context json url)
find_package(CURL REQUIRED)
find_package(fmt REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(LibLZMA REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Svg Test)
find_package(ZLIB REQUIRED)

find_package(PkgConfig REQUIRED)
pkg_check_modules(BrotliDec REQUIRED IMPORTED_TARGET libbrotlidec)
pkg_check_modules(CAres REQUIRED IMPORTED_TARGET libcares)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
pkg_check_modules(TomCrypt REQUIRED IMPORTED_TARGET libtomcrypt)

# The system's interpreter, which can import the packaged download engine, before any other on PATH.
find_program(ZORV_PYTHON python3 HINTS /usr/bin REQUIRED)
