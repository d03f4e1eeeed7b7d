# Third-party dependencies as imported targets: mox::zlib, mox::minizip, mox::bzip2, mox::sodium, mox::zstd, mox::divsufsort,
# mox::curl, mox::fltk, GTest; OpenSSL's libcrypto (the SHA-256 outside Windows) is found for its headers.

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

if(WIN32)
  # zlib from the mingw-w64 package.
  find_library(MOX_ZLIB_LIB NAMES libz.a z REQUIRED)
  find_path(MOX_ZLIB_INC zlib.h REQUIRED)
  add_library(mox::zlib INTERFACE IMPORTED)
  set_target_properties(mox::zlib PROPERTIES INTERFACE_LINK_LIBRARIES ${MOX_ZLIB_LIB}
                        INTERFACE_INCLUDE_DIRECTORIES ${MOX_ZLIB_INC})

  # libbz2 cross-built per target from Debian's source by scripts/install-deps.sh; its header
  # declares function pointers for a DLL unless BZ_EXPORT says the library is linked in.
  set(MOX_BZIP2_DIR "/var/cache/moxupdater/bzip2/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32"
      CACHE PATH "libbz2 built for this target (include/, lib/libbz2.a)")
  if(NOT EXISTS ${MOX_BZIP2_DIR}/lib/libbz2.a)
    message(FATAL_ERROR "libbz2 not found in ${MOX_BZIP2_DIR}; run scripts/install-deps.sh")
  endif()
  add_library(mox::bzip2 STATIC IMPORTED)
  set_target_properties(mox::bzip2 PROPERTIES IMPORTED_LOCATION ${MOX_BZIP2_DIR}/lib/libbz2.a
                        INTERFACE_INCLUDE_DIRECTORIES ${MOX_BZIP2_DIR}/include
                        INTERFACE_COMPILE_DEFINITIONS BZ_EXPORT)


  # libsodium cross-built per target by scripts/install-deps.sh, linked statically.
  set(MOX_SODIUM_DIR "/var/cache/moxupdater/libsodium/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32"
      CACHE PATH "libsodium built for this target (include/, lib/libsodium.a)")
  if(NOT EXISTS ${MOX_SODIUM_DIR}/lib/libsodium.a)
    message(FATAL_ERROR "libsodium not found in ${MOX_SODIUM_DIR}; run scripts/install-deps.sh")
  endif()
  add_library(mox::sodium STATIC IMPORTED)
  set_target_properties(mox::sodium PROPERTIES IMPORTED_LOCATION ${MOX_SODIUM_DIR}/lib/libsodium.a
                        INTERFACE_INCLUDE_DIRECTORIES ${MOX_SODIUM_DIR}/include
                        INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC
                        INTERFACE_LINK_LIBRARIES advapi32)

  # libzstd cross-built per target the same way (its lib/ Makefile alone), linked statically.
  set(MOX_ZSTD_DIR "/var/cache/moxupdater/libzstd/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32"
      CACHE PATH "libzstd built for this target (include/, lib/libzstd.a)")
  if(NOT EXISTS ${MOX_ZSTD_DIR}/lib/libzstd.a)
    message(FATAL_ERROR "libzstd not found in ${MOX_ZSTD_DIR}; run scripts/install-deps.sh")
  endif()
  add_library(mox::zstd STATIC IMPORTED)
  set_target_properties(mox::zstd PROPERTIES IMPORTED_LOCATION ${MOX_ZSTD_DIR}/lib/libzstd.a
                        INTERFACE_INCLUDE_DIRECTORIES ${MOX_ZSTD_DIR}/include)

  # libdivsufsort (MIT) cross-built per target from Debian's source package: the patch writer's
  # suffix sort.
  set(MOX_DIVSUFSORT_DIR "/var/cache/moxupdater/libdivsufsort/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32"
      CACHE PATH "libdivsufsort built for this target (include/, lib/libdivsufsort.a)")
  if(NOT EXISTS ${MOX_DIVSUFSORT_DIR}/lib/libdivsufsort.a)
    message(FATAL_ERROR "libdivsufsort not found in ${MOX_DIVSUFSORT_DIR}; run scripts/install-deps.sh")
  endif()
  add_library(mox::divsufsort STATIC IMPORTED)
  set_target_properties(mox::divsufsort PROPERTIES IMPORTED_LOCATION ${MOX_DIVSUFSORT_DIR}/lib/libdivsufsort.a
                        INTERFACE_INCLUDE_DIRECTORIES ${MOX_DIVSUFSORT_DIR}/include)

  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
  if(NOT TARGET GTest::gmock)
    add_library(GTest::gtest ALIAS gtest)
    add_library(GTest::gtest_main ALIAS gtest_main)
    add_library(GTest::gmock ALIAS gmock)
  endif()
else()
  find_package(ZLIB REQUIRED)
  add_library(mox::zlib ALIAS ZLIB::ZLIB)
  find_package(BZip2 REQUIRED)
  add_library(mox::bzip2 ALIAS BZip2::BZip2)
  find_package(PkgConfig REQUIRED)
  # libsodium (ISC licence) built with position-independent code by scripts/install-deps.sh
  # goes into the shared library too; Debian's own libsodium.a cannot (it is not PIC). A machine
  # without that build links the system's libsodium.so, and the kit then needs it.
  set(MOX_SODIUM_PIC_DIR "/var/cache/moxupdater/libsodium/${CMAKE_LIBRARY_ARCHITECTURE}-pic"
      CACHE PATH "libsodium built with -fPIC for this machine (include/, lib/libsodium.a)")
  if(EXISTS ${MOX_SODIUM_PIC_DIR}/lib/libsodium.a)
    add_library(mox::sodium STATIC IMPORTED)
    set_target_properties(mox::sodium PROPERTIES IMPORTED_LOCATION ${MOX_SODIUM_PIC_DIR}/lib/libsodium.a
                          INTERFACE_INCLUDE_DIRECTORIES ${MOX_SODIUM_PIC_DIR}/include
                          INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC INTERFACE_LINK_LIBRARIES Threads::Threads)
  else()
    message(STATUS "no libsodium with PIC in ${MOX_SODIUM_PIC_DIR} (scripts/install-deps.sh builds it): "
                   "the library needs libsodium.so")
    pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
    add_library(mox::sodium ALIAS PkgConfig::SODIUM)
  endif()
  pkg_check_modules(ZSTD REQUIRED IMPORTED_TARGET libzstd)
  add_library(mox::zstd ALIAS PkgConfig::ZSTD)
  pkg_check_modules(DIVSUFSORT REQUIRED IMPORTED_TARGET libdivsufsort)
  add_library(mox::divsufsort ALIAS PkgConfig::DIVSUFSORT)
  find_package(CURL REQUIRED)
  find_package(OpenSSL REQUIRED COMPONENTS Crypto)
  add_library(mox::curl ALIAS CURL::libcurl)
  # FLTK's own CMake package wants fluid installed; fltk-config needs nothing more.
  find_program(FLTK_CONFIG fltk-config REQUIRED)
  execute_process(COMMAND ${FLTK_CONFIG} --use-images --cxxflags OUTPUT_VARIABLE fltk_cflags OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${FLTK_CONFIG} --use-images --ldflags OUTPUT_VARIABLE fltk_ldflags OUTPUT_STRIP_TRAILING_WHITESPACE)
  separate_arguments(fltk_cflags UNIX_COMMAND "${fltk_cflags}")
  separate_arguments(fltk_ldflags UNIX_COMMAND "${fltk_ldflags}")
  add_library(mox::fltk INTERFACE IMPORTED)
  set_target_properties(mox::fltk PROPERTIES INTERFACE_COMPILE_OPTIONS "${fltk_cflags}"
                        INTERFACE_LINK_LIBRARIES "${fltk_ldflags}")
  find_package(GTest REQUIRED)
endif()

# nlohmann's JSON library (header-only, Debian's nlohmann-json3-dev) for the tools' --json
# output: the cross builds take the same headers through a folder of their own, since
# /usr/include as a whole must not reach a mingw compiler.
find_path(MOX_JSON_INC nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
add_library(mox::json INTERFACE IMPORTED)
if(WIN32)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/json-include)
  file(CREATE_LINK ${MOX_JSON_INC}/nlohmann ${CMAKE_BINARY_DIR}/json-include/nlohmann SYMBOLIC)
  set_target_properties(mox::json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/json-include)
else()
  set_target_properties(mox::json PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${MOX_JSON_INC})
endif()

# minizip built from the contrib folder of Debian's zlib 1.2.13 source for every build (scripts/install-deps.sh
# fetches it): Debian's libminizip 1.1 misreads Zip64 sizes where long has 64 bits. Encryption is left out:
# encrypted entries are refused.
set(MOX_MINIZIP_DIR "/var/cache/moxupdater/minizip-1.2.13" CACHE PATH "minizip sources (unzip.c, ioapi.c)")
if(NOT EXISTS ${MOX_MINIZIP_DIR}/unzip.c)
  message(FATAL_ERROR "minizip sources not found in ${MOX_MINIZIP_DIR}; run scripts/install-deps.sh")
endif()
add_library(moxminizip STATIC ${MOX_MINIZIP_DIR}/unzip.c ${MOX_MINIZIP_DIR}/ioapi.c)
set_target_properties(moxminizip PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(moxminizip SYSTEM PRIVATE ${MOX_MINIZIP_DIR})
# Headers are included as <minizip/unzip.h>, as on Debian.
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/minizip-include/minizip)
foreach(h unzip.h ioapi.h)
  configure_file(${MOX_MINIZIP_DIR}/${h} ${CMAKE_BINARY_DIR}/minizip-include/minizip/${h} COPYONLY)
endforeach()
target_include_directories(moxminizip SYSTEM PUBLIC ${CMAKE_BINARY_DIR}/minizip-include)
target_compile_definitions(moxminizip PRIVATE NOCRYPT NOUNCRYPT)
target_compile_options(moxminizip PRIVATE -w)
target_link_libraries(moxminizip PUBLIC mox::zlib)
add_library(mox::minizip ALIAS moxminizip)
